#include "platform/owl/terminal/terminal_presenter.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/owl/commctrl.h"
#include "platform/owl/terminal/control_text.h"
#include "platform/owl/window_system.h"
#include "platform/win32/code_page.h"
#include "platform/win32/message_box.h"

namespace platform::owl::terminal {
namespace {

using platform::win32::AnsiToUtf8;
using platform::win32::MessageBoxButtonName;
using platform::win32::MessageBoxButtons;

constexpr int kBarWidth = 20;

bool IsDialog(const Window* record) {
  return SameClass(record, WC_DIALOG) && record->parent == nullptr;
}

bool IsPushButton(const Window* record) {
  if (!SameClass(record, "BUTTON")) return false;
  const DWORD type = record->style & BS_TYPEMASK;
  return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

bool IsGroupBox(const Window* record) {
  return SameClass(record, "BUTTON") && (record->style & BS_TYPEMASK) == BS_GROUPBOX;
}

bool IsTextStatic(const Window* record) {
  if (!SameClass(record, "STATIC")) return false;
  const DWORD type = record->style & 0x1F;
  return type == SS_LEFT || type == SS_CENTER || type == 0x02;  // left, centred, right
}

char MarkedKey(const std::string& text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (text[i + 1] != '&')
      return static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 1])));
    ++i;
  }
  return 0;
}

std::string Amount(double bytes) {
  char text[32];
  if (bytes >= 1e6) {
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.0f kB", bytes / 1e3);
  }
  return text;
}

std::vector<HWND> Children(const Window* record) {
  return record != nullptr ? record->children : std::vector<HWND>{};
}

}  // namespace

TerminalPresenter::TerminalPresenter(Terminal& terminal) : terminal_(terminal) {}

TerminalPresenter::~TerminalPresenter() {
  if (progress_) EndProgress();
  terminal_.CatchInterrupts(0);
}

// --- progress lines ---------------------------------------------------------------------------

void TerminalPresenter::WindowChanged(HWND window, WindowChange change) {
  WindowSystem& system = TheWindowSystem();
  const Window* record = system.Find(window);
  if (progress_) {
    const HWND dialog = progress_->dialog;
    if (window == dialog && (change == WindowChange::kDestroyed ||
                             (change == WindowChange::kVisible && !system.IsVisible(dialog)))) {
      DrawProgress(window);
      EndProgress();
      return;
    }
    // The bar is read at the next change of another window: it is set before the text that
    // goes with it, and is not asked while it tells of its own change.
    if (window != progress_->gauge && (window == dialog || system.IsDescendant(dialog, window))) {
      DrawProgress(window);
    }
    TakeUserInput();
    return;
  }
  if (change != WindowChange::kVisible || !IsDialog(record) || !system.IsVisible(window)) return;
  for (const HWND child : record->children) {
    if (SameClass(system.Find(child), PROGRESS_CLASSA)) {
      BeginProgress(window, child);
      return;
    }
  }
}

void TerminalPresenter::BeginProgress(HWND dialog, HWND gauge) {
  WindowSystem& system = TheWindowSystem();
  Progress progress;
  progress.dialog = dialog;
  progress.gauge = gauge;
  progress.total = expected_bytes_;
  progress.start = TheClock().Now();
  for (const HWND child : Children(system.Find(dialog))) {
    const Window* record = system.Find(child);
    if (!IsPushButton(record)) continue;
    char key = MarkedKey(record->text);
    if (key == 0 ||
        std::find(progress.keys.begin(), progress.keys.end(), key) != progress.keys.end()) {
      key = 0;
      for (const char c : record->text) {
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (std::isalnum(static_cast<unsigned char>(lower)) &&
            std::find(progress.keys.begin(), progress.keys.end(), lower) == progress.keys.end()) {
          key = lower;
          break;
        }
      }
    }
    progress.buttons.push_back(child);
    progress.keys.push_back(key);
  }
  progress_ = std::move(progress);
  interrupted_in_window_ = false;
  if (interrupt_turn_ >= progress_->buttons.size()) interrupt_turn_ = 0;
  // Interrupts that came since the last window are pressed here, in their turn.
  const int early = terminal_.TakeInterrupts();
  budget_ = std::max(0, static_cast<int>(progress_->buttons.size() - interrupt_turn_) - early);
  terminal_.CatchInterrupts(budget_);
  terminal_.SetKeyMode(true);
  DrawProgress(nullptr);
  for (int i = 0; i < early && interrupt_turn_ < progress_->buttons.size(); ++i) {
    interrupted_in_window_ = true;
    Click(system, progress_->buttons[interrupt_turn_++]);
  }
  TakeUserInput();
}

void TerminalPresenter::EndProgress() {
  BreakLine();
  terminal_.SetKeyMode(false);
  progress_.reset();
  // An interrupt that pressed a button counts on into the next progress window, so that a
  // second Ctrl-C after a track was cancelled still reaches the second button. A window that
  // went by without one starts the count again, and gives interrupts back to the process.
  if (!interrupted_in_window_) {
    interrupt_turn_ = 0;
    budget_ = 0;
    terminal_.CatchInterrupts(0);
    terminal_.TakeInterrupts();
  }
}

void TerminalPresenter::BreakLine() {
  if (!line_open_) return;
  terminal_.Write("\n");
  line_open_ = false;
  // Other output came between: the line is drawn afresh at its next change.
  if (progress_) progress_->line.clear();
}

std::string TerminalPresenter::ProgressLine(HWND changed) {
  WindowSystem& system = TheWindowSystem();
  Progress& p = *progress_;
  if (changed != p.gauge && system.Find(p.gauge) != nullptr) {
    const auto low = static_cast<int>(system.Send(p.gauge, PBM_GETRANGE, TRUE, 0));
    const auto high = static_cast<int>(system.Send(p.gauge, PBM_GETRANGE, FALSE, 0));
    const auto position = static_cast<int>(system.Send(p.gauge, PBM_GETPOS, 0, 0));
    const int percent = high > low ? (position - low) * 100 / (high - low) : 0;
    // A bar that starts again (a retried transfer) starts the rate again.
    if (percent < p.percent) p.start = TheClock().Now();
    // The rate is of the bytes at the time they were reached, not of the time since.
    if (percent != p.percent) p.reached = TheClock().Now();
    p.percent = std::clamp(percent, 0, 100);
  }

  std::vector<std::string> texts;
  for (const HWND child : Children(system.Find(p.dialog))) {
    const Window* record = system.Find(child);
    // Its own style: the window's hiding at the end hides nothing of what it showed.
    if (IsTextStatic(record) && (record->style & WS_VISIBLE) != 0 && !record->text.empty()) {
      texts.push_back(Shown(record->text));
    }
  }
  const int filled = p.percent * kBarWidth / 100;
  std::string bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                    std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "]";
  if (p.total != 0) {
    const double sent = static_cast<double>(p.total) * p.percent / 100.0;
    bar += " " + Amount(sent) + " of " + Amount(static_cast<double>(p.total));
    const double seconds = std::chrono::duration<double>(p.reached - p.start).count();
    if (seconds > 0.1 && sent > 0) bar += ", " + Amount(sent / seconds) + "/s";
  }
  std::string line = texts.empty() ? bar : texts.front() + "  " + bar;
  for (std::size_t i = 1; i < texts.size(); ++i) line += "  " + texts[i];
  return line;
}

void TerminalPresenter::DrawProgress(HWND changed) {
  WindowSystem& system = TheWindowSystem();
  Progress& p = *progress_;
  const Window* dialog = system.Find(p.dialog);
  if (dialog == nullptr) return;
  if (dialog->text != p.caption) {
    p.caption = dialog->text;
    BreakLine();
    std::string hint;
    for (std::size_t i = 0; i < p.buttons.size(); ++i) {
      const Window* button = system.Find(p.buttons[i]);
      if (button == nullptr) continue;
      if (!hint.empty()) hint += ", ";
      if (terminal_.Interactive() && p.keys[i] != 0) hint += std::string(1, p.keys[i]) + " ";
      hint += Shown(button->text);
    }
    std::string header = AnsiToUtf8(p.caption);
    if (!hint.empty()) {
      header += "  (" + std::string(terminal_.Interactive() ? "keys: " : "") + AnsiToUtf8(hint) +
                "; Ctrl-C presses them in turn)";
    }
    terminal_.Write(header + "\n");
    p.line.clear();
    p.printed_tenth = -1;
  }
  std::string line = ProgressLine(changed);
  if (line == p.line) return;
  // A log gets the line once the window's controls say what it is about, not its template's
  // texts, and not for its activation.
  const bool finished = changed == p.dialog && !system.IsVisible(p.dialog);
  if (!terminal_.Live() && (changed == nullptr || (changed == p.dialog && !finished))) return;
  if (terminal_.Live()) {
    const int width = terminal_.Width();
    if (width > 1 && line.size() >= static_cast<std::size_t>(width)) {
      line.resize(static_cast<std::size_t>(width - 1));
    }
    p.line = line;
    terminal_.Write("\r" + AnsiToUtf8(line) + "\x1b[K");
    line_open_ = true;
    return;
  }
  // Without a live terminal: a line every tenth of the way, and whenever the texts say
  // something new (a cancel), so that a log stays short.
  const int tenth = p.percent / 10;
  const bool texts_changed =
      p.line.empty() || line.substr(0, line.find('[')) != p.line.substr(0, p.line.find('['));
  if (tenth <= p.printed_tenth && !texts_changed && !finished) return;
  p.printed_tenth = std::max(p.printed_tenth, tenth);
  p.line = line;
  terminal_.Write(AnsiToUtf8(line) + "\n");
}

void TerminalPresenter::TakeUserInput() {
  if (!progress_) return;
  WindowSystem& system = TheWindowSystem();
  Progress& p = *progress_;
  for (const char key : terminal_.ReadKeys()) {
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(key)));
    for (std::size_t i = 0; i < p.buttons.size(); ++i) {
      if (p.keys[i] != 0 && p.keys[i] == lower) Click(system, p.buttons[i]);
    }
  }
  for (int taken = terminal_.TakeInterrupts(); taken > 0; --taken) {
    --budget_;
    if (interrupt_turn_ >= p.buttons.size()) continue;
    interrupted_in_window_ = true;
    Click(system, p.buttons[interrupt_turn_++]);
  }
}

// --- prompts ----------------------------------------------------------------------------------

WaitResult TerminalPresenter::WaitForInput(const InputWait& wait) {
  if (wait.box != nullptr && wait.modal != nullptr) return PromptBox(wait);
  if (wait.modal != nullptr && IsDialog(TheWindowSystem().Find(wait.modal))) {
    return PromptDialog(wait.modal);
  }
  if (wait.deadline) {
    const Nanoseconds now = TheClock().Now();
    if (*wait.deadline > now) TheClock().Sleep(*wait.deadline - now);
    return WaitResult::kTimeout;
  }
  return WaitResult::kNoInput;
}

std::optional<std::string> TerminalPresenter::Ask(const std::string& prompt) {
  interrupted_ = false;
  // Ctrl-C at a prompt is the prompt's own Escape; the count of the progress buttons goes on
  // where it was.
  terminal_.TakeInterrupts();
  terminal_.CatchInterrupts(std::max(budget_, 1));
  // A box over a progress window is answered with a line, not a key.
  const bool keys = progress_.has_value();
  if (keys) terminal_.SetKeyMode(false);
  terminal_.Write(prompt);
  std::optional<std::string> answer = terminal_.ReadLine();
  if (keys) terminal_.SetKeyMode(true);
  if (terminal_.TakeInterrupts() > 0) {
    interrupted_ = true;
    answer.reset();
    terminal_.Write("\n");
  }
  terminal_.CatchInterrupts(budget_);
  if (answer) answer = Trimmed(*answer);
  return answer;
}

WaitResult TerminalPresenter::PromptBox(const InputWait& wait) {
  WindowSystem& system = TheWindowSystem();
  const platform::win32::MessageBoxRequest& box = *wait.box;
  const std::vector<int> buttons = MessageBoxButtons(box.type);
  if (buttons.empty()) return WaitResult::kNoInput;
  BreakLine();
  std::string text = "--- " + AnsiToUtf8(box.caption) + " ---\n" + AnsiToUtf8(box.text) + "\n";
  for (const int button : buttons) text += std::string("[") + MessageBoxButtonName(button) + "] ";
  terminal_.Write(text + "\n");
  if (!terminal_.Interactive()) {
    terminal_.Write(std::string("(answered ") + MessageBoxButtonName(buttons.front()) +
                    ": no terminal)\n");
    return WaitResult::kNoInput;
  }
  const auto has = [&buttons](int button) {
    return std::find(buttons.begin(), buttons.end(), button) != buttons.end();
  };
  for (;;) {
    const std::optional<std::string> answer =
        Ask(std::string("answer (") + MessageBoxButtonName(buttons.front()) + "): ");
    int chosen = 0;
    if (!answer) {
      // Ctrl-C is Escape: Cancel where the box has it; the end of the input, the default.
      chosen = interrupted_ && has(IDCANCEL) ? IDCANCEL : buttons.front();
    } else if (answer->empty()) {
      chosen = buttons.front();
    } else {
      for (const int button : buttons) {
        const std::string name = MessageBoxButtonName(button);
        if (SameText(*answer, name) || SameText(*answer, name.substr(0, 1))) chosen = button;
      }
    }
    if (chosen == 0) continue;
    Click(system, GetDlgItem(wait.modal, chosen));
    return WaitResult::kInput;
  }
}

WaitResult TerminalPresenter::PromptDialog(HWND dialog) {
  WindowSystem& system = TheWindowSystem();
  const Window* record = system.Find(dialog);
  struct Field {
    HWND edit;
    std::string label;
  };
  std::vector<Field> fields;
  std::vector<HWND> buttons;
  std::vector<std::string> notes;
  std::string label;
  for (const HWND child : Children(record)) {
    const Window* control = system.Find(child);
    if (!system.IsVisible(child)) continue;
    if (IsTextStatic(control) || IsGroupBox(control)) {
      if (!label.empty() && IsTextStatic(control)) notes.push_back(label);
      label = Shown(control->text);
    } else if (SameClass(control, "EDIT") && system.IsEnabled(child) &&
               (control->style & ES_READONLY) == 0) {
      fields.push_back(Field{child, label});
      label.clear();
    } else if (IsPushButton(control) && system.IsEnabled(child)) {
      buttons.push_back(child);
    }
  }
  if (!label.empty()) notes.push_back(label);

  const auto default_id = static_cast<std::uintptr_t>(system.Send(dialog, DM_GETDEFID, 0, 0));
  const int default_button = HIWORD(default_id) == DC_HASDEFID ? LOWORD(default_id) : IDOK;
  const auto name_of = [&system, dialog](int id) {
    const Window* button = system.Find(GetDlgItem(dialog, id));
    return button != nullptr ? AnsiToUtf8(Shown(button->text)) : std::to_string(id);
  };
  const auto key = [&system, dialog](UINT vk) { system.Post(dialog, WM_KEYDOWN, vk, 0); };

  BreakLine();
  std::string text = "--- " + AnsiToUtf8(record->text) + " ---\n";
  for (const std::string& note : notes) text += AnsiToUtf8(note) + "\n";
  terminal_.Write(text);

  if (!terminal_.Interactive()) {
    if (defaulted_.count(dialog) != 0) {
      terminal_.Write("(Escape: no terminal)\n");
      return WaitResult::kNoInput;
    }
    std::string shown;
    for (const Field& field : fields) {
      shown += AnsiToUtf8(field.label) + ": " + AnsiToUtf8(system.Find(field.edit)->text) + "\n";
    }
    terminal_.Write(shown + "(answered " + name_of(default_button) + ": no terminal)\n");
    defaulted_.insert(dialog);
    key(VK_RETURN);
    return WaitResult::kInput;
  }

  for (const Field& field : fields) {
    for (;;) {
      const std::string now = AnsiToUtf8(system.Find(field.edit)->text);
      const std::optional<std::string> answer = Ask(AnsiToUtf8(field.label) + " [" + now + "]: ");
      if (!answer) {
        key(VK_ESCAPE);
        return WaitResult::kInput;
      }
      if (answer->empty()) break;
      const std::optional<std::string> ansi = platform::win32::Utf8ToAnsi(*answer);
      if (!ansi) {
        terminal_.Write("(that text has characters the player cannot take)\n");
        continue;
      }
      system.SetFocus(field.edit);
      system.Post(field.edit, EM_SETSEL, 0, -1);
      for (const char c : *ansi) {
        system.Post(field.edit, WM_CHAR, static_cast<unsigned char>(c), 0);
      }
      break;
    }
  }
  if (!fields.empty() || buttons.empty()) {
    key(VK_RETURN);
    return WaitResult::kInput;
  }

  std::string choices;
  for (const HWND button : buttons)
    choices += "[" + AnsiToUtf8(Shown(system.Find(button)->text)) + "] ";
  terminal_.Write(choices + "\n");
  for (;;) {
    const std::optional<std::string> answer = Ask("answer (" + name_of(default_button) + "): ");
    if (!answer) {
      key(VK_ESCAPE);
      return WaitResult::kInput;
    }
    if (answer->empty()) {
      key(VK_RETURN);
      return WaitResult::kInput;
    }
    for (const HWND button : buttons) {
      const std::string name = AnsiToUtf8(Shown(system.Find(button)->text));
      const char marked = MarkedKey(system.Find(button)->text);
      if (SameText(*answer, name) || SameText(*answer, name.substr(0, 1)) ||
          (marked != 0 && answer->size() == 1 &&
           std::tolower(static_cast<unsigned char>((*answer)[0])) == marked)) {
        Click(system, button);
        return WaitResult::kInput;
      }
    }
  }
}

}  // namespace platform::owl::terminal
