// FillTrackNames over arbitrary file contents: the input is written as an audio file and its
// names are filled as a download would fill them. Whatever the file holds, the names stay in
// their slots, plain and terminated, and nothing outside the names area and the album's name
// changes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/win32/machine.h"
#include "server/track/trackhdr.h"

namespace {

struct FuzzMachine {
  FuzzMachine() {
    // A machine without a directory: only Z:, the host's "/", exists. The file is rewritten for
    // every input, which a memory file system does a hundred times faster than a disk.
    const std::filesystem::path shm = "/dev/shm";
    std::error_code ec;
    const std::filesystem::path base =
        std::filesystem::is_directory(shm, ec) ? shm : std::filesystem::temp_directory_path();
    folder = base / ("zelto-fill-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    host_file = folder / "07_Fuzz_Track.mp3";
    windows_path = "Z:" + host_file.string();
    for (char& c : windows_path) {
      if (c == '/') c = '\\';
    }
    scoped = std::make_unique<platform::win32::ScopedMachine>(platform::win32::MachineConfig());
  }
  ~FuzzMachine() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  std::filesystem::path folder;
  std::filesystem::path host_file;
  std::string windows_path;
  std::unique_ptr<platform::win32::ScopedMachine> scoped;
};

FuzzMachine& Machine() {
  static FuzzMachine machine;
  return machine;
}

void CheckName(const unsigned char* name) {
  const std::size_t length = strnlen(reinterpret_cast<const char*>(name), 44);
  if (length > 43) std::abort();
  for (std::size_t i = 0; i < length; ++i) {
    if (name[i] >= 0x7F && name[i] != 0xA3) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzMachine& machine = Machine();
  {
    std::ofstream out(machine.host_file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();
  }

  HeaderBlock header;
  for (std::size_t i = PelorivaneHeader::kNamesAreaBytes; i < header.size(); ++i) {
    header.bytes[i] = 0x5A;
  }
  SetAlbumNameBlockEx album;
  if (!FillTrackNames(machine.windows_path.c_str(), PelorivaneHeader::Names(header), &album)) {
    std::abort();  // the file is there: only an unopenable file fails
  }

  std::size_t at = 0;
  for (int name = 0; name < 3; ++name) {
    CheckName(&header.bytes[at]);
    at += std::strlen(reinterpret_cast<const char*>(&header.bytes[at])) + 1;
  }
  for (std::size_t i = at; i < PelorivaneHeader::kNamesAreaBytes; ++i) {
    if (header.bytes[i] != 0) std::abort();
  }
  for (std::size_t i = PelorivaneHeader::kNamesAreaBytes; i < header.size(); ++i) {
    if (header.bytes[i] != 0x5A) std::abort();
  }

  if (album.bytes[0] != 9) std::abort();
  CheckName(&album.bytes[1]);
  for (std::size_t i = 1 + std::strlen(album.Name()); i < album.size(); ++i) {
    if (album.bytes[i] != 0) std::abort();
  }
  return 0;
}
