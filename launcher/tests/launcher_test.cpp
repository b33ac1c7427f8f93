// The launcher as a user meets it: in this process with a user who works the sheet and answers
// the boxes, and as the KVConfig program run on a machine directory. Neither links the server:
// it is found through the hive or not at all.
#include "launcher/kvconfig.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/com/com_library.h"
#include "platform/owl/owl.h"
#include "platform/owl/testing/scripted_user.h"
#include "platform/owl/window_system.h"
#include "platform/registry/registry.h"
#include "platform/win32/errors.h"
#include "platform/win32/library.h"
#include "platform/win32/testing/program_run.h"
#include "platform/win32/testing/test_machine.h"
#include "server/device/registry_root.h"
#include "server/player/interfaces.h"

namespace {

using platform::win32::MessageBoxRequest;
using platform::win32::testing::ProgramRun;
using platform::win32::testing::RunProgram;
using platform::win32::testing::ShellQuoted;

const std::string kClassKey = std::string("CLSID\\") + kZeltoPlayerClassText;

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class LauncherTest : public ::testing::Test {
 protected:
  std::string Server() const {
    return platform::win32::TheMachine().WindowsPath(ZELTO_IZELTOKV).value_or("");
  }

  // As an installer does: the library's load registers its class.
  void Install() {
    const HMODULE module = LoadLibraryA(Server().c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    FreeLibrary(module);
  }

  std::string Machine(const std::string& key) {
    return platform::MachinePathFromRoot(platform::RootKey::kLocalMachine, key);
  }
  bool KeyExists(const std::string& key) {
    return machine_.hive().OpenKey(key) == platform::HiveStatus::kOk;
  }

  int Launch() { return LauncherMain(GetModuleHandleA(nullptr), nullptr, nullptr, 1); }

  platform::ScopedClock clock_;
  platform::win32::testing::TestMachine machine_;
  platform::owl::ScopedWindowSystem ui_;
  platform::owl::testing::ScriptedUser user_{ui_.system()};
};

// The sheet opens without a host; however the user closes it, the program ends with 0, the
// server is unloaded and OLE is let go.
TEST_F(LauncherTest, TheSheetOpensAndEveryWayOfClosingItEndsWithZero) {
  const struct {
    const char* what;
    std::function<void(platform::owl::testing::ScriptedUser&)> close;
    bool saved;
  } cases[] = {
      {"OK", [](auto& user) { user.Press(IDOK); }, true},
      {"Cancel", [](auto& user) { user.Press(IDCANCEL); }, false},
      {"the close box", [](auto& user) { user.Close(); }, false},
  };
  Install();
  const std::string eq = Machine(std::string(RegistryRoot) + "\\EQ_Settings");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    machine_.hive().DeleteTree(Machine(RegistryRoot));
    user_.Then([&] {
      EXPECT_EQ(user_.Caption(), "Configure Kelvadro/Pelorivane Software");
      EXPECT_EQ(GetWindow(GetWindow(user_.ActiveWindow(), GW_OWNER), GW_OWNER), nullptr);
      // The object was made: its set-up made the product's keys.
      EXPECT_TRUE(KeyExists(Machine(std::string(RegistryRoot) + "\\Parameters")));
      EXPECT_NE(GetModuleHandleA(kZeltoServerName), nullptr);
      c.close(user_);
    });
    EXPECT_EQ(Launch(), 0);
    EXPECT_EQ(user_.StepsLeft(), 0u);
    EXPECT_TRUE(user_.Boxes().empty());
    // OK applied the Tone page, which stores the tone block.
    platform::HiveValue bass;
    EXPECT_EQ(machine_.hive().QueryValue(eq, "Bass", bass) == platform::HiveStatus::kOk, c.saved);
    EXPECT_EQ(GetModuleHandleA(kZeltoServerName), nullptr);
    IClassFactory* factory = nullptr;
    EXPECT_EQ(CoGetClassObject(CLSID_ZeltoPlayer, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              CO_E_NOTINITIALIZED);
  }
}

// No server to be had: the message once, and still 0.
TEST_F(LauncherTest, WithoutTheServerTheMessageShowsOnceAndTheProgramEndsWithZero) {
  const struct {
    const char* what;
    std::function<void()> arrange;
  } cases[] = {
      {"not registered", [] {}},
      {"its library missing",
       [this] {
         Install();
         const std::string key = platform::MachinePathFromRoot(platform::RootKey::kClassesRoot,
                                                               kClassKey + "\\InprocServer32");
         const std::string path = "C:\\Program Files\\IZeltoKV.dll";
         std::vector<std::uint8_t> text(path.begin(), path.end());
         text.push_back(0);
         ASSERT_EQ(machine_.hive().SetValue(key, "", platform::kRegSz, text),
                   platform::HiveStatus::kOk);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    const std::size_t before = user_.Boxes().size();
    user_.ThenAnswer(IDOK);
    EXPECT_EQ(Launch(), 0);
    ASSERT_EQ(user_.Boxes().size(), before + 1);
    const MessageBoxRequest box = user_.Boxes().back();
    EXPECT_EQ(box.owner, nullptr);
    EXPECT_EQ(box.text,
              "Could not open Kelvadro COM server 'izeltokv.dll'\nInstallation is probably "
              "corrupted");
    EXPECT_EQ(box.caption, "Configure Kelvadro Error");
    EXPECT_EQ(box.type, 0x10010u);
    EXPECT_EQ(box.language, 0);
    EXPECT_EQ(platform::win32::LoadedModuleCount(), 0u);
  }
}

TEST_F(LauncherTest, WhenOleCannotStartTheProgramEndsWithOne) {
  platform::win32::testing::TestMachine failing(
      [](platform::win32::MachineConfig& config) { config.ole_fails = true; });
  Install();
  user_.ThenAnswer(IDOK);
  EXPECT_EQ(Launch(), 1);
  ASSERT_EQ(user_.Boxes().size(), 1u);
  const MessageBoxRequest box = user_.Boxes()[0];
  EXPECT_EQ(box.owner, nullptr);
  EXPECT_EQ(box.text, "Could not initialize OLE");
  EXPECT_EQ(box.caption, "Configure Kelvadro Error");
  EXPECT_EQ(box.type, 0x10010u);
  // Nothing of the server was reached.
  EXPECT_NE(failing.hive().OpenKey(Machine(RegistryRoot)), platform::HiveStatus::kOk);
}

// The class object comes, or the caller's pointer stays as it was; an interface the object
// does not have gives none.
TEST_F(LauncherTest, CreateServerObjectLeavesTheCallersPointerWithoutAClassObject) {
  ASSERT_EQ(OleInitialize(nullptr), S_OK);
  void* out = &out;
  CreateServerObject(CLSID_ZeltoPlayer, IID_IZeltoPlayerConfig, &out);
  EXPECT_EQ(out, &out);

  Install();
  CreateServerObject(CLSID_ZeltoPlayer, IID_IClassFactory, &out);
  EXPECT_EQ(out, nullptr);
  CreateServerObject(CLSID_ZeltoPlayer, IID_IQD_Version, &out);
  ASSERT_NE(out, nullptr);
  static_cast<IQD_Version*>(out)->Release();
  OleUninitialize();
  EXPECT_EQ(GetModuleHandleA(kZeltoServerName), nullptr);
}

// ---- the program -------------------------------------------------------------------------------

class KVConfigProgramTest : public ::testing::Test {
 protected:
  ProgramRun RunKVConfig(const std::string& arguments = "") {
    return RunProgram("ZELTO_MACHINE_DIR=" + ShellQuoted(machine_.directory().string()) + " " +
                      ShellQuoted(ZELTO_KVCONFIG) + arguments + " </dev/null 2>&1");
  }
  int RegisterWithTool() {
    const std::string command = "env -u ZELTO_MACHINE_DIR " + ShellQuoted(ZELTO_REGSVR) +
                                " --machine " + ShellQuoted(machine_.directory().string()) + " " +
                                ShellQuoted(ZELTO_IZELTOKV) + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  platform::win32::testing::TestMachine machine_;
};

TEST_F(KVConfigProgramTest, WithTheServerUnregisteredItSaysSoOnceAndEndsWithZero) {
  const ProgramRun run = RunKVConfig();
  EXPECT_EQ(run.exit, 0) << run.output;
  EXPECT_EQ(Occurrences(run.output,
                        "--- Configure Kelvadro Error ---\nCould not open Kelvadro COM server "
                        "'izeltokv.dll'\nInstallation is probably corrupted\n[OK] \n"),
            1u)
      << run.output;
}

// On a machine whose OLE cannot start, the program says so and ends with 1, registered or not.
TEST_F(KVConfigProgramTest, WhenOleCannotStartItSaysSoAndEndsWithOne) {
  platform::win32::testing::TestMachine::WriteFile(machine_.directory() / "profile",
                                                   "ole.initialize = fails\n");
  for (const bool registered : {false, true}) {
    SCOPED_TRACE(registered ? "registered" : "unregistered");
    if (registered) {
      ASSERT_EQ(RegisterWithTool(), 0);
    }
    const ProgramRun run = RunKVConfig();
    EXPECT_EQ(run.exit, 1) << run.output;
    EXPECT_EQ(Occurrences(run.output,
                          "--- Configure Kelvadro Error ---\nCould not initialize OLE\n[OK] \n"),
              1u)
        << run.output;
    EXPECT_EQ(Occurrences(run.output, "izeltokv.dll"), 0u) << run.output;
  }
}

// Registered, the program makes the server's object in its own process and shows the sheet on
// the terminal, every page of it; no user is there, so it is cancelled. It ends with 0, and what
// it is given on its command line changes nothing.
TEST_F(KVConfigProgramTest, WithTheServerRegisteredItShowsTheSheetAndEndsWithZero) {
  ASSERT_EQ(RegisterWithTool(), 0);
  const std::string parameters = platform::MachinePathFromRoot(
      platform::RootKey::kLocalMachine, std::string(RegistryRoot) + "\\Parameters");
  for (const std::string arguments : {"", " /regserver --help anything"}) {
    SCOPED_TRACE(arguments);
    machine_.hive().DeleteTree(
        platform::MachinePathFromRoot(platform::RootKey::kLocalMachine, RegistryRoot));
    ASSERT_NE(machine_.hive().OpenKey(parameters), platform::HiveStatus::kOk);
    // USB only, where nothing is attached: no connect attempt waits on the real clock.
    const std::string port = platform::MachinePathFromRoot(
        platform::RootKey::kLocalMachine, std::string(RegistryRoot) + "\\ParallelPort");
    ASSERT_EQ(machine_.hive().CreateKey(port), platform::HiveStatus::kOk);
    ASSERT_EQ(machine_.hive().SetValue(port, "DriverMode", platform::kRegDword,
                                       platform::HiveValue::Dword(2).data),
              platform::HiveStatus::kOk);
    const ProgramRun run = RunKVConfig(arguments);
    EXPECT_EQ(run.exit, 0) << run.output;
    EXPECT_EQ(Occurrences(run.output, "--- Configure Kelvadro/Pelorivane Software ---\n"), 1u)
        << run.output;
    for (const char* page :
         {"== 1 Kelvadro EQ Settings ==", "== 2 Other Settings ==", "== 3 About =="}) {
      EXPECT_EQ(Occurrences(run.output, page), 1u) << run.output;
    }
    EXPECT_EQ(Occurrences(run.output, "(answered Cancel: no terminal)"), 1u) << run.output;
    EXPECT_EQ(Occurrences(run.output, "Configure Kelvadro Error"), 0u) << run.output;
    EXPECT_EQ(machine_.hive().OpenKey(parameters), platform::HiveStatus::kOk);
  }
}

}  // namespace
