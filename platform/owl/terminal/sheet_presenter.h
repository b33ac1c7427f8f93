// Property sheets on a terminal, as their pages' fields, for KVConfig and the host's
// configuration command. A property sheet that waits for the user is shown page by page, each
// page's controls in rows as they stand on it, under their group boxes:
//
//   (*) a radio button chosen   [x] a check box set   [text] an edit   text: a read-only edit
//   Bass: 15 (0..30) a slider   <Get Default> a push button   (off) a control that is disabled
//
// With a user, the page on show is followed by a prompt: a page's number shows that page; a
// control's name (its text; for an edit the text before it, for a slider its own) clicks a
// radio button, a check box or a push button, and asks for an edit's text or a slider's
// position. A name two controls share (a radio button and the edit beside it) reaches the radio
// button until it is chosen, then the edit. OK, Cancel (or Close), Apply and Help press the
// sheet's buttons; an empty line presses OK; the end of the input or Ctrl-C is Cancel. Without
// a user every page is shown in turn and the sheet is cancelled, so that nothing changes. The
// help the sheet opens is printed.
//
// Everything else goes to the presenter it is given.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/owl/presenter.h"
#include "platform/owl/terminal/terminal.h"
#include "platform/owl/winhelp.h"

namespace platform::owl::terminal {

class SheetPresenter : public platform::owl::Presenter {
 public:
  SheetPresenter(platform::owl::Presenter& next, platform::owl::terminal::Terminal& terminal);

  void WindowChanged(HWND window, platform::owl::WindowChange change) override;
  platform::owl::WaitResult WaitForInput(const platform::owl::InputWait& wait) override;
  void HelpShown(const platform::owl::HelpRequest& request) override;

 private:
  platform::owl::WaitResult Tour(HWND sheet);
  platform::owl::WaitResult Prompt(HWND sheet);
  // Shows the sheet's caption once and its page on show.
  void ShowPage(HWND sheet);
  std::optional<std::string> Ask(const std::string& prompt);

  platform::owl::Presenter& next_;
  platform::owl::terminal::Terminal& terminal_;
  // The sheets whose caption and pages were named.
  std::set<HWND> introduced_;
  // Without a user: for each sheet, the pages still to show, and whether it was cancelled.
  struct TourState {
    std::vector<int> remaining;
    bool cancelled = false;
  };
  std::map<HWND, TourState> tours_;
  // The user acted: the page's next tick comes before the next question.
  bool settle_ = false;
};

}  // namespace platform::owl::terminal
