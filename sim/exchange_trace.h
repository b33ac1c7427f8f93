// The record of every exchange the simulated player served: when (on the process clock), what
// kind, the bytes the host sent and the reply it got, and how the exchange ended. Tests read the
// records; a developer prints them.
//
// Bytes live in one arena that grows by doubling, so recording allocates nothing per exchange
// once the trace has grown. Each record keeps at most `byte_limit` bytes of the request (bursts
// are long) while remembering its full length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "protocol/device_errors.h"
#include "sim/exchange.h"

namespace sim {

struct TraceRecord {
  platform::Nanoseconds time{0};
  ExchangeKind kind = ExchangeKind::kPacket;
  Outcome outcome = Outcome::kAccepted;
  protocol::DeviceError error = protocol::DeviceError::NO_KV_ERROR;
  // The outcome came from a planned fault, not from the player's own checks.
  bool injected = false;
  std::size_t request_length = 0;  // as sent, even when fewer bytes are kept

 private:
  friend class ExchangeTrace;
  std::size_t request_offset = 0;
  std::size_t request_kept = 0;
  std::size_t reply_offset = 0;
  std::size_t reply_length = 0;
};

class ExchangeTrace {
 public:
  static constexpr std::size_t kDefaultByteLimit = 256;

  void Record(ExchangeKind kind, std::span<const unsigned char> request, const Exchange& result,
              bool injected);

  std::size_t size() const { return records_.size(); }
  const TraceRecord& operator[](std::size_t i) const { return records_[i]; }
  const std::vector<TraceRecord>& records() const { return records_; }
  // Host to device: the kept bytes of the request.
  std::span<const unsigned char> request(const TraceRecord& r) const;
  // Device to host: the reply of a read.
  std::span<const unsigned char> reply(const TraceRecord& r) const;

  std::size_t Count(ExchangeKind kind) const;
  // Indexes of the records of one kind, in order.
  std::vector<std::size_t> IndexesOf(ExchangeKind kind) const;

  void Clear();
  void set_enabled(bool enabled) { enabled_ = enabled; }
  void set_byte_limit(std::size_t limit) { byte_limit_ = limit; }

  // One line for the host's bytes and, for a read, one for the reply.
  void Print(std::ostream& out) const;
  std::string ToString() const;

 private:
  std::size_t Keep(std::span<const unsigned char> bytes);

  std::vector<TraceRecord> records_;
  std::vector<unsigned char> arena_;
  std::size_t byte_limit_ = kDefaultByteLimit;
  bool enabled_ = true;
};

}  // namespace sim
