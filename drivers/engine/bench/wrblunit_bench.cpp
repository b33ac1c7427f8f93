// The block writer over 64 KiB audio pieces, as the engine receives them, against a plain
// copy-and-sum loop over the same bytes: the least any writer has to do, since every byte is
// stored once and summed into its segment's checksum. After the runs it prints each writer's
// rate as a share of that loop's, measured in the same run.
#include "drivers/engine/WrBlUnit.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr ULONG kPiece = 64 * 1024;
constexpr const char* kBaseline = "CopyAndSum";

std::vector<unsigned char> AudioPiece() {
  std::vector<unsigned char> piece(kPiece);
  std::uint32_t x = 2463534242u;
  for (auto& b : piece) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<unsigned char>(x);
  }
  return piece;
}

// The plain loop: each byte of the piece stored once and added to a sum.
void CopyAndSum(benchmark::State& state) {
  const auto piece = AudioPiece();
  std::vector<unsigned char> out(kPiece);
  for (auto _ : state) {
    std::uint32_t sum = 0;
    for (ULONG i = 0; i < kPiece; ++i) {
      const unsigned char b = piece[i];
      out[i] = b;
      sum += b;
    }
    benchmark::DoNotOptimize(sum);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPiece);
}

void fill_67(benchmark::State& state) {
  const auto piece = AudioPiece();
  BlockProvider provider(255, 1024);
  unsigned char blocks[2][67] = {{3}, {3}};
  int which = 0;
  for (auto _ : state) {
    provider.SetBuffer(piece.data(), kPiece, 0);
    while (provider.fill_67(blocks[which])) which ^= 1;
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(blocks);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPiece);
}

void fill_burst(benchmark::State& state) {
  const auto piece = AudioPiece();
  const auto burst = static_cast<ULONG>(state.range(0));
  BlockProvider provider(255, burst);
  std::vector<unsigned char> bursts(2 * burst);
  unsigned char* buffers[2] = {bursts.data(), bursts.data() + burst};
  int which = 0;
  for (auto _ : state) {
    provider.SetBuffer(piece.data(), kPiece, 0);
    while (provider.fill_burst(buffers[which])) which ^= 1;
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(bursts.data());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPiece);
}

// The engine's own path: the unit's state operations around each block or burst.
void unit_fill_67(benchmark::State& state) {
  const auto piece = AudioPiece();
  BlockProvider provider(255, 1024);
  std::unique_ptr<WriteBlockUnit> unit(WriteBlockUnit::Create(provider, 0));
  if (!unit) {
    state.SkipWithError("no unit");
    return;
  }
  unit->Initialize(3);
  for (auto _ : state) {
    provider.SetBuffer(piece.data(), kPiece, 0);
    while (unit->state_->fill(unit.get())) benchmark::DoNotOptimize(unit->state_->next(unit.get()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPiece);
}

void unit_fill_burst(benchmark::State& state) {
  const auto piece = AudioPiece();
  BlockProvider provider(255, 1024);
  std::unique_ptr<WriteBlockUnit> unit(WriteBlockUnit::Create(provider, 0));
  if (!unit) {
    state.SkipWithError("no unit");
    return;
  }
  unit->Initialize(3);
  for (auto _ : state) {
    provider.SetBuffer(piece.data(), kPiece, 0);
    while (unit->state_->fill_burst(unit.get())) {
      benchmark::DoNotOptimize(unit->state_->next(unit.get()));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPiece);
}

BENCHMARK(CopyAndSum);
BENCHMARK(fill_67);
BENCHMARK(fill_burst)->Arg(1024)->Arg(8192);
BENCHMARK(unit_fill_67);
BENCHMARK(unit_fill_burst);

// Prints the usual table, then each rate against the copy-and-sum loop's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second.value;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto base = rates_.find(kBaseline);
    if (base == rates_.end() || base->second <= 0) return;
    std::printf("\nrate against %s (%.2f GB/s):\n", kBaseline, base->second / 1e9);
    for (const auto& [name, rate] : rates_) {
      if (name == kBaseline) continue;
      std::printf("  %-24s %6.2f GB/s  %5.2f\n", name.c_str(), rate / 1e9, rate / base->second);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
