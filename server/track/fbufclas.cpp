#include "server/track/fbufclas.h"

#include <cstring>
#include <limits>

#include "platform/win32/precondition.h"

constinit FastBuffer GlobalFastBuffer;

namespace {

// Longer paths are not looked at for the drive letter.
constexpr std::size_t kDrivePrefixLimit = 19;

}  // namespace

std::string SectorSizeRoot(const char* path) {
  if (path == nullptr) return {};
  std::string drive(path, strnlen(path, kDrivePrefixLimit));
  const std::size_t colon = drive.find(':');
  if (colon != std::string::npos) {
    drive.resize(colon);
  } else if (drive.size() != 1) {
    // Relative, bare and network paths are all measured on C.
    drive = "C";
  }
  return drive + ":\\";
}

bool GetSectorSize(const char* path, std::uint32_t* bytesPerSector) {
  const std::string root = SectorSizeRoot(path);
  DWORD sectors_per_cluster = 0;
  DWORD bytes_per_sector = 0;
  DWORD free_clusters = 0;
  DWORD total_clusters = 0;
  if (!GetDiskFreeSpaceA(path == nullptr ? nullptr : root.c_str(), &sectors_per_cluster,
                         &bytes_per_sector, &free_clusters, &total_clusters)) {
    return false;
  }
  *bytesPerSector = bytes_per_sector;
  return true;
}

FileBuffer::~FileBuffer() {
  FileBuffer::Close();
}

bool FileBuffer::IsGood() {
  return true;
}

std::uint32_t FileBuffer::Seek(std::uint32_t offset) {
  failed_ = SetFilePointer(handle_, static_cast<LONG>(offset), nullptr, FILE_BEGIN) ==
            INVALID_SET_FILE_POINTER;
  eof_ = false;
  return 0;
}

bool FileBuffer::Open(const char* path, std::uint32_t flags) {
  if (handle_ != nullptr) Close();
  HANDLE h =
      CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
  failed_ = false;
  if (h == INVALID_HANDLE_VALUE) {
    handle_ = nullptr;
    eof_ = true;
  } else {
    handle_ = h;
    eof_ = false;
  }
  return handle_ != nullptr;
}

void FileBuffer::Close() {
  if (handle_ != nullptr) CloseHandle(handle_);
  handle_ = nullptr;
}

void FileBuffer::Discard() {}

FastBuffer::~FastBuffer() {
  Release();
}

void FastBuffer::Release() {
  if (buffer_ != nullptr) VirtualFree(buffer_, 0, MEM_RELEASE);
  buffer_ = nullptr;
  size_ = 0;
}

bool FastBuffer::Allocate(std::uint32_t request) {
  ZELTO_PRECONDITION(sector_size_, "fbufclas");
  // Only Prepare calls this, and it releases first; a held buffer would otherwise leak.
  Release();
  std::uint32_t size = sector_size_;
  while (size < request) {
    // Doubling past 4 GiB would wrap to 0 and never end.
    if (size > std::numeric_limits<std::uint32_t>::max() / 2) return false;
    size *= 2;
  }
  void* memory = VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE);
  if (memory == nullptr) return false;
  buffer_ = static_cast<unsigned char*>(memory);
  size_ = size;
  return true;
}

bool FastBuffer::Prepare(const char* path, std::uint32_t request) {
  std::uint32_t sector = 0;
  if (!GetSectorSize(path, &sector) || sector == 0) return false;
  sector_size_ = sector;
  // Unbuffered reads ask for whole sectors, so a kept buffer must be made of them too.
  if (buffer_ != nullptr && size_ >= sector_size_ && size_ % sector_size_ == 0 &&
      size_ >= request) {
    return true;
  }
  return Allocate(request);
}

std::uint32_t FastBuffer::Read() {
  if (eof_) return 0;
  DWORD n = 0;
  const bool ok =
      buffer_ != nullptr && handle_ != nullptr && ReadFile(handle_, buffer_, size_, &n, nullptr);
  if (!ok) {
    failed_ = true;
    n = 0;
  }
  eof_ = !ok || n == 0;
  return n;
}

std::uint32_t FastBuffer::Seek(std::uint32_t offset) {
  ZELTO_PRECONDITION(sector_size_, "fbufclas");
  const std::uint32_t skip = offset % sector_size_;
  FileBuffer::Seek(offset - skip);
  return skip;
}
