// What the terminal presenters share about controls: how their names compare, the text a user
// reads on them, and a click as the mouse would make it.
#pragma once

#include <string>
#include <string_view>

#include "platform/owl/window_system.h"

namespace platform::owl::terminal {

// Equal but for the case of ASCII letters.
bool SameText(std::string_view a, std::string_view b);
// The window's class is `name` (class names compare without case).
bool SameClass(const Window* record, std::string_view name);
// A control's text as the user reads it (ANSI): an '&' marks the key and is not shown ("&&" is
// one).
std::string Shown(const std::string& text);
// Without the blanks around it.
std::string Trimmed(std::string text);
// The user's input reaches a control as it would from the mouse: a click on it. False when the
// user could not click it (gone, hidden, or disabled, itself or its top-level window).
bool Click(WindowSystem& system, HWND control);

}  // namespace platform::owl::terminal
