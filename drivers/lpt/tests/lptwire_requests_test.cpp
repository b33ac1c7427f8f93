// Request lengths for every device-control code of the driver, through the I/O manager with
// poisoned output buffers: input and output lengths 0, 1, the code's minimum - 1, the minimum,
// the minimum + 1 and 64 KiB. Each request runs on a freshly opened device (engine in standby,
// last-result cell fetched to 0 first). Nothing may come back beyond the byte count, and a
// buffered code answers the same with one buffer for input and output.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "drivers/lpt/tests/lpt_machine.h"
#include "protocol/errors.h"
#include "protocol/packets.h"
#include "protocol/records.h"

namespace lpt_test {
namespace {

constexpr ULONG kBig = 64 * 1024;
constexpr ULONG kNone = 0;

struct CodeRule {
  const char* name;
  ULONG code;
  ULONG min_in;
  ULONG min_out;
};

// Minimum lengths below which a request is refused; READ_HEADER, FIND_FILE and PORT_ADDRTABLE
// have none.
const CodeRule kCodes[] = {
    {"CONNECT", ZELTO_CONNECT, 4, 4},
    {"RELEASE", ZELTO_RELEASE, 0, 4},
    {"WRITE_COMM", ZELTO_WRITE_COMM, 3, 4},
    {"READ_COMM", ZELTO_READ_COMM, 1, 1},
    {"DLOAD_START", ZELTO_DLOAD_START, DownloadStartBlock::kSize, 4},
    {"DLOAD_BLOCK", ZELTO_DLOAD_BLOCK, 1, 4},
    {"DLOAD_END", ZELTO_DLOAD_END, 0, 4},
    {"DLOAD_ABORT", ZELTO_DLOAD_ABORT, 0, 4},
    {"READ_HEADER", ZELTO_READ_HEADER, kNone, kNone},
    {"FIND_FILE", ZELTO_FIND_FILE, kNone, kNone},
    {"ERROR_FUNC", ZELTO_ERROR_FUNC, 0, 4},
    {"PORT_ADDRTABLE", ZELTO_PORT_ADDRTABLE, kNone, kNone},
    {"DEBUG_FUNC", ZELTO_DEBUG_FUNC, 1, 4},
    {"INFO_FUNC", ZELTO_INFO_FUNC, 4, 4},
    {"QUERY_IDLE (not served)", 0x222038, kNone, kNone},
    {"a code of another device type", 0x00170000, kNone, kNone},
};

std::vector<ULONG> LengthsAround(ULONG need) {
  std::set<ULONG> lengths = {0, 1, need, need + 1, kBig};
  if (need > 0) lengths.insert(need - 1);
  return {lengths.begin(), lengths.end()};
}

// What a request on a fresh standby engine answers, from the codes' rules. `dwords` are the
// output dwords that must come back; `any_status_dword` leaves dword 0 to the unit.
struct Expected {
  NTSTATUS status = STATUS_INVALID_PARAMETER;
  ULONG information = 0;
  std::vector<std::pair<std::size_t, ULONG>> dwords;
  bool unit_status = false;  // dword 0 is a raw transfer's status: 0 to 3 or 5
};

Expected Expect(const CodeRule& rule, ULONG in, ULONG out) {
  Expected e;
  const bool short_request = in < rule.min_in || out < rule.min_out;
  auto result = [&](ULONG value) {
    e.status = STATUS_SUCCESS;
    e.information = 4;
    e.dwords = {{0, value}};
  };
  switch (rule.code) {
    case ZELTO_CONNECT:
      if (!short_request) result(0);
      break;
    case ZELTO_RELEASE:
      if (!short_request) result(0);  // standby has nothing to release
      break;
    case ZELTO_WRITE_COMM:
    case ZELTO_DLOAD_START:
    case ZELTO_DLOAD_BLOCK:
    case ZELTO_DLOAD_END:
    case ZELTO_DLOAD_ABORT:
      if (!short_request) result(ZELTO_E_DLL_BUSY);
      break;
    case ZELTO_READ_COMM:
      // Not served in standby: no bytes come back.
      if (!short_request) e.status = STATUS_SUCCESS;
      break;
    case ZELTO_READ_HEADER:
    case ZELTO_FIND_FILE:
      e.status = STATUS_SUCCESS;
      break;
    case ZELTO_ERROR_FUNC:
      if (out < 4) break;
      e.status = STATUS_SUCCESS;
      if (out < 8) {
        result(ZELTO_E_UNEXPECTED);
      } else if (in < 4) {
        // A fetch: 0, the last result (0), and the fresh engine's status word.
        e.information = out >= 12 ? 12 : 8;
        e.dwords = {{0, 0}, {4, 0}};
        if (out >= 12) e.dwords.push_back({8, static_cast<ULONG>(NoQSError) << 16});
      } else {
        // Selector 0 in standby: the query is not served there, the status word stays 0.
        e.information = 8;
        e.dwords = {{0, ZELTO_E_DLL_BUSY}, {4, 0}};
      }
      break;
    case ZELTO_PORT_ADDRTABLE: {
      e.status = STATUS_SUCCESS;
      const ULONG n = std::min<ULONG>(out / 4, 3);
      e.information = 4 * n;
      const ULONG bases[] = {0x378, 0x278, 0x3BC};
      for (ULONG i = 0; i < n; ++i) e.dwords.push_back({4 * i, bases[i]});
      break;
    }
    case ZELTO_DEBUG_FUNC:
      if (short_request) break;
      e.status = STATUS_SUCCESS;
      e.unit_status = true;
      // One byte below 0x5A reads (out - 4) bytes; anything else writes.
      e.information = in == 1 ? out : 4;
      break;
    case ZELTO_INFO_FUNC:
      if (!short_request) result(zelto_ioctl::kInfoConstantValue);
      break;
    default:
      break;
  }
  return e;
}

bool Buffered(ULONG code) {
  return zelto_ioctl::MethodOf(code) == zelto_ioctl::kMethodBuffered;
}

class LptwireRequests : public LptMachineTest {
 protected:
  void SetUp() override {
    LptMachineTest::SetUp();
    // Long raw reads clock the unit through many sessions; the player need not record them.
    player().trace().set_enabled(false);
  }

  platform::kernel::FileHandle FreshOpen(bool engine = true) {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    const platform::kernel::FileHandle file = OpenFile(&status);
    EXPECT_EQ(status, STATUS_SUCCESS);
    if (engine) {
      EXPECT_EQ(Call(file, ZELTO_ERROR_FUNC, {}, 8).status, STATUS_SUCCESS);
    }
    return file;
  }
  static Bytes InputOf(ULONG code, ULONG length) {
    Bytes input(length, 0);
    // The connect's time-out.
    if (code == ZELTO_CONNECT && length >= 4) input[0] = 100;
    return input;
  }
  void Check(const Reply& r, const Expected& e) {
    EXPECT_EQ(r.status, e.status);
    EXPECT_EQ(r.information, e.information);
    for (const auto& [offset, value] : e.dwords) {
      if (offset + 4 <= r.information) {
        EXPECT_EQ(r.Dword(offset), value) << "dword at " << offset;
      }
    }
    if (e.unit_status && r.information >= 4) {
      const ULONG status = r.Dword(0);
      EXPECT_TRUE(status <= 3 || status == 5) << status;
    }
  }
};

TEST_F(LptwireRequests, EveryCodeWithEveryLength) {
  for (const CodeRule& rule : kCodes) {
    const std::vector<ULONG> ins = LengthsAround(rule.min_in);
    const std::vector<ULONG> outs = LengthsAround(rule.min_out);
    for (const ULONG in : ins) {
      for (const ULONG out : outs) {
        SCOPED_TRACE(std::string(rule.name) + " in " + std::to_string(in) + " out " +
                     std::to_string(out));
        const Expected expected = Expect(rule, in, out);
        const platform::kernel::FileHandle file = FreshOpen();
        const Reply separate = Call(file, rule.code, InputOf(rule.code, in), out);
        Check(separate, expected);
        EXPECT_EQ(kernel().io().Close(file), STATUS_SUCCESS);

        // One buffer for both: the same answer. The raw transfers' answers depend on where
        // the unit was left, so only their lengths are compared.
        if (!Buffered(rule.code)) continue;
        const platform::kernel::FileHandle again = FreshOpen();
        const Reply in_place = CallInPlace(again, rule.code, InputOf(rule.code, in), out);
        EXPECT_EQ(kernel().io().Close(again), STATUS_SUCCESS);
        EXPECT_EQ(in_place.status, separate.status);
        EXPECT_EQ(in_place.information, separate.information);
        if (rule.code != ZELTO_DEBUG_FUNC) {
          EXPECT_TRUE(std::equal(in_place.output.begin(),
                                 in_place.output.begin() + in_place.information,
                                 separate.output.begin()));
        }
      }
    }
  }
  EXPECT_EQ(platform::kernel::ThePool().GetStats().outstanding_blocks, pool_blocks_at_start());
}

// The byte counts a connected engine may answer with, for the lengths given; the unit's answers
// decide the results, which the tables above check in standby. Empty: the code is not served.
std::set<ULONG> ConnectedInformation(const CodeRule& rule, ULONG in, ULONG out) {
  switch (rule.code) {
    case ZELTO_CONNECT:
    case ZELTO_RELEASE:
    case ZELTO_WRITE_COMM:
    case ZELTO_DLOAD_START:
    case ZELTO_DLOAD_BLOCK:
    case ZELTO_DLOAD_END:
    case ZELTO_DLOAD_ABORT:
    case ZELTO_INFO_FUNC:
      return {4};
    // The reply fills the output when the unit gave it; nothing when it did not.
    case ZELTO_READ_COMM:
      return {0, out};
    case ZELTO_READ_HEADER:
    case ZELTO_FIND_FILE:
      return {0};
    case ZELTO_ERROR_FUNC:
      if (in < 4) return {out >= 12 ? 12u : (out >= 8 ? 8u : 4u)};
      return {out >= 8 ? 8u : 4u};  // selector 0, the query
    case ZELTO_PORT_ADDRTABLE:
      return {4 * std::min<ULONG>(out / 4, 3)};
    // A single zero byte is a raw read into the output's room after the status dword.
    case ZELTO_DEBUG_FUNC:
      return {in == 1 ? out : 4u};
    default:
      return {};
  }
}

// On a connected engine the requests reach the lines: reads clock the unit's reply into the
// output, raw reads as many bytes as the output holds after its status dword, writes and
// download pieces send the input. Each request runs on a fresh open whose engine was connected
// first; short requests are refused with nothing handed back, the others answer with their
// code's byte count, and nothing is written beyond it (the sanitizer build watches the buffers).
TEST_F(LptwireRequests, EveryCodeWithEveryLengthOnAConnectedEngine) {
  for (const CodeRule& rule : kCodes) {
    const bool read = rule.code == ZELTO_READ_COMM;
    std::vector<ULONG> outs = LengthsAround(rule.min_out);
    // Reads ask for the status block, so that one of them gets the whole reply.
    if (read) outs.push_back(ReadStatusBlock::kSize);
    for (const ULONG in : LengthsAround(rule.min_in)) {
      for (const ULONG out : outs) {
        SCOPED_TRACE(std::string(rule.name) + " in " + std::to_string(in) + " out " +
                     std::to_string(out));
        const platform::kernel::FileHandle file = FreshOpen();
        ASSERT_EQ(Call(file, ZELTO_CONNECT, InputOf(ZELTO_CONNECT, 4), 4).Dword(0), 0u);
        ASSERT_TRUE(player().connected());
        Bytes input = InputOf(rule.code, in);
        if (read && in >= 1) input[0] = protocol::kStatusReadCode;
        const Reply r = Call(file, rule.code, input, out);
        if (read && in >= 1 && out == ReadStatusBlock::kSize) {
          const ReadStatusBlock expected = player().StatusBlock();
          EXPECT_EQ(r.information, out);
          EXPECT_EQ(r.output, Bytes(expected.bytes.begin(), expected.bytes.end()));
        }
        const std::set<ULONG> allowed = ConnectedInformation(rule, in, out);
        if (allowed.empty() || in < rule.min_in || out < rule.min_out) {
          EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
          EXPECT_EQ(r.information, 0u);
        } else {
          EXPECT_EQ(r.status, STATUS_SUCCESS);
          EXPECT_TRUE(allowed.count(r.information) != 0) << "Information " << r.information;
        }
        if (rule.code == ZELTO_PORT_ADDRTABLE && r.information >= 4) {
          EXPECT_EQ(r.Dword(0), 0x378u);
        }
        EXPECT_EQ(kernel().io().Close(file), STATUS_SUCCESS);
      }
    }
  }
  EXPECT_EQ(platform::kernel::ThePool().GetStats().outstanding_blocks, pool_blocks_at_start());
}

// Without an engine (a value that names no port) every code is refused, whatever its lengths.
TEST_F(LptwireRequests, WithoutAnEngineEveryCodeIsRefused) {
  SetSetting("LPT", 0x80);
  for (const CodeRule& rule : kCodes) {
    for (const ULONG out : {0u, 4u, 12u, kBig}) {
      SCOPED_TRACE(std::string(rule.name) + " out " + std::to_string(out));
      const platform::kernel::FileHandle file = FreshOpen(false);
      const Reply r = Call(file, rule.code, InputOf(rule.code, 212), out);
      EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
      EXPECT_EQ(r.information, 0u);
      EXPECT_EQ(kernel().io().Close(file), STATUS_SUCCESS);
    }
  }
}

}  // namespace
}  // namespace lpt_test
