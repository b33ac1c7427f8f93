#include "sim/exchange_trace.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <sstream>

namespace sim {

std::size_t ExchangeTrace::Keep(std::span<const unsigned char> bytes) {
  const std::size_t offset = arena_.size();
  arena_.insert(arena_.end(), bytes.begin(), bytes.end());
  return offset;
}

void ExchangeTrace::Record(ExchangeKind kind, std::span<const unsigned char> request,
                           const Exchange& result, bool injected) {
  if (!enabled_) return;
  TraceRecord r;
  r.time = platform::TheClock().Now();
  r.kind = kind;
  r.outcome = result.outcome;
  r.error = result.error;
  r.injected = injected;
  r.request_length = request.size();
  r.request_kept = std::min(request.size(), byte_limit_);
  r.request_offset = Keep(request.first(r.request_kept));
  r.reply_length = result.reply.size();
  r.reply_offset = Keep(result.reply);
  records_.push_back(r);
}

std::span<const unsigned char> ExchangeTrace::request(const TraceRecord& r) const {
  return std::span<const unsigned char>(arena_).subspan(r.request_offset, r.request_kept);
}

std::span<const unsigned char> ExchangeTrace::reply(const TraceRecord& r) const {
  return std::span<const unsigned char>(arena_).subspan(r.reply_offset, r.reply_length);
}

std::size_t ExchangeTrace::Count(ExchangeKind kind) const {
  return static_cast<std::size_t>(std::count_if(
      records_.begin(), records_.end(), [kind](const TraceRecord& r) { return r.kind == kind; }));
}

std::vector<std::size_t> ExchangeTrace::IndexesOf(ExchangeKind kind) const {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < records_.size(); ++i) {
    if (records_[i].kind == kind) out.push_back(i);
  }
  return out;
}

void ExchangeTrace::Clear() {
  records_.clear();
  arena_.clear();
}

namespace {

constexpr std::size_t kPrintedBytes = 24;

void PrintBytes(std::ostream& out, std::span<const unsigned char> bytes, std::size_t full) {
  char hex[4];
  const std::size_t shown = std::min(bytes.size(), kPrintedBytes);
  for (std::size_t i = 0; i < shown; ++i) {
    std::snprintf(hex, sizeof hex, " %02x", bytes[i]);
    out << hex;
  }
  if (full > shown) out << " ... (" << full << " bytes)";
}

}  // namespace

void ExchangeTrace::Print(std::ostream& out) const {
  char stamp[32];
  for (const TraceRecord& r : records_) {
    const double ms = static_cast<double>(r.time.count()) / 1e6;
    std::snprintf(stamp, sizeof stamp, "%12.3f ms ", ms);
    out << stamp << KindName(r.kind) << " ->";
    PrintBytes(out, request(r), r.request_length);
    out << " : " << OutcomeName(r.outcome);
    if (r.outcome == Outcome::kRefused) out << ' ' << DeviceErrorName(r.error);
    if (r.injected) out << " (injected)";
    out << '\n';
    if (r.reply_length > 0) {
      out << std::string(16, ' ') << "reply <-";
      PrintBytes(out, reply(r), r.reply_length);
      out << '\n';
    }
  }
}

std::string ExchangeTrace::ToString() const {
  std::ostringstream out;
  Print(out);
  return out.str();
}

}  // namespace sim
