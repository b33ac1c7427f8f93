#include "protocol/errors.h"

#include <gtest/gtest.h>

#include "protocol/device_errors.h"

namespace protocol {
namespace {

TEST(StatusWord, CarriesTheDeviceErrorWordForAlreadyReadOnly) {
  EXPECT_EQ(EncodedError(AlreadyRead, DeviceErrorWord(7, 13)), 0x0004070Du);
  // Whatever the status block last held, other types report only themselves.
  EXPECT_EQ(EncodedError(NotConnected, DeviceErrorWord(7, 13)), 0x000F0000u);
  EXPECT_EQ(EncodedError(KVReadable, 0xFFFF), 0u);
  EXPECT_EQ(ErrorTypeOf(0x0004070D), 4u);
}

TEST(ErrorTypes, EveryTypeHasItsResult) {
  // The whole table, and values past its end.
  const std::uint32_t expected[] = {
      ZELTO_E_UNEXPECTED,         // 0 KVReadable
      ZELTO_E_UNEXPECTED,         // 1 KVNotReady
      ZELTO_E_COMMUNICATION_ERR,  // 2 HostTimeout
      ZELTO_E_FILE_CORRUPTED,     // 3 ChecksumError
      ZELTO_E_UNEXPECTED,         // 4 AlreadyRead
      ZELTO_E_UNEXPECTED,         // 5 ReadFailed
      ZELTO_E_FILE_CORRUPTED,     // 6 TooManyBlockResends
      ZELTO_E_FILE_CORRUPTED,     // 7 TooManyFileResends
      ZELTO_E_COMMUNICATION_ERR,  // 8 USBSubmitURBFailed
      ZELTO_E_OUT_OF_MEMORY,      // 9 USBBuildURBFailed
      ZELTO_E_COMMUNICATION_ERR,  // 10 KelvadroDisconnected
      ZELTO_E_COMMUNICATION_ERR,  // 11 DockingStationTimeout
      ZELTO_E_COMMUNICATION_ERR,  // 12 KelvadroNotPresent
      ZELTO_E_OUT_OF_MEMORY,      // 13 UnitBufferTooSmall
      ZELTO_E_COMMUNICATION_ERR,  // 14 UnexpectedError
      ZELTO_E_COMMUNICATION_ERR,  // 15 NotConnected
      ZELTO_E_UNEXPECTED,         // 16 NoQSError
  };
  static_assert(std::size(expected) == kQSErrTypeCount);
  for (std::uint32_t type = 0; type < kQSErrTypeCount; ++type) {
    SCOPED_TRACE(type);
    EXPECT_EQ(ResultForErrorType(type), expected[type]);
  }
  EXPECT_EQ(ResultForErrorType(17), ZELTO_E_UNEXPECTED);
  EXPECT_EQ(ResultForErrorType(0xFFFFFFFF), ZELTO_E_UNEXPECTED);
}

TEST(ResultCodes, HaveTheirValues) {
  EXPECT_EQ(ZELTO_E_PLAYER_NOT_CONNECTED, 0x80040001u);
  EXPECT_EQ(ZELTO_E_DLL_BUSY, 0x8004000Eu);
  EXPECT_EQ(ZELTO_E_COMMUNICATION_ERR, 0x800400FFu);
  EXPECT_EQ(ZELTO_E_REGDENIED, 0x80040100u);
  EXPECT_EQ(ZELTO_E_UNEXPECTED, 0x8004FFFFu);
}

TEST(DeviceErrors, ResendSetIsNoErrorChecksumAndPadding) {
  for (unsigned code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    const bool expected = code == 0 || code == 1 || code == 16;
    EXPECT_EQ(IsResendError(static_cast<unsigned char>(code)), expected);
  }
}

TEST(ParallelPortAck, OnlyZeroThenOneIsAccepted) {
  EXPECT_TRUE(AckAccepted(false, true));
  EXPECT_FALSE(AckAccepted(true, false));
  EXPECT_FALSE(AckAccepted(false, false));
  EXPECT_FALSE(AckAccepted(true, true));
}

}  // namespace
}  // namespace protocol
