// The options sheet on a terminal: the launcher run in this process with the server found
// through the hive, its window system shown by the sheet presenter over the terminal presenter,
// and a terminal whose user answers from a script.
#include "platform/owl/terminal/sheet_presenter.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "launcher/kvconfig.h"
#include "platform/clock/clock.h"
#include "platform/owl/terminal/terminal_presenter.h"
#include "platform/owl/window_system.h"
#include "platform/registry/registry.h"
#include "platform/win32/errors.h"
#include "platform/win32/library.h"
#include "platform/win32/machine.h"
#include "platform/win32/testing/test_machine.h"
#include "server/device/registry_root.h"

namespace {

// A terminal whose user answers from a script; nothing is the end of the input.
class ScriptedTerminal : public platform::owl::terminal::Terminal {
 public:
  bool interactive = true;
  std::deque<std::optional<std::string>> lines;
  std::string out;

  void Answer(const std::string& text) { lines.emplace_back(text); }
  void EndOfInput() { lines.emplace_back(std::nullopt); }

  bool Interactive() const override { return interactive; }
  bool Live() const override { return false; }
  int Width() const override { return 0; }
  void Write(std::string_view text) override { out += text; }
  std::optional<std::string> ReadLine() override {
    if (lines.empty()) {
      ADD_FAILURE() << "a prompt waits, but the user has no answer left:\n" << out;
      return std::nullopt;
    }
    std::optional<std::string> line = lines.front();
    lines.pop_front();
    if (line) out += *line + "\n";
    return line;
  }
  void SetKeyMode(bool) override {}
  std::string ReadKeys() override { return {}; }
  void CatchInterrupts(int) override {}
  int TakeInterrupts() override { return 0; }
};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class SheetPresenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string server =
        platform::win32::TheMachine().WindowsPath(ZELTO_IZELTOKV).value_or("");
    const HMODULE module = LoadLibraryA(server.c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    FreeLibrary(module);
  }

  // One run of the launcher; what the terminal showed in it.
  std::string Launch(bool interactive = true) {
    terminal_.interactive = interactive;
    terminal_.out.clear();
    platform::owl::terminal::TerminalPresenter presenter(terminal_);
    platform::owl::terminal::SheetPresenter sheets(presenter, terminal_);
    const platform::owl::ScopedWindowSystem ui(&sheets);
    EXPECT_EQ(LauncherMain(nullptr, nullptr, nullptr, 1), 0);
    EXPECT_TRUE(terminal_.lines.empty()) << "answers left over";
    return terminal_.out;
  }

  std::optional<std::uint32_t> Stored(const std::string& subkey, const std::string& name) {
    platform::HiveValue value;
    const std::string key = platform::MachinePathFromRoot(
        platform::RootKey::kLocalMachine, std::string(RegistryRoot) + "\\" + subkey);
    if (machine_.hive().QueryValue(key, name, value) != platform::HiveStatus::kOk) return {};
    return value.AsDword();
  }

  platform::ScopedClock clock_;
  platform::win32::testing::TestMachine machine_;
  ScriptedTerminal terminal_;
};

// Without a user each page is shown as it stands, and the sheet is cancelled: nothing is stored.
TEST_F(SheetPresenterTest, WithoutAUserEveryPageIsShownAndNothingChanges) {
  const std::string shown = Launch(/*interactive=*/false);
  EXPECT_TRUE(Has(shown,
                  "--- Configure Kelvadro/Pelorivane Software ---\n"
                  "pages: 1 Kelvadro EQ Settings, 2 Other Settings, 3 About\n"
                  "== 1 Kelvadro EQ Settings ==\n"
                  "Tone channels\n"
                  "  Bass  Treble\n"
                  "  +15 dB\n"
                  "  Bass: 5 (0..30)  0 dB  Treble: 9 (0..30)\n"
                  "  -15 dB\n"
                  "<Get Default>\n"
                  "<OK> <Cancel> <Apply> (off) <Help>\n"))
      << shown;
  // No driver could be opened: no port table, so the address rows are not there.
  EXPECT_TRUE(Has(shown,
                  "== 2 Other Settings ==\n"
                  "Parallel port\n"
                  "  (*) Default\n"
                  "  ( ) LPT1\n"
                  "  ( ) LPT2\n"
                  "  ( ) LPT3\n"
                  "  ( ) I/O address:  [] (off)  h\n"
                  "LPT Control\n"
                  "  [x] Use default\n"
                  "Driver Mode\n"
                  "  ( ) LPT\n"
                  "  ( ) USB\n"
                  "  (*) Either\n"
                  "Display options\n"
                  "  [x] Use tooltips\n"
                  "<OK> <Cancel> <Apply> <Help>\n"))
      << shown;
  EXPECT_TRUE(Has(shown, "== 3 About ==\n")) << shown;
  EXPECT_TRUE(
      Has(shown, "Version Information\n  Version 2.03.00\n\n  (no device detected) Windows"))
      << shown;
  EXPECT_TRUE(Has(shown, "(answered Cancel: no terminal)\n")) << shown;
  EXPECT_FALSE(Stored("EQ_Settings", "Bass"));
  EXPECT_FALSE(Stored("ParallelPort", "LPT"));
}

// The user moves between pages, sets a slider, a radio button, a check box and an edit, and
// saves with an empty line (OK); the next run shows what was stored.
TEST_F(SheetPresenterTest, TheUserSetsThePagesFieldsAndSaves) {
  for (const char* answer :
       {"bass", "20", "2", "I/O address", "use tooltips", "I/O address", "2bc", "usb", "1"}) {
    terminal_.Answer(answer);
  }
  terminal_.Answer("");
  const std::string shown = Launch();
  EXPECT_TRUE(Has(shown, "Bass [5] (0..30): 20\n")) << shown;
  EXPECT_TRUE(Has(shown, "  Bass: 20 (0..30)  0 dB  Treble: 9 (0..30)\n")) << shown;
  EXPECT_TRUE(Has(shown, "I/O address []: 2bc\n")) << shown;
  EXPECT_TRUE(Has(shown, "  (*) I/O address:  [2bc]  h\n")) << shown;
  EXPECT_TRUE(Has(shown, "  [ ] Use tooltips\n")) << shown;
  EXPECT_EQ(Stored("ParallelPort", "LPT"), 0x2BCu);
  EXPECT_EQ(Stored("ParallelPort", "UseTooltips"), 0u);
  EXPECT_EQ(Stored("ParallelPort", "DriverMode"), 2u);
  EXPECT_TRUE(Stored("EQ_Settings", "Bass"));

  const std::string again = Launch(/*interactive=*/false);
  EXPECT_TRUE(Has(again, "  Bass: 20 (0..30)  0 dB  Treble: 9 (0..30)\n")) << again;
  EXPECT_TRUE(Has(again, "  (*) I/O address:  [02BC]  h\n")) << again;
  EXPECT_TRUE(Has(again, "  (*) USB\n")) << again;
}

// What the user cannot do is said, and asked again; Help shows the page's topic; the end of
// the input cancels, and nothing is stored.
TEST_F(SheetPresenterTest, WrongAnswersAreSaidHelpIsShownAndTheEndOfTheInputCancels) {
  for (const char* answer :
       {"Treble Boost", "apply", "9", "help", "treble", "31", "treble", "12", "2", "LPT"}) {
    terminal_.Answer(answer);
  }
  terminal_.EndOfInput();
  const std::string shown = Launch();
  EXPECT_TRUE(Has(shown, "(no page, field or button 'Treble Boost')\n")) << shown;
  EXPECT_TRUE(Has(shown, "(Apply cannot be used now)\n")) << shown;
  EXPECT_TRUE(Has(shown, "(the pages are 1 to 3)\n")) << shown;
  EXPECT_TRUE(Has(shown, "--- Help: ")) << shown;
  EXPECT_TRUE(Has(shown, "(a position from 0 to 30)\n")) << shown;
  EXPECT_TRUE(Has(shown, "  Bass: 5 (0..30)  0 dB  Treble: 12 (0..30)\n")) << shown;
  // The slider's change reached the sheet: Apply could be pressed now.
  EXPECT_TRUE(Has(shown, "<OK> <Cancel> <Apply> <Help>\n")) << shown;
  EXPECT_TRUE(Has(shown, "  (*) LPT\n")) << shown;
  EXPECT_FALSE(Stored("EQ_Settings", "Bass"));
  EXPECT_FALSE(Stored("ParallelPort", "DriverMode"));
}

}  // namespace
