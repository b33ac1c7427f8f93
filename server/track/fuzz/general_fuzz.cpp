// The ID3v1 block and file-name parser: the first 128 bytes are the block (zero-filled when the
// input is shorter), the rest is the base name up to its first zero.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/track/genparse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  unsigned char block[kId3v1BlockBytes] = {};
  const std::size_t block_bytes = size < sizeof block ? size : sizeof block;
  std::memcpy(block, data, block_bytes);
  const std::string name(reinterpret_cast<const char*>(data) + block_bytes,
                         size - block_bytes);  // c_str() ends it at the first zero

  GeneralBufferParser parser(block);
  parser.Parse(name.c_str());
  const std::string title = parser.Title();
  if (title.find('_') != std::string::npos) std::abort();
  if (!title.empty() && (title.front() == ' ' || title.back() == ' ')) std::abort();
  for (const std::string& field : {parser.Artist(), parser.Album()}) {
    if (field.size() > 30) std::abort();
  }
  if (std::memcmp(block, "TAG", 3) != 0 &&
      !(parser.Artist().empty() && parser.Album().empty() && parser.Genre().empty())) {
    std::abort();
  }

  // The comparison both ways round: the same verdict with the sign turned.
  const char* longer = nullptr;
  const char* rest = nullptr;
  const int ab = CompareIgnoringPunctuation(title.c_str(), name.c_str(), &longer, &rest);
  const int ba = CompareIgnoringPunctuation(name.c_str(), title.c_str(), nullptr, nullptr);
  if (ab != -ba) std::abort();
  if ((longer == nullptr) != (rest == nullptr)) std::abort();
  return 0;
}
