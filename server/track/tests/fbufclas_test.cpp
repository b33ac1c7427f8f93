#include "server/track/fbufclas.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/win32/precondition.h"
#include "server/track/tests/track_machine.h"

namespace {

using track_test::Bytes;
using track_test::TrackMachine;

constexpr std::uint32_t kDownloadFlags = FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN;
constexpr std::uint32_t kPiece = 0x10000;

// Byte i of a test file: a pattern without a short period, so that a piece read from the wrong
// place shows.
Bytes Pattern(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i)
    out[i] = static_cast<unsigned char>((i * 7 + i / 251) % 256);
  return out;
}

class FastBufferTest : public ::testing::Test {
 protected:
  std::size_t OpenFiles() {
    return machine_.machine().machine().handles().Count(platform::win32::HandleKind::kFile);
  }
  TrackMachine machine_;
};

// Drive letter before the first colon of the first 19 characters; exactly one character is a
// letter; anything else is C.
TEST(SectorSizeRoot, PathForms) {
  struct Case {
    const char* path;
    const char* root;
  };
  const Case cases[] = {
      {"D:\\Music\\Song.mp3", "D:\\"},
      {"e", "e:\\"},
      {"Music\\Song.mp3", "C:\\"},
      {"Song.mp3", "C:\\"},
      {"\\\\server\\share\\Song.mp3", "C:\\"},
      {"", "C:\\"},
      {"Z:", "Z:\\"},
      {"abcdefghijklmnopqr:x", "abcdefghijklmnopqr:\\"},  // the colon is the 19th character
      {"abcdefghijklmnopqrs:x", "C:\\"},                  // the 20th is not looked at
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(SectorSizeRoot(c.path), c.root);
  }
  EXPECT_EQ(SectorSizeRoot(nullptr), "");
}

TEST_F(FastBufferTest, SectorSizeOfEachPathForm) {
  struct Case {
    const char* path;
    std::optional<std::uint32_t> sector;
  };
  const Case cases[] = {
      {"D:\\Music\\Song.mp3", 512},
      {"e", 2048},
      {"f:\\x", 4096},
      {"G:\\", 3000},
      {"Music\\Song.mp3", 1024},
      {"\\\\server\\share\\x", 1024},
      {nullptr, 2048},  // the current drive, E
      {"Q:\\unmapped.mp3", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path != nullptr ? c.path : "(null)");
    std::uint32_t sector = 77;
    EXPECT_EQ(GetSectorSize(c.path, &sector), c.sector.has_value());
    EXPECT_EQ(sector, c.sector.value_or(77));
  }
}

// Sector size doubled up to the request; a request of 0 or one within a sector is one sector.
TEST_F(FastBufferTest, BufferSizeForSectorSize) {
  struct Case {
    const char* drive;
    std::uint32_t request;
    std::uint32_t size;
  };
  const Case cases[] = {
      {"D:\\", kPiece, 65536}, {"E:\\", kPiece, 65536}, {"F:\\", kPiece, 65536},
      {"D:\\", 0, 512},        {"G:\\", kPiece, 96000}, {"D:\\", 512, 512},
      {"D:\\", 513, 1024},     {"F:\\", 1, 4096},       {"E:\\", 0x20001, 0x40000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.drive << " " << c.request);
    FastBuffer reader;
    ASSERT_TRUE(reader.Prepare(c.drive, c.request));
    EXPECT_EQ(reader.Size(), c.size);
    EXPECT_EQ(reader.End() - reader.Data(), static_cast<std::ptrdiff_t>(c.size));
    EXPECT_TRUE(reader.IsValid());
    // Page-aligned, which any sector that divides a page is aligned to as well.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(reader.Data()) % 4096, 0u);
  }
}

TEST_F(FastBufferTest, PrepareKeepsOrReplacesTheBuffer) {
  const std::size_t live_before = platform::win32::LiveVirtualAllocations();
  FastBuffer reader;
  ASSERT_TRUE(reader.Prepare("D:\\a.mp3", kPiece));
  unsigned char* first = reader.Data();
  EXPECT_EQ(reader.Size(), 65536u);

  // Large enough for the sector and the request: kept.
  ASSERT_TRUE(reader.Prepare("D:\\b.mp3", kPiece));
  EXPECT_EQ(reader.Data(), first);
  ASSERT_TRUE(reader.Prepare("F:\\b.mp3", kPiece));
  EXPECT_EQ(reader.Data(), first);
  EXPECT_EQ(reader.SectorSize(), 4096u);

  // A larger request: released and allocated anew.
  ASSERT_TRUE(reader.Prepare("D:\\c.mp3", 0x20000));
  EXPECT_EQ(reader.Size(), 131072u);
  EXPECT_EQ(platform::win32::LiveVirtualAllocations(), live_before + 1);

  // 131072 bytes are not whole 3000-byte sectors: replaced, although large enough.
  ASSERT_TRUE(reader.Prepare("G:\\d.mp3", kPiece));
  EXPECT_EQ(reader.Size(), 96000u);
  EXPECT_EQ(platform::win32::LiveVirtualAllocations(), live_before + 1);

  // A drive that cannot be measured changes nothing.
  unsigned char* held = reader.Data();
  EXPECT_FALSE(reader.Prepare("Q:\\e.mp3", 0x40000));
  EXPECT_EQ(reader.Data(), held);
  EXPECT_EQ(reader.Size(), 96000u);
  EXPECT_EQ(reader.SectorSize(), 3000u);
}

TEST_F(FastBufferTest, OutOfMemory) {
  FastBuffer reader;
  {
    platform::win32::ScopedVirtualAllocFault fault([](SIZE_T) { return true; });
    EXPECT_FALSE(reader.Prepare("D:\\a.mp3", kPiece));
  }
  EXPECT_FALSE(reader.IsValid());
  EXPECT_EQ(reader.Size(), 0u);
  // Without a buffer a read reports a failure, not an empty file.
  EXPECT_TRUE(reader.Open(machine_.Write('D', "a.mp3", Pattern(100)).c_str(), kDownloadFlags));
  EXPECT_EQ(reader.Read(), 0u);
  EXPECT_TRUE(reader.ReadFailed());
}

TEST_F(FastBufferTest, AllocateReleasesAHeldBufferAndRefusesToPass4GiB) {
  const std::size_t live_before = platform::win32::LiveVirtualAllocations();
  FastBuffer reader;
  ASSERT_TRUE(reader.Prepare("D:\\a.mp3", kPiece));
  ASSERT_TRUE(reader.Allocate(1024));
  EXPECT_EQ(reader.Size(), 1024u);
  EXPECT_EQ(platform::win32::LiveVirtualAllocations(), live_before + 1);
  // 512 doubled reaches 2^31 and would wrap to 0 on the next step.
  EXPECT_FALSE(reader.Allocate(0xFFFFFFFFu));
  EXPECT_FALSE(reader.IsValid());
  EXPECT_EQ(platform::win32::LiveVirtualAllocations(), live_before);
}

TEST_F(FastBufferTest, DestructorReleasesBufferAndFile) {
  const std::size_t live_before = platform::win32::LiveVirtualAllocations();
  const std::string path = machine_.Write('D', "a.mp3", Pattern(10));
  {
    FastBuffer reader;
    ASSERT_TRUE(reader.Prepare(path.c_str(), kPiece));
    ASSERT_TRUE(reader.Open(path.c_str(), kDownloadFlags));
    EXPECT_EQ(OpenFiles(), 1u);
  }
  EXPECT_EQ(OpenFiles(), 0u);
  EXPECT_EQ(platform::win32::LiveVirtualAllocations(), live_before);
}

TEST_F(FastBufferTest, WithoutASectorSize) {
  FastBuffer reader;
  for (auto call :
       {+[](FastBuffer& r) { r.Allocate(kPiece); }, +[](FastBuffer& r) { r.Seek(1000); }}) {
    try {
      call(reader);
      ADD_FAILURE() << "no exception";
    } catch (const PreconditionError& e) {
      EXPECT_STREQ(e.expression(), "sector_size_");
      EXPECT_STREQ(e.source(), "fbufclas");
    }
  }
}

// Seek goes to the sector boundary at or below the offset and returns the bytes to skip; the
// next piece starts there.
TEST_F(FastBufferTest, SeekResults) {
  const Bytes content = Pattern(5000);
  const std::string path = machine_.Write('D', "song.mp3", content);
  FastBuffer reader;
  ASSERT_TRUE(reader.Prepare(path.c_str(), 1024));
  ASSERT_TRUE(reader.Open(path.c_str(), kDownloadFlags));
  struct Case {
    std::uint32_t offset, skip;
  };
  const Case cases[] = {{1000, 488}, {1024, 0}, {0, 0}, {511, 511}, {512, 0}, {4999, 391}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(reader.Seek(c.offset), c.skip);
    const std::uint32_t n = reader.Read();
    ASSERT_GT(n, c.skip);
    EXPECT_EQ(reader.Data()[c.skip], content[c.offset]);
    EXPECT_EQ(reader.Data()[0], content[c.offset - c.skip]);
  }
}

// Whole pieces, a short last piece, then 0 and eof; no read of the file after that until a seek.
TEST_F(FastBufferTest, ReadToTheEndAndPastIt) {
  struct Case {
    std::size_t file_size;
    std::vector<std::uint32_t> pieces;
  };
  const Case cases[] = {
      {2 * 65536 + 1000, {65536, 65536, 1000}},
      {65536, {65536}},
      {1, {1}},
      {0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_size);
    const Bytes content = Pattern(c.file_size);
    const std::string path = machine_.Write('D', "song.mp3", content);
    FastBuffer reader;
    ASSERT_TRUE(reader.Prepare(path.c_str(), kPiece));
    ASSERT_TRUE(reader.Open(path.c_str(), kDownloadFlags));
    ASSERT_EQ(reader.Seek(0), 0u);
    std::size_t at = 0;
    for (std::uint32_t piece : c.pieces) {
      ASSERT_EQ(reader.Read(), piece);
      EXPECT_FALSE(reader.Eof());
      EXPECT_TRUE(std::equal(reader.Data(), reader.Data() + piece, content.begin() + at));
      at += piece;
    }
    EXPECT_EQ(reader.Read(), 0u);
    EXPECT_TRUE(reader.Eof());
    EXPECT_FALSE(reader.ReadFailed());
    // With the handle closed behind the reader's back, a system call would now fail; none is
    // made.
    CloseHandle(reader.Handle());
    EXPECT_EQ(reader.Read(), 0u);
    EXPECT_FALSE(reader.ReadFailed());
  }
}

TEST_F(FastBufferTest, SeekClearsEof) {
  const Bytes content = Pattern(700);
  const std::string path = machine_.Write('D', "song.mp3", content);
  FastBuffer reader;
  ASSERT_TRUE(reader.Prepare(path.c_str(), kPiece));
  ASSERT_TRUE(reader.Open(path.c_str(), kDownloadFlags));
  EXPECT_EQ(reader.Read(), 700u);
  EXPECT_EQ(reader.Read(), 0u);
  EXPECT_EQ(reader.Seek(600), 88u);
  EXPECT_FALSE(reader.Eof());
  EXPECT_EQ(reader.Read(), 188u);
}

// A failed read ends the reading as the end of the file does, but says so.
TEST_F(FastBufferTest, ReadErrorInTheMiddleIsNotTheEnd) {
  const std::string path = machine_.Write('D', "song.mp3", Pattern(3 * 65536));
  FastBuffer reader;
  ASSERT_TRUE(reader.Prepare(path.c_str(), kPiece));
  ASSERT_TRUE(reader.Open(path.c_str(), kDownloadFlags));
  ASSERT_EQ(reader.Read(), 65536u);
  CloseHandle(reader.Handle());  // the next ReadFile fails
  EXPECT_EQ(reader.Read(), 0u);
  EXPECT_TRUE(reader.Eof());
  EXPECT_TRUE(reader.ReadFailed());
  // Sticky until the next open.
  EXPECT_EQ(reader.Read(), 0u);
  EXPECT_TRUE(reader.ReadFailed());
  ASSERT_TRUE(reader.Open(path.c_str(), kDownloadFlags));
  EXPECT_FALSE(reader.ReadFailed());
  EXPECT_EQ(reader.Read(), 65536u);
}

TEST_F(FastBufferTest, ReadThatBreaksTheSectorRulesFails) {
  // A 65536-byte buffer is not a whole number of 3000-byte sectors.
  const std::string path = machine_.Write('G', "song.mp3", Pattern(9000));
  FastBuffer reader;
  ASSERT_TRUE(reader.Prepare("D:\\", kPiece));
  ASSERT_TRUE(reader.Open(path.c_str(), kDownloadFlags));
  EXPECT_EQ(reader.Read(), 0u);
  EXPECT_TRUE(reader.ReadFailed());
}

TEST_F(FastBufferTest, OpenClosesThePreviousFile) {
  const std::string first = machine_.Write('D', "one.mp3", Pattern(600));
  const std::string second = machine_.Write('D', "two.mp3", Pattern(700));
  FastBuffer reader;
  ASSERT_TRUE(reader.Prepare(first.c_str(), kPiece));
  ASSERT_TRUE(reader.Open(first.c_str(), kDownloadFlags));
  HANDLE h1 = reader.Handle();
  ASSERT_TRUE(reader.Open(second.c_str(), kDownloadFlags));
  EXPECT_NE(reader.Handle(), h1);
  EXPECT_EQ(OpenFiles(), 1u);
  EXPECT_EQ(reader.Read(), 700u);

  // A missing file: the previous one is closed already, handle 0, eof set.
  EXPECT_FALSE(reader.Open("D:\\missing.mp3", kDownloadFlags));
  EXPECT_EQ(reader.Handle(), nullptr);
  EXPECT_TRUE(reader.Eof());
  EXPECT_EQ(OpenFiles(), 0u);
  EXPECT_EQ(reader.Read(), 0u);

  reader.Close();
  reader.Close();  // closing twice is harmless
  EXPECT_EQ(reader.Handle(), nullptr);
}

TEST_F(FastBufferTest, DiscardChangesNothing) {
  const Bytes content = Pattern(3 * 512);
  const std::string path = machine_.Write('D', "song.mp3", content);
  FastBuffer reader;
  ASSERT_TRUE(reader.Prepare(path.c_str(), 512));
  ASSERT_TRUE(reader.Open(path.c_str(), kDownloadFlags));
  ASSERT_EQ(reader.Read(), 512u);
  HANDLE h = reader.Handle();
  unsigned char* data = reader.Data();
  reader.Discard();
  EXPECT_EQ(reader.Handle(), h);
  EXPECT_EQ(reader.Data(), data);
  EXPECT_FALSE(reader.Eof());
  ASSERT_EQ(reader.Read(), 512u);
  EXPECT_EQ(reader.Data()[0], content[512]);  // the position moved on only by the reads
  EXPECT_TRUE(reader.IsGood());
}

TEST(GlobalFastBuffer, StartsClosedWithoutBuffer) {
  EXPECT_EQ(GlobalFastBuffer.Handle(), nullptr);
  EXPECT_FALSE(GlobalFastBuffer.Eof());
  EXPECT_EQ(GlobalFastBuffer.Size(), 0u);
  EXPECT_EQ(GlobalFastBuffer.SectorSize(), 0u);
  EXPECT_FALSE(GlobalFastBuffer.IsValid());
}

}  // namespace
