// The ID3v2 walk over arbitrary tag bytes: the sanitizers catch any read outside them, and the
// texts must come out cleaned.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/track/id3parse.h"

namespace {

void CheckClean(const std::string& text) {
  if (text.find('_') != std::string::npos) std::abort();
  if (!text.empty() && (text.front() == ' ' || text.back() == ' ')) std::abort();
  if (text.find('\0') != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact copy, so that the sanitizer sees the buffer end where the input ends.
  auto* tag = new unsigned char[size];
  for (std::size_t i = 0; i < size; ++i) tag[i] = data[i];
  {
    Id3v2BufferParser parser(tag, size);
    parser.Parse();
    CheckClean(parser.Title());
    CheckClean(parser.Artist());
    CheckClean(parser.Album());
    const std::string genre = parser.Genre();
    CheckClean(genre);
    if (genre.size() > 1023) std::abort();
    (void)parser.Length();
    (void)parser.Track();
    (void)parser.TagType();
    if (size >= kId3v2HeaderBytes && IsId3v2Header(tag) && Id3v2TagSize(tag) < 10) std::abort();
  }
  delete[] tag;
  return 0;
}
