#include "platform/win32/paths.h"

#include "platform/win32/errors.h"

namespace platform::win32 {
namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool AllDots(std::string_view s) {
  return s.find_first_not_of('.') == std::string_view::npos;
}

// Appends the components of `text` to `parts`, resolving "." and "..".
void Push(std::string_view text, std::vector<std::string>& parts) {
  while (!text.empty()) {
    std::size_t end = 0;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    std::string part(text.substr(0, end));
    text.remove_prefix(end == text.size() ? end : end + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    if (!AllDots(part) && part.back() == '.' && part[part.size() - 2] != '.') part.pop_back();
    parts.push_back(std::move(part));
  }
}

// The root and the components of a full drive path such as the current directory.
void SplitDrive(std::string_view full, std::string& root, std::vector<std::string>& parts) {
  root = std::string(full.substr(0, 2));
  Push(full.substr(2), parts);
}

}  // namespace

bool IsDevicePath(std::string_view name) {
  return name.size() >= 4 && IsSeparator(name[0]) && IsSeparator(name[1]) && name[2] == '.' &&
         IsSeparator(name[3]);
}

bool IsValidComponent(std::string_view component) {
  for (const char c : component) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' ||
        c == '*') {
      return false;
    }
  }
  return true;
}

DWORD FullPathOf(std::string_view name, std::string_view current_directory, std::string& full) {
  if (name.empty()) return ERROR_INVALID_NAME;
  std::string root;  // "X:", "\\server\share" or "\\.": what ".." cannot leave
  std::vector<std::string> parts;
  std::string_view rest;

  if (IsDevicePath(name)) {
    root = "\\\\.";
    rest = name.substr(4);
  } else if (name.size() >= 2 && IsSeparator(name[0]) && IsSeparator(name[1])) {
    // \\server\share: both names belong to the root.
    std::string_view tail = name.substr(2);
    root = "\\\\";
    for (int level = 0; level < 2 && !tail.empty(); ++level) {
      std::size_t end = 0;
      while (end < tail.size() && !IsSeparator(tail[end])) ++end;
      root += std::string(level == 0 ? "" : "\\") + std::string(tail.substr(0, end));
      tail.remove_prefix(end == tail.size() ? end : end + 1);
    }
    rest = tail;
  } else if (name.size() >= 2 && IsLetter(name[0]) && name[1] == ':') {
    if (name.size() >= 3 && IsSeparator(name[2])) {
      root = std::string(name.substr(0, 2));
    } else if (current_directory.size() >= 2 && Upper(current_directory[0]) == Upper(name[0])) {
      SplitDrive(current_directory, root, parts);
    } else {
      root = std::string(name.substr(0, 2));
    }
    rest = name.substr(2);
  } else {
    SplitDrive(current_directory, root, parts);
    if (IsSeparator(name[0])) parts.clear();
    rest = name;
  }

  Push(rest, parts);
  const bool ends_in_separator = IsSeparator(name.back());
  if (!ends_in_separator && !parts.empty()) {
    std::string& last = parts.back();
    while (!last.empty() && (last.back() == '.' || last.back() == ' ')) last.pop_back();
    if (last.empty()) parts.pop_back();
  }

  full = root;
  for (const std::string& part : parts) full += "\\" + part;
  if (parts.empty() || ends_in_separator) full += "\\";
  return NO_ERROR;
}

PathParts SplitFullPath(std::string_view full) {
  PathParts out;
  if (IsDevicePath(full)) {
    out.form = PathParts::Form::kDevice;
    Push(full.substr(4), out.components);
  } else if (full.size() >= 2 && IsSeparator(full[0]) && IsSeparator(full[1])) {
    out.form = PathParts::Form::kNetwork;
    Push(full.substr(2), out.components);
  } else {
    out.form = PathParts::Form::kDrive;
    if (!full.empty()) out.drive = full[0];
    Push(full.size() > 2 ? full.substr(2) : std::string_view(), out.components);
  }
  return out;
}

}  // namespace platform::win32
