// Where the bytes of device-control requests travel, seen from both ends: the caller's
// buffers and what the driver's handler finds in the request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/kernel/tests/test_driver.h"

namespace kernel_test {
namespace {

using platform::kernel::FileHandle;

constexpr ULONG kBuffered = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x900, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kInDirect = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x901, METHOD_IN_DIRECT, FILE_ANY_ACCESS);
constexpr ULONG kOutDirect =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0x902, METHOD_OUT_DIRECT, FILE_ANY_ACCESS);
constexpr ULONG kNeither = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x903, METHOD_NEITHER, FILE_ANY_ACCESS);

constexpr UCHAR kPoison = 0xEE;       // what the caller's output holds before the request
constexpr UCHAR kHandlerFill = 0xA5;  // what handlers write over their whole buffer

std::vector<UCHAR> Pattern(std::size_t n, UCHAR seed) {
  std::vector<UCHAR> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<UCHAR>(seed + i * 7);
  return bytes;
}

class ControlTransferTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    device_ = FindTestDevice("\\Device\\KTestDevice0");
    ASSERT_NE(device_, nullptr);
    file_ = MustOpen("\\DosDevices\\KTestDevice0");
  }
  void TearDown() override {
    EXPECT_EQ(io().Close(file_), STATUS_SUCCESS);
    KernelTest::TearDown();
  }
  IO_STATUS_BLOCK Control(ULONG code, const void* in, ULONG in_len, void* out, ULONG out_len) {
    return io().DeviceIoControl(file_, code, in, in_len, out, out_len);
  }

  TestDevice* device_ = nullptr;
  FileHandle file_ = platform::kernel::kNoFile;
};

// A handler that writes its output before it has read its input reads back its own output:
// both live in the one system buffer. Reading first sees the caller's input. Run with the
// caller's input and output as separate buffers and as one buffer: the answers are the same.
TEST_F(ControlTransferTest, BufferedInputAndOutputShareOneSystemBuffer) {
  struct Case {
    const char* what;
    bool write_first;
    bool same_caller_buffer;
  };
  const Case cases[] = {
      {"write then read, separate buffers", true, false},
      {"write then read, one buffer", true, true},
      {"read then write, separate buffers", false, false},
      {"read then write, one buffer", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    device_->on_control = [&c](TestDevice&, KIrp I) {
      auto* buffer = static_cast<UCHAR*>(I.IoctlBuffer());
      std::vector<UCHAR> seen(4);
      if (c.write_first) std::memset(buffer, kHandlerFill, I.IoctlOutputBufferSize());
      std::memcpy(seen.data(), buffer, seen.size());  // "reads its input"
      if (!c.write_first) std::memset(buffer, kHandlerFill, I.IoctlOutputBufferSize());
      std::memcpy(buffer + 4, seen.data(), seen.size());  // reports what it read
      I.Information() = 8;
      return I.Complete(STATUS_SUCCESS);
    };
    const std::vector<UCHAR> input = {'A', 'B', 'C', 'D'};
    std::vector<UCHAR> output(8, kPoison);
    if (c.same_caller_buffer) std::copy(input.begin(), input.end(), output.begin());
    const void* in = c.same_caller_buffer ? output.data() : input.data();
    const IO_STATUS_BLOCK result = Control(kBuffered, in, 4, output.data(), 8);
    ASSERT_EQ(result.Status, STATUS_SUCCESS);
    ASSERT_EQ(result.Information, 8u);
    const std::vector<UCHAR> seen(output.begin() + 4, output.end());
    if (c.write_first) {
      EXPECT_EQ(seen, std::vector<UCHAR>(4, kHandlerFill));
    } else {
      EXPECT_EQ(seen, input);
    }
  }
}

// Buffered lengths. The handler checks what it was given (the input, then zeros up to the
// larger length), overwrites the whole system buffer and claims `information` bytes. The caller
// receives min(information, output) bytes; past them its own bytes stay as they were, never the
// handler's. Boundaries: empty input, empty output, both empty, Information below, at and above
// the output length.
TEST_F(ControlTransferTest, BufferedCopiesBackInformationBytesCutToTheOutput) {
  struct Case {
    ULONG in;
    ULONG out;
    ULONG_PTR information;
    ULONG_PTR received;
  };
  const Case cases[] = {
      {8, 4, 4, 4},
      {4, 8, 8, 8},
      {0, 16, 16, 16},
      {16, 0, 0, 0},
      {0, 0, 0, 0},
      {4, 8, 3, 3},
      {4, 8, 12, 8},
      {8, 8, 0, 0},
      {1, 1, 1, 1},
      {300, 200, 500, 200},
      {4096, 4097, 4097, 4097},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "in " << c.in << " out " << c.out << " information " << c.information);
    const std::vector<UCHAR> input = Pattern(c.in, 0x11);
    bool lengths_ok = false;
    bool input_ok = false;
    bool rest_zero = false;
    bool buffer_present = false;
    device_->on_control = [&](TestDevice&, KIrp I) {
      lengths_ok = I.IoctlInputBufferSize() == c.in && I.IoctlOutputBufferSize() == c.out &&
                   I.IoctlCode() == kBuffered && I.Mdl() == nullptr;
      const ULONG size = std::max(c.in, c.out);
      auto* buffer = static_cast<UCHAR*>(I.IoctlBuffer());
      buffer_present = buffer != nullptr;
      if (buffer != nullptr) {
        input_ok = std::equal(input.begin(), input.end(), buffer);
        rest_zero = std::all_of(buffer + c.in, buffer + size, [](UCHAR b) { return b == 0; });
        std::memset(buffer, kHandlerFill, size);
      }
      I.Information() = c.information;
      return I.Complete(STATUS_SUCCESS);
    };
    std::vector<UCHAR> output(c.out + 16, kPoison);  // 16 bytes past the given length
    const IO_STATUS_BLOCK result =
        Control(kBuffered, input.empty() ? nullptr : input.data(), c.in, output.data(), c.out);
    EXPECT_EQ(result.Status, STATUS_SUCCESS);
    EXPECT_EQ(result.Information, c.received);
    EXPECT_TRUE(lengths_ok);
    EXPECT_EQ(buffer_present, std::max(c.in, c.out) != 0);
    if (buffer_present) {
      EXPECT_TRUE(input_ok);
      EXPECT_TRUE(rest_zero);
    }
    for (std::size_t i = 0; i < output.size(); ++i) {
      ASSERT_EQ(output[i], i < c.received ? kHandlerFill : kPoison) << "byte " << i;
    }
  }
}

// A request that fails hands nothing back, even if its handler wrote and counted output; a
// warning status still carries its bytes, as it does on the real system.
TEST_F(ControlTransferTest, OnlyRequestsThatDidNotFailCopyBack) {
  struct Case {
    NTSTATUS status;
    ULONG_PTR received;
  };
  const Case cases[] = {{STATUS_SUCCESS, 6},
                        {STATUS_BUFFER_OVERFLOW, 6},
                        {STATUS_INVALID_PARAMETER, 0},
                        {STATUS_UNSUCCESSFUL, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.status);
    device_->on_control = [&c](TestDevice&, KIrp I) {
      std::memset(I.IoctlBuffer(), kHandlerFill, I.IoctlOutputBufferSize());
      I.Information() = 6;
      return I.Complete(c.status);
    };
    std::vector<UCHAR> output(8, kPoison);
    const IO_STATUS_BLOCK result = Control(kBuffered, nullptr, 0, output.data(), 8);
    EXPECT_EQ(result.Status, c.status);
    EXPECT_EQ(result.Information, c.received);
    for (std::size_t i = 0; i < output.size(); ++i) {
      EXPECT_EQ(output[i], i < c.received ? kHandlerFill : kPoison) << "byte " << i;
    }
  }
}

// Direct codes: the input comes in the system buffer, the output is the caller's own memory,
// reached through the MDL's system mapping; the I/O manager copies nothing back, so whatever
// the handler did not write keeps the caller's bytes.
TEST_F(ControlTransferTest, DirectOutputIsWrittenThroughTheMappedLockedBuffer) {
  for (const ULONG code : {kInDirect, kOutDirect}) {
    SCOPED_TRACE(testing::Message() << std::hex << code);
    const std::vector<UCHAR> input = Pattern(212, 0x40);
    std::vector<UCHAR> output(16, kPoison);
    bool input_ok = false;
    PVOID mapped = nullptr;
    ULONG mdl_length = 0;
    device_->on_control = [&](TestDevice&, KIrp I) {
      input_ok = I.IoctlInputBufferSize() == input.size() && I.IoctlBuffer() != nullptr &&
                 std::equal(input.begin(), input.end(), static_cast<UCHAR*>(I.IoctlBuffer()));
      KMemory memory(I.Mdl());
      mdl_length = memory.Size();
      mapped = memory.MapToSystemSpace();
      if (mapped != nullptr) std::memset(mapped, kHandlerFill, 4);
      I.Information() = 4;
      return I.Complete(STATUS_SUCCESS);
    };
    const IO_STATUS_BLOCK result =
        Control(code, input.data(), static_cast<ULONG>(input.size()), output.data(), 12);
    EXPECT_EQ(result.Status, STATUS_SUCCESS);
    EXPECT_EQ(result.Information, 4u);
    EXPECT_TRUE(input_ok);
    EXPECT_EQ(mdl_length, 12u);
    EXPECT_EQ(mapped, output.data());
    for (std::size_t i = 0; i < output.size(); ++i) {
      EXPECT_EQ(output[i], i < 4 ? kHandlerFill : kPoison) << "byte " << i;
    }
  }
}

// A direct-output request without output bytes reaches the driver with no MDL at all, so a
// handler that maps gets null; a driver checks the lengths and fails such a request itself.
TEST_F(ControlTransferTest, DirectOutputWithoutOutputBytesHasNoMdl) {
  UCHAR unused_output[4] = {};
  struct Case {
    const char* what;
    void* output;
  };
  const Case cases[] = {{"null output", nullptr}, {"output pointer, length 0", unused_output}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool called = false;
    PMDL mdl = reinterpret_cast<PMDL>(1);
    PVOID mapped = reinterpret_cast<PVOID>(1);
    device_->on_control = [&](TestDevice&, KIrp I) {
      called = true;
      mdl = I.Mdl();
      mapped = KMemory(I.Mdl()).MapToSystemSpace();
      I.Information() = 0;
      return I.Complete(I.IoctlOutputBufferSize() < 4 ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS);
    };
    const UCHAR input[4] = {1, 2, 3, 4};
    const IO_STATUS_BLOCK result = Control(kOutDirect, input, 4, c.output, 0);
    EXPECT_TRUE(called);
    EXPECT_EQ(mdl, nullptr);
    EXPECT_EQ(mapped, nullptr);
    EXPECT_EQ(result.Status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(result.Information, 0u);
  }
}

// METHOD_NEITHER hands the caller's pointers through untouched.
TEST_F(ControlTransferTest, NeitherPassesTheCallersPointers) {
  UCHAR input[3] = {7, 8, 9};
  UCHAR output[5] = {};
  bool as_given = false;
  device_->on_control = [&](TestDevice&, KIrp I) {
    as_given = I.IoctlType3InputBuffer() == input && I.UserBuffer() == output &&
               I.IoctlBuffer() == nullptr && I.Mdl() == nullptr && I.IoctlInputBufferSize() == 3 &&
               I.IoctlOutputBufferSize() == 5;
    I.Information() = 9;  // more than the output: the caller is told 5
    return I.Complete(STATUS_SUCCESS);
  };
  const IO_STATUS_BLOCK result = Control(kNeither, input, 3, output, 5);
  EXPECT_TRUE(as_given);
  EXPECT_EQ(result.Status, STATUS_SUCCESS);
  EXPECT_EQ(result.Information, 5u);
}

// A null buffer with a length is refused before any driver code runs, for every method.
TEST_F(ControlTransferTest, NullBufferWithALengthIsRefused) {
  int calls = 0;
  device_->on_control = [&calls](TestDevice&, KIrp I) {
    ++calls;
    return I.Complete(STATUS_SUCCESS);
  };
  UCHAR buffer[4] = {};
  for (const ULONG code : {kBuffered, kInDirect, kOutDirect, kNeither}) {
    SCOPED_TRACE(testing::Message() << std::hex << code);
    EXPECT_EQ(Control(code, nullptr, 4, buffer, 4).Status, STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(Control(code, buffer, 4, nullptr, 4).Status, STATUS_ACCESS_VIOLATION);
  }
  EXPECT_EQ(calls, 0);
}

// The system buffer is pool: when it cannot be had the request fails before the driver sees it.
// A request with nothing to buffer needs no pool and goes through.
TEST_F(ControlTransferTest, NoPoolForTheSystemBufferFailsTheRequest) {
  int calls = 0;
  device_->on_control = [&calls](TestDevice&, KIrp I) {
    ++calls;
    I.Information() = 0;
    return I.Complete(STATUS_SUCCESS);
  };
  UCHAR buffer[8] = {};
  auto& pool = platform::kernel::ThePool();
  for (const ULONG code : {kBuffered, kInDirect, kOutDirect}) {
    SCOPED_TRACE(testing::Message() << std::hex << code);
    pool.FailNext(1);
    const IO_STATUS_BLOCK result = Control(code, buffer, 8, buffer, 8);
    EXPECT_EQ(result.Status, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(result.Information, 0u);
  }
  EXPECT_EQ(calls, 0);

  const auto before = pool.GetStats();
  pool.FailNext(1);
  EXPECT_EQ(Control(kBuffered, nullptr, 0, nullptr, 0).Status, STATUS_SUCCESS);
  EXPECT_EQ(Control(kOutDirect, nullptr, 0, buffer, 8).Status, STATUS_SUCCESS);
  EXPECT_EQ(pool.GetStats().failures, before.failures);
  EXPECT_EQ(calls, 2);
  pool.ClearFaults();
}

}  // namespace
}  // namespace kernel_test
