#include "platform/win32/disk.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>

#include "platform/win32/errors.h"

namespace platform::win32 {
namespace {

std::uint32_t ReadBlockSize(const std::string& file) {
  std::ifstream in(file);
  unsigned long value = 0;
  if (!(in >> value) || value == 0 || value > 0x10000000ul) return 0;
  return static_cast<std::uint32_t>(value);
}

DWORD Clamp(unsigned long long value) {
  return static_cast<DWORD>(std::min<unsigned long long>(value, 0xFFFFFFFFull));
}

}  // namespace

std::uint32_t FileSystemSectorSize(const std::filesystem::path& directory) {
  struct stat st {};
  if (::stat(directory.c_str(), &st) != 0 || major(st.st_dev) == 0) return kDefaultSectorSize;
  const std::string device =
      "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  if (const std::uint32_t size = ReadBlockSize(device + "/queue/logical_block_size")) return size;
  if (const std::uint32_t size = ReadBlockSize(device + "/../queue/logical_block_size")) {
    return size;
  }
  return kDefaultSectorSize;
}

std::uint32_t DriveSectorSize(const DriveMapping& drive) {
  return drive.sector_size != 0 ? drive.sector_size : FileSystemSectorSize(drive.directory);
}

}  // namespace platform::win32

BOOL GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectors_per_cluster, LPDWORD bytes_per_sector,
                       LPDWORD free_clusters, LPDWORD total_clusters) {
  using namespace platform::win32;
  const Machine& machine = TheMachine();
  const std::string name =
      root != nullptr ? std::string(root) : machine.CurrentDirectory().substr(0, 2) + "\\";
  std::filesystem::path host;
  const DriveMapping* drive = nullptr;
  if (const DWORD error = machine.HostPath(name, host, &drive); error != NO_ERROR) {
    SetLastError(error);
    return FALSE;
  }
  struct stat st {};
  struct statvfs vfs {};
  if (::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (::statvfs(host.c_str(), &vfs) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  const std::uint32_t sector = DriveSectorSize(*drive);
  const unsigned long long cluster = std::max<unsigned long long>(vfs.f_frsize, sector);
  const DWORD sectors = static_cast<DWORD>(std::max<unsigned long long>(1, cluster / sector));
  const unsigned long long cluster_bytes = static_cast<unsigned long long>(sectors) * sector;
  if (sectors_per_cluster != nullptr) *sectors_per_cluster = sectors;
  if (bytes_per_sector != nullptr) *bytes_per_sector = sector;
  if (free_clusters != nullptr) {
    *free_clusters =
        Clamp(static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize / cluster_bytes);
  }
  if (total_clusters != nullptr) {
    *total_clusters =
        Clamp(static_cast<unsigned long long>(vfs.f_blocks) * vfs.f_frsize / cluster_bytes);
  }
  return TRUE;
}
