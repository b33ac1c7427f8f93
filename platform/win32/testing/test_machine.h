// Test support: a machine in a scratch directory, installed as the process's machine (with its
// hive file) for the life of the object and removed afterwards.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/registry/registry.h"
#include "platform/win32/machine.h"

namespace platform::win32::testing {

// A fresh directory under $ZELTO_TEST_TMP when that is set, else under /tmp; removed with
// everything in it when the object goes.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class TestMachine {
 public:
  // The machine of a scratch directory (MachineConfig::ForDirectory), changed by `adjust`
  // before its directories are made and it is installed.
  explicit TestMachine(const std::function<void(MachineConfig&)>& adjust = {});
  ~TestMachine();

  const std::filesystem::path& directory() const { return scratch_.path(); }
  Machine& machine() { return scoped_->machine(); }
  Hive& hive() { return scoped_->hive(); }
  // Drive C's directory.
  std::filesystem::path DriveC() const { return directory() / "drive_c"; }
  // Writes `contents` to the host file `path`, making its folders.
  static void WriteFile(const std::filesystem::path& path, std::string_view contents);

 private:
  ScratchDirectory scratch_;
  std::unique_ptr<ScopedMachine> scoped_;
};

}  // namespace platform::win32::testing
