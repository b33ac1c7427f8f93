// The KVConfig program: the PC of the machine directory on the real clock, the window system
// shown on the terminal (the options sheet as its pages' fields), then the launcher. The
// machine directory is $ZELTO_MACHINE_DIR, else the host's default one; the command line is not
// looked at.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "launcher/kvconfig.h"
#include "machine/pc.h"
#include "platform/owl/terminal/sheet_presenter.h"
#include "platform/owl/terminal/terminal.h"
#include "platform/owl/terminal/terminal_presenter.h"
#include "platform/owl/window_system.h"
#include "platform/win32/library.h"

namespace {

// Where the host keeps its machine when it is not told: $XDG_DATA_HOME/zelto/machine, else
// ~/.local/share/zelto/machine.
std::filesystem::path DefaultMachineDirectory() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data != '\0') {
    return std::filesystem::path(data) / "zelto" / "machine";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home) / ".local" / "share" / "zelto" / "machine";
  }
  return {};
}

}  // namespace

int main() {
  const platform::win32::MachineConfig config =
      platform::win32::MachineConfig::FromEnvironment(DefaultMachineDirectory());
  if (!config.directory.empty() && !platform::win32::CreateMachineDirectories(config)) {
    std::fprintf(stderr, "KVConfig: cannot make the machine directory %s\n",
                 config.directory.c_str());
  }
  const machine::Pc pc(config, platform::ClockMode::kReal);
  for (const std::string& error : pc.errors())
    std::fprintf(stderr, "KVConfig: %s\n", error.c_str());
  platform::owl::terminal::ConsoleTerminal terminal;
  platform::owl::terminal::TerminalPresenter presenter(terminal);
  platform::owl::terminal::SheetPresenter sheets(presenter, terminal);
  const platform::owl::ScopedWindowSystem ui(&sheets);
  return LauncherMain(GetModuleHandleA(nullptr), nullptr, nullptr, 1);
}
