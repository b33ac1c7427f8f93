// The control-code layout, against codes whose values are fixed by the drivers' interface and
// by the system parallel-port driver.
#include <gtest/gtest.h>

#include "platform/kernel/ioctl.h"
#include "platform/kernel/ntstatus.h"

namespace {

// Rows: the first and last buffered codes, both direct kinds, an access-checked code, and an
// internal request of another device type.
TEST(ControlCode, LayoutAndFieldsMatchTheFixedCodes) {
  struct Case {
    ULONG code;
    DEVICE_TYPE type;
    ULONG function;
    ULONG method;
    ULONG access;
  };
  const Case cases[] = {
      {0x222000, FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS},
      {0x222012, FILE_DEVICE_UNKNOWN, 0x804, METHOD_OUT_DIRECT, FILE_ANY_ACCESS},
      {0x222016, FILE_DEVICE_UNKNOWN, 0x805, METHOD_OUT_DIRECT, FILE_ANY_ACCESS},
      {0x222021, FILE_DEVICE_UNKNOWN, 0x808, METHOD_IN_DIRECT, FILE_ANY_ACCESS},
      {0x222034, FILE_DEVICE_UNKNOWN, 0x80D, METHOD_BUFFERED, FILE_ANY_ACCESS},
      {0x222038, FILE_DEVICE_UNKNOWN, 0x80E, METHOD_BUFFERED, FILE_ANY_ACCESS},
      {0x226000, FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_READ_ACCESS},
      {0x22E003, FILE_DEVICE_UNKNOWN, 0x800, METHOD_NEITHER, FILE_READ_ACCESS | FILE_WRITE_ACCESS},
      {0x160030, 0x16, 12, METHOD_BUFFERED, FILE_ANY_ACCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code);
    EXPECT_EQ(CTL_CODE(c.type, c.function, c.method, c.access), c.code);
    EXPECT_EQ(DEVICE_TYPE_FROM_CTL_CODE(c.code), c.type);
    EXPECT_EQ(FUNCTION_FROM_CTL_CODE(c.code), c.function);
    EXPECT_EQ(METHOD_FROM_CTL_CODE(c.code), c.method);
    EXPECT_EQ(ACCESS_FROM_CTL_CODE(c.code), c.access);
  }
  static_assert(CTL_CODE(FILE_DEVICE_UNKNOWN, 0x80B, METHOD_BUFFERED, FILE_ANY_ACCESS) == 0x22202C);
}

TEST(Status, SeverityClasses) {
  EXPECT_TRUE(NT_SUCCESS(STATUS_SUCCESS));
  EXPECT_TRUE(NT_SUCCESS(STATUS_PENDING));
  EXPECT_FALSE(NT_SUCCESS(STATUS_BUFFER_OVERFLOW));
  EXPECT_TRUE(NT_WARNING(STATUS_BUFFER_OVERFLOW));
  EXPECT_FALSE(NT_ERROR(STATUS_BUFFER_OVERFLOW));
  EXPECT_TRUE(NT_ERROR(STATUS_INVALID_PARAMETER));
  EXPECT_FALSE(NT_SUCCESS(STATUS_INVALID_PARAMETER));
  EXPECT_EQ(static_cast<ULONG>(STATUS_INVALID_PARAMETER), 0xC000000Du);
  EXPECT_EQ(static_cast<ULONG>(STATUS_INSUFFICIENT_RESOURCES), 0xC000009Au);
}

}  // namespace
