// Test support: programs run as processes of their own, through the shell.
#pragma once

#include <string>

namespace platform::win32::testing {

// `text` as one word of a shell command.
std::string ShellQuoted(const std::string& text);

// What a program printed on its standard output and the exit code it ended with (-1 when it did
// not end by itself).
struct ProgramRun {
  int exit = -1;
  std::string output;
};

// Runs `command` with the shell and waits for it to end.
ProgramRun RunProgram(const std::string& command);

}  // namespace platform::win32::testing
