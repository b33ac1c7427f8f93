// Drive geometry. A drive reports the bytes per sector of its mapping when the machine sets
// one, else those of the file system that holds its directory: the logical block size of the
// block device under it, as the kernel publishes it in
// /sys/dev/block/<major>:<minor>/queue/logical_block_size (the disk's for a partition), which
// is also the alignment its direct I/O asks for; a file system on no block device (tmpfs, for
// one) reports 512, the sector of the disks the system was written for.
#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/win32/machine.h"
#include "platform/win32/types.h"

// `root` names a directory of a drive ("C:\", also any directory below it); null names the
// current directory's drive. Every out-pointer may be null. Cluster counts above 32 bits are
// cut to 0xFFFFFFFF. Fails with the path errors of Machine::HostPath, or ERROR_PATH_NOT_FOUND
// when the directory does not exist.
BOOL GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectors_per_cluster, LPDWORD bytes_per_sector,
                       LPDWORD free_clusters, LPDWORD total_clusters);

namespace platform::win32 {

inline constexpr std::uint32_t kDefaultSectorSize = 512;

std::uint32_t FileSystemSectorSize(const std::filesystem::path& directory);
std::uint32_t DriveSectorSize(const DriveMapping& drive);

}  // namespace platform::win32
