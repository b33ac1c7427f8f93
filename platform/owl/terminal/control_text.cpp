#include "platform/owl/terminal/control_text.h"

#include <algorithm>
#include <cctype>

#include "platform/owl/winuser.h"

namespace platform::owl::terminal {

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool SameClass(const Window* record, std::string_view name) {
  return record != nullptr && SameText(record->window_class->name, name);
}

std::string Shown(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

std::string Trimmed(std::string text) {
  text.erase(0, text.find_first_not_of(" \t"));
  text.erase(text.find_last_not_of(" \t\r") + 1);
  return text;
}

bool Click(WindowSystem& system, HWND control) {
  if (system.Find(control) == nullptr || !system.IsVisible(control) || !system.IsEnabled(control) ||
      !system.IsEnabled(system.TopLevel(control))) {
    return false;
  }
  const HWND target = system.MouseTarget(control);
  system.PostMouse(target, WM_LBUTTONDOWN);
  system.PostMouse(target, WM_LBUTTONUP);
  return true;
}

}  // namespace platform::owl::terminal
