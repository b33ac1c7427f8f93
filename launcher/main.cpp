// The KVConfig program: the PC of the machine directory ($ZELTO_MACHINE_DIR; without it a
// machine of no directory, where no server is registered), on the real clock, then the
// launcher. The command line is not looked at.
#include <cstdio>

#include "launcher/kvconfig.h"
#include "machine/pc.h"
#include "platform/win32/library.h"

int main() {
  const platform::win32::MachineConfig config = platform::win32::MachineConfig::FromEnvironment();
  if (!config.directory.empty() && !platform::win32::CreateMachineDirectories(config)) {
    std::fprintf(stderr, "KVConfig: cannot make the machine directory %s\n",
                 config.directory.c_str());
  }
  const machine::Pc pc(config, platform::ClockMode::kReal);
  for (const std::string& error : pc.errors())
    std::fprintf(stderr, "KVConfig: %s\n", error.c_str());
  return LauncherMain(GetModuleHandleA(nullptr), nullptr, nullptr, 1);
}
