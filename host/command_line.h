// The host's command line: global options, the command, its options and arguments, and the
// help texts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct Invocation {
  std::string command;  // empty when none was given
  std::vector<std::string> arguments;
  std::optional<std::filesystem::path> machine;  // --machine DIR
  bool instant = false;                          // --instant
  bool help = false;                             // --help, for the command or the program
  std::optional<int> at;                         // send --at N: the first new track's number
  std::optional<std::string> album;              // send --album NAME
  bool yes = false;                              // erase --yes
  bool clear = false;                            // album --clear
};

// Options may come before or after the command; "--" ends them. Nothing, with the reason in
// `error`, for an unknown command or option, a missing or malformed value, an option the
// command does not take, or arguments the command cannot have.
std::optional<Invocation> ParseCommandLine(const std::vector<std::string>& args,
                                           std::string& error);

// The program's help, or a command's.
std::string UsageText(std::string_view command = {});

}  // namespace host
