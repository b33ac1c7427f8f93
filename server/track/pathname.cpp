#include "server/track/pathname.h"

#include <cstring>

#include "platform/win32/win32.h"

namespace {

constexpr DWORD kPathBufferChars = 260;

char path_buffer[kPathBufferChars];
char* file_part = path_buffer;

const char* AfterLastBackslash(const char* path) {
  const char* slash = std::strrchr(path, '\\');
  return slash != nullptr ? slash + 1 : path;
}

}  // namespace

bool FullPathName(char** out, const char* name) {
  if (name == nullptr) name = "";
  char* part = nullptr;
  const DWORD n = GetFullPathNameA(name, kPathBufferChars, path_buffer, &part);
  if (out != nullptr) *out = path_buffer;
  // A result of the buffer's size or more is the size it would need: nothing usable was written.
  if (n == 0 || n >= kPathBufferChars) {
    std::strncpy(path_buffer, name, kPathBufferChars - 1);
    path_buffer[kPathBufferChars - 1] = '\0';
    file_part = const_cast<char*>(AfterLastBackslash(path_buffer));
    return false;
  }
  path_buffer[n] = '\0';
  const bool part_in_buffer = part != nullptr && part >= path_buffer && part <= path_buffer + n;
  file_part = part_in_buffer ? part : path_buffer + n;
  return true;
}

char* GetLastFilePart() {
  return file_part;
}

bool SameFileName(const char* a, const char* b) {
  return lstrcmpiA(AfterLastBackslash(a != nullptr ? a : ""),
                   AfterLastBackslash(b != nullptr ? b : "")) == 0;
}
