// The unbuffered sequential reader of a track download. Reads bypass the file cache, so each
// starts at a sector boundary, covers whole sectors and lands in sector-aligned memory: the
// buffer comes from VirtualAlloc (page-aligned) and is the drive's sector size doubled up to the
// piece size asked for.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/win32.h"

// Writes the bytes per sector of the drive that holds path (the current drive for a null path;
// a path without a drive letter is measured on C). False when the system query fails.
bool GetSectorSize(const char* path, std::uint32_t* bytesPerSector);

// The root GetSectorSize asks about: "D:\" for "D:\x.mp3", "e:\" for "e", "C:\" for a relative,
// bare or network path; empty for a null path (the current drive).
std::string SectorSizeRoot(const char* path);

class FileBuffer {
 public:
  constexpr FileBuffer() = default;
  FileBuffer(const FileBuffer&) = delete;
  FileBuffer& operator=(const FileBuffer&) = delete;
  // Closes the file.
  virtual ~FileBuffer();

  virtual unsigned char* Data() = 0;
  virtual unsigned char* End() = 0;
  virtual bool IsGood();
  // Fills the buffer with the next piece and returns its length; 0 at the end of the file, after
  // a failed open or a failed read, and from then on until the next Open or Seek.
  virtual std::uint32_t Read() = 0;
  // Moves to offset from the file's start. Returns the bytes of the next piece that lie before
  // offset (0 here; the unbuffered reader seeks to a sector boundary).
  virtual std::uint32_t Seek(std::uint32_t offset);
  // Closes the file held, then opens path for reading with the given CreateFileA flags.
  virtual bool Open(const char* path, std::uint32_t flags);
  virtual void Close();
  // Cancelling a track leaves the file open and changes nothing.
  virtual void Discard();
  virtual bool IsValid() = 0;

  bool Eof() const { return eof_; }
  // Set when a read or seek failed, as opposed to the file having ended: a download that sees
  // Read() return 0 asks this to tell a cut track from a whole one. Cleared by Open and Seek.
  bool ReadFailed() const { return failed_; }
  HANDLE Handle() const { return handle_; }

 protected:
  // 0 while no file is open.
  HANDLE handle_ = nullptr;
  bool eof_ = false;
  bool failed_ = false;
};

class FastBuffer : public FileBuffer {
 public:
  constexpr FastBuffer() = default;
  // Releases the buffer, then closes the file.
  ~FastBuffer() override;

  unsigned char* Data() override { return buffer_; }
  unsigned char* End() override { return buffer_ + size_; }
  std::uint32_t Read() override;
  // Moves to the sector boundary at or below offset and returns offset's distance from it.
  std::uint32_t Seek(std::uint32_t offset) override;
  bool IsValid() override { return buffer_ != nullptr; }

  // Measures the sector size of path's drive and keeps the buffer when it serves both that
  // sector size and request, else replaces it. False, with nothing changed, when the sector size
  // cannot be measured; false with no buffer when the memory cannot be committed.
  bool Prepare(const char* path, std::uint32_t request);
  // Commits a buffer of the sector size doubled until it holds request bytes (one sector for a
  // request of 0). A buffer already held is released first. False when the memory cannot be
  // committed or the size would pass 4 GiB. A sector size of 0 is a precondition failure.
  bool Allocate(std::uint32_t request);
  void Release();

  std::uint32_t Size() const { return size_; }
  std::uint32_t SectorSize() const { return sector_size_; }

 private:
  std::uint32_t size_ = 0;
  std::uint32_t sector_size_ = 0;
  unsigned char* buffer_ = nullptr;
};

// The library's one reader, shared by every download. Constant-initialised, so it exists before
// any code of the library runs; released when the library unloads.
extern FastBuffer GlobalFastBuffer;
