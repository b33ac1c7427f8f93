#include "platform/win32/testing/test_machine.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace platform::win32::testing {

namespace fs = std::filesystem;

ScratchDirectory::ScratchDirectory() {
  const char* base = std::getenv("ZELTO_TEST_TMP");
  fs::path root = base != nullptr && *base != '\0' ? fs::path(base) : fs::path("/tmp");
  fs::create_directories(root);
  std::string name = (root / "machine-XXXXXX").string();
  if (::mkdtemp(name.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed in " + root.string());
  path_ = name;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

TestMachine::TestMachine(const std::function<void(MachineConfig&)>& adjust) {
  MachineConfig config = MachineConfig::ForDirectory(scratch_.path());
  if (adjust) adjust(config);
  if (!CreateMachineDirectories(config)) {
    throw std::runtime_error("cannot make the machine directories in " + scratch_.path().string());
  }
  scoped_ = std::make_unique<ScopedMachine>(std::move(config));
}

TestMachine::~TestMachine() = default;

void TestMachine::WriteFile(const fs::path& path, std::string_view contents) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace platform::win32::testing
