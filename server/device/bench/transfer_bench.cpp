// The whole transfer of one track, from the server's player-access object through the USB
// driver's engine and the simulated bus into a simulated docking unit that answers at once, on a
// 64 MiB file; against the least any transfer has to do with the same file: read it once through
// the same unbuffered reader and sum its bytes once. All are measured in the same run, as CPU
// time per audio byte (every thread of the process counts, the simulated player's included).
//
// The whole path includes the simulated player checking every segment and storing the track in
// fresh memory, work that the real player does on its own processor. The PC's side alone is the
// same transfer into the unit as a sink, which acknowledges every exchange at once and leaves
// the player out (a mode of the simulated unit for this measurement only).
//
// After the runs it prints the peak resident memory a transfer of a 1 MiB and of a 64 MiB file
// takes above what the process held before it, with the part the simulated player keeps (it
// stores every track it accepts), the line `pc-side ratio: R`, and ends with the line
// `whole-path ratio: R`.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/pc.h"
#include "platform/win32/files.h"
#include "platform/win32/vireo_device_interface.h"
#include "protocol/checksum.h"
#include "protocol/records.h"
#include "server/device/kvdriver.h"
#include "server/device/qdioctl.h"
#include "server/device/winver.h"
#include "server/track/fbufclas.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kBigFile = 64 * kMiB;
constexpr std::uint32_t kPiece = 0x10000;
constexpr std::uint32_t kDownloadFlags = FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN;
constexpr const char* kWholePath = "WholeTransfer";
constexpr const char* kPcSide = "PcSideTransfer";
constexpr const char* kBaseline = "ReadAndChecksum";

// A scratch folder on the host, reached from user mode through drive Z.
class Files {
 public:
  Files() {
    const char* root = std::getenv("ZELTO_TEST_TMP");
    directory_ = fs::path(root != nullptr && *root != '\0' ? root : "/tmp") /
                 ("transfer-bench-" + std::to_string(::getpid()));
    fs::create_directories(directory_);
  }
  ~Files() {
    std::error_code ec;
    fs::remove_all(directory_, ec);
  }
  // Writes `size` bytes of noise and returns the file's Windows path.
  std::string Write(const std::string& name, std::size_t size) {
    std::vector<char> bytes(size);
    std::uint32_t x = 2463534242u;
    for (char& b : bytes) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<char>(x);
    }
    std::ofstream(directory_ / name, std::ios::binary).write(bytes.data(), bytes.size());
    std::string path = "Z:";
    for (const char c : (directory_ / name).string()) path += c == '/' ? '\\' : c;
    return path;
  }

 private:
  fs::path directory_;
};

// A PC on the virtual clock with a Kelvadro in its USB dock, the player's memory large enough
// for the biggest track and kept in memory only; the player-access object connected to it.
class Rig {
 public:
  Rig() : pc_(platform::win32::MachineConfig(), platform::ClockMode::kVirtual) {
    sim::PlayerIdentity identity = sim::PlayerIdentity::Kelvadro();
    identity.total_units = 1u << 18;  // 256 MiB in 1 KiB units
    std::string error;
    if (!pc_.AttachUsb(0, machine::UsbUnitKind::kKelvadroDock, &error, identity)) {
      std::fprintf(stderr, "no unit: %s\n", error.c_str());
      return;
    }
    // The player's record of every exchange grows with the track; a test's tool, not the path.
    pc_.player(0)->trace().set_enabled(false);
    pc_.Settle();
    ForgetWindowsVersion();
    QD::IoctlDriver::InitNtFlag();
    kv_ = std::make_unique<KelvadroDriver>(KelvadroDriver::kModeUsb);
    kv_->Open();
    ready_ =
        kv_->openKind == KelvadroDriver::kOpenUsb && kv_->Connect(5000) && !kv_->EnsureParameters();
  }
  ~Rig() {
    kv_.reset();
    GlobalFastBuffer.Close();
    GlobalFastBuffer.Release();
    Vireo::SetupApiLibraryLoader::Release();
  }

  bool ready() const { return ready_; }
  // One track: the whole file, no tag.
  bool Download(const std::string& path) {
    DownloadStartBlock block;
    block.set_resend_limit(3);
    kv_->audioBytesSent = 0;
    return kv_->DownloadFile(path.c_str(), &block, nullptr);
  }
  bool Erase() { return kv_->Erase(); }
  // From now on the unit answers every exchange itself and the player sees none.
  void Sink() { pc_.usb_unit(0)->set_sink(true); }
  std::size_t StoredBytes() {
    std::size_t bytes = 0;
    for (const auto& track : pc_.player(0)->memory().tracks()) bytes += track.audio.size();
    return bytes;
  }

 private:
  machine::Pc pc_;
  std::unique_ptr<KelvadroDriver> kv_;
  bool ready_ = false;
};

Files& TheFiles() {
  static Files files;
  return files;
}

const std::string& BigFile() {
  static const std::string path = TheFiles().Write("big.mp3", kBigFile);
  return path;
}

enum class Unit { kPlayer, kSink };

// One transfer of the big file per iteration. The player's memory is emptied after each, out of
// the timing, so that every run stores into the same room; a sink stores nothing.
void Transfers(benchmark::State& state, Unit unit) {
  const std::string& path = BigFile();
  Rig rig;
  if (!rig.ready()) {
    state.SkipWithError("the player could not be reached");
    return;
  }
  if (unit == Unit::kSink) rig.Sink();
  for (auto _ : state) {
    if (!rig.Download(path)) {
      state.SkipWithError("the download failed");
      return;
    }
    if (unit == Unit::kPlayer) {
      state.PauseTiming();
      rig.Erase();
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBigFile);
}

void WholeTransfer(benchmark::State& state) {
  Transfers(state, Unit::kPlayer);
}

// The same transfer with the unit as a sink: the PC's side alone.
void PcSideTransfer(benchmark::State& state) {
  Transfers(state, Unit::kSink);
}

// One read of the file through the download's reader, and one checksum pass over its bytes.
void ReadAndChecksum(benchmark::State& state) {
  const std::string& path = BigFile();
  FastBuffer reader;
  if (!reader.Prepare(path.c_str(), kPiece)) {
    state.SkipWithError("no reader");
    return;
  }
  for (auto _ : state) {
    if (!reader.Open(path.c_str(), kDownloadFlags)) {
      state.SkipWithError("the file does not open");
      return;
    }
    unsigned char sum = 0;
    std::size_t total = 0;
    for (std::uint32_t n = reader.Read(); n != 0; n = reader.Read()) {
      sum = protocol::Sum8(reader.Data(), n, sum);
      total += n;
    }
    benchmark::DoNotOptimize(sum);
    if (total != kBigFile) {
      state.SkipWithError("the file was not read whole");
      return;
    }
  }
  reader.Close();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBigFile);
}

BENCHMARK(WholeTransfer)->Unit(benchmark::kMillisecond)->MinTime(2.0)->MeasureProcessCPUTime();
BENCHMARK(PcSideTransfer)->Unit(benchmark::kMillisecond)->MinTime(2.0)->MeasureProcessCPUTime();
BENCHMARK(ReadAndChecksum)->Unit(benchmark::kMillisecond)->MinTime(2.0)->MeasureProcessCPUTime();

// Prints the usual table and keeps each run's CPU time per audio byte.
class PerByteReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration || run.iterations == 0) {
        continue;
      }
      const double seconds = run.cpu_accumulated_time / static_cast<double>(run.iterations);
      per_byte_[run.run_name.function_name] = seconds * 1e9 / static_cast<double>(kBigFile);
    }
  }
  std::optional<double> PerByte(const std::string& name) const {
    const auto it = per_byte_.find(name);
    if (it == per_byte_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, double> per_byte_;
};

// The process's peak resident set since the last reset, in KiB; the reset makes the peak the
// current size.
std::optional<long> PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return std::nullopt;
}

bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear.flush());
}

// A transfer of `size` bytes measured alone: the peak above what the process held before it,
// and what the player keeps of it.
void ReportPeakMemory(std::size_t size) {
  const std::string path = TheFiles().Write("memory-" + std::to_string(size) + ".mp3", size);
  Rig rig;
  // One transfer first, so that everything made once (the reader's buffer, the engine, pools)
  // already exists.
  if (!rig.ready() || !rig.Download(path) || !rig.Erase()) {
    std::printf("peak resident memory, %zu MiB file: not measured (no transfer)\n", size / kMiB);
    return;
  }
  if (!ResetPeak()) {
    std::printf("peak resident memory, %zu MiB file: not measured (no peak reset)\n", size / kMiB);
    return;
  }
  const std::optional<long> before = PeakKiB();
  const bool ok = rig.Download(path);
  const std::optional<long> peak = PeakKiB();
  const long stored = static_cast<long>(rig.StoredBytes() / 1024);
  if (!ok || !before || !peak) {
    std::printf("peak resident memory, %zu MiB file: not measured\n", size / kMiB);
    return;
  }
  std::printf(
      "peak resident memory, %2zu MiB file: %ld KiB above the start, of which the player keeps "
      "%ld KiB (the stored track); the transfer itself %ld KiB\n",
      size / kMiB, *peak - *before, stored, *peak - *before - stored);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  PerByteReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n");
  ReportPeakMemory(1 * kMiB);
  ReportPeakMemory(kBigFile);

  const std::optional<double> whole = reporter.PerByte(kWholePath);
  const std::optional<double> pc = reporter.PerByte(kPcSide);
  const std::optional<double> base = reporter.PerByte(kBaseline);
  if (!whole || !pc || !base || *base <= 0) {
    std::printf("pc-side ratio: not measured\n");
    std::printf("whole-path ratio: not measured\n");
    return 1;
  }
  std::printf(
      "CPU time per audio byte: whole transfer %.3f ns, PC side alone %.3f ns, read and checksum "
      "%.3f ns\n",
      *whole, *pc, *base);
  std::printf("pc-side ratio: %.2f\n", *pc / *base);
  std::printf("whole-path ratio: %.2f\n", *whole / *base);
  return 0;
}
