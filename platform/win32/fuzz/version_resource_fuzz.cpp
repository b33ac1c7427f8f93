// Module files and version records from outside: the bytes as a module file whose version
// section is looked for, and as a record whose nodes are walked. Nothing may be read beyond
// the file or the record's own length.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/win32/errors.h"
#include "platform/win32/version.h"
#include "platform/win32/version_resource.h"

namespace {

const char* const kPaths[] = {
    "\\",
    "\\VarFileInfo\\Translation",
    "\\StringFileInfo\\040904E4\\ProductName",
    "\\StringFileInfo\\040904E4\\FileDescription",
    "\\StringFileInfo",
    "\\StringFileInfo\\040904E4\\ProductName\\Deeper",
};

volatile unsigned g_sink = 0;

// Touches every byte of every value found, so that a value reaching past the record shows.
void Walk(const unsigned char* record) {
  for (const char* path : kPaths) {
    void* value = nullptr;
    UINT length = 0;
    if (VerQueryValueA(record, path, &value, &length) == FALSE) continue;
    unsigned sum = 0;
    for (UINT i = 0; i < length; ++i) sum += static_cast<const unsigned char*>(value)[i];
    g_sink = sum;
  }
}

std::filesystem::path ScratchFile() {
  char name[] = "/tmp/version-fuzz-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) std::abort();
  close(fd);
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path file = ScratchFile();
  {
    FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, out) != size) std::abort();
    std::fclose(out);
  }
  std::vector<unsigned char> record;
  if (platform::win32::ReadVersionResource(file, record) == NO_ERROR) {
    if (record.size() < 4 ||
        static_cast<std::size_t>(record[0] | (record[1] << 8)) != record.size())
      std::abort();
    Walk(record.data());
  }

  // As a record in a buffer of its own size, whose length field may not claim more.
  if (size >= 2 && size <= 0xFFFF) {
    const std::unique_ptr<unsigned char[]> exact(new unsigned char[size]);
    std::memcpy(exact.get(), data, size);
    if (static_cast<std::size_t>(exact[0] | (exact[1] << 8)) > size) {
      exact[0] = static_cast<unsigned char>(size & 0xFF);
      exact[1] = static_cast<unsigned char>(size >> 8);
    }
    Walk(exact.get());
  }
  return 0;
}
