#include "platform/owl/terminal/sheet_presenter.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <vector>

#include "platform/owl/commctrl.h"
#include "platform/owl/prsht.h"
#include "platform/owl/terminal/control_text.h"
#include "platform/owl/window_system.h"
#include "platform/win32/code_page.h"

namespace platform::owl::terminal {
namespace {

using platform::owl::InputWait;
using platform::owl::TheWindowSystem;
using platform::owl::WaitResult;
using platform::owl::Window;
using platform::owl::WindowSystem;
using platform::win32::AnsiToUtf8;

// What the user types to reach a control: its text without a closing colon.
std::string NameOf(const std::string& shown) {
  std::string name = Trimmed(shown);
  while (!name.empty() && name.back() == ':') name.pop_back();
  return Trimmed(name);
}

HWND TabsOf(const Window* sheet) {
  if (sheet == nullptr) return nullptr;
  for (const HWND child : sheet->children) {
    if (SameClass(TheWindowSystem().Find(child), WC_TABCONTROLA)) return child;
  }
  return nullptr;
}

bool IsSheet(const Window* record) {
  return SameClass(record, WC_DIALOG) && record->parent == nullptr && TabsOf(record) != nullptr;
}

void SelectTab(HWND tabs, int index) {
  RECT tab{};
  WindowSystem& system = TheWindowSystem();
  system.Send(tabs, TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&tab));
  const LPARAM middle = MAKELPARAM(static_cast<WORD>((tab.left + tab.right) / 2),
                                   static_cast<WORD>((tab.top + tab.bottom) / 2));
  system.PostMouse(tabs, WM_LBUTTONDOWN, middle);
  system.PostMouse(tabs, WM_LBUTTONUP, middle);
}

std::vector<std::string> TabTexts(HWND tabs) {
  WindowSystem& system = TheWindowSystem();
  std::vector<std::string> texts;
  const auto count = static_cast<int>(system.Send(tabs, TCM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    char text[128] = {};
    TCITEMA item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = sizeof text;
    system.Send(tabs, TCM_GETITEMA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    texts.push_back(AnsiToUtf8(Shown(text)));
  }
  return texts;
}

// --- a page's controls, as the user sees them -----------------------------------------------

struct Item {
  enum class Kind { kText, kRadio, kCheck, kEdit, kReadOnly, kSlider, kButton };
  Kind kind = Kind::kText;
  HWND window = nullptr;
  RECT rect{};
  std::string text;  // shown
  std::string name;  // what the user types for it; empty when it takes no input
  bool enabled = true;
};

struct Group {
  std::string title;
  RECT rect{};
  std::vector<Item> items;
};

struct Page {
  std::vector<Item> loose;  // in no group
  std::vector<Group> groups;
};

bool Contains(const RECT& outer, const RECT& inner) {
  const LONG x = (inner.left + inner.right) / 2;
  const LONG y = (inner.top + inner.bottom) / 2;
  return x >= outer.left && x < outer.right && y >= outer.top && y < outer.bottom;
}

std::optional<Item> ItemOf(HWND child) {
  WindowSystem& system = TheWindowSystem();
  const Window* record = system.Find(child);
  if (record == nullptr || !system.IsVisible(child)) return {};
  Item item;
  item.window = child;
  item.rect = record->rect;
  item.text = AnsiToUtf8(Shown(record->text));
  item.enabled = system.IsEnabled(child);
  if (SameClass(record, "BUTTON")) {
    switch (record->style & BS_TYPEMASK) {
      case BS_RADIOBUTTON:
      case BS_AUTORADIOBUTTON:
        item.kind = Item::Kind::kRadio;
        break;
      case BS_CHECKBOX:
      case BS_AUTOCHECKBOX:
      case BS_3STATE:
      case BS_AUTO3STATE:
        item.kind = Item::Kind::kCheck;
        break;
      case BS_PUSHBUTTON:
      case BS_DEFPUSHBUTTON:
        item.kind = Item::Kind::kButton;
        break;
      default:
        return {};
    }
    item.name = NameOf(item.text);
  } else if (SameClass(record, "EDIT")) {
    item.kind = (record->style & ES_READONLY) != 0 ? Item::Kind::kReadOnly : Item::Kind::kEdit;
  } else if (SameClass(record, TRACKBAR_CLASSA)) {
    item.kind = Item::Kind::kSlider;
    item.name = NameOf(item.text);
  } else if (SameClass(record, "STATIC")) {
    const DWORD type = record->style & SS_TYPEMASK;
    if (type != SS_LEFT && type != SS_CENTER && type != 0x02) return {};  // pictures, frames
    if (Trimmed(item.text).empty()) return {};
    item.kind = Item::Kind::kText;
  } else {
    return {};
  }
  return item;
}

LONG Middle(const RECT& rect) {
  return (rect.top + rect.bottom) / 2;
}

// Items in rows as they stand, top to bottom, each row left to right. Two items share a row
// when each one's middle lies within the other's height.
std::vector<std::vector<Item>> Rows(std::vector<Item> items) {
  std::sort(items.begin(), items.end(),
            [](const Item& a, const Item& b) { return Middle(a.rect) < Middle(b.rect); });
  std::vector<std::vector<Item>> rows;
  for (const Item& item : items) {
    const auto within = [](LONG y, const RECT& rect) { return y >= rect.top && y < rect.bottom; };
    bool placed = false;
    for (std::vector<Item>& row : rows) {
      const RECT& first = row.front().rect;
      if (within(Middle(item.rect), first) && within(Middle(first), item.rect)) {
        row.push_back(item);
        placed = true;
        break;
      }
    }
    if (!placed) rows.push_back({item});
  }
  for (std::vector<Item>& row : rows) {
    std::sort(row.begin(), row.end(),
              [](const Item& a, const Item& b) { return a.rect.left < b.rect.left; });
  }
  return rows;
}

// An edit is named by what stands before it in its row.
void NameEdits(std::vector<Item>& items) {
  for (std::vector<Item>& row : Rows(items)) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (row[i].kind != Item::Kind::kEdit) continue;
      std::string name = i > 0 ? NameOf(row[i - 1].text) : std::string();
      if (name.empty()) name = "field " + std::to_string(GetDlgCtrlID(row[i].window));
      for (Item& item : items) {
        if (item.window == row[i].window) item.name = name;
      }
    }
  }
}

Page ReadPage(HWND page) {
  WindowSystem& system = TheWindowSystem();
  Page result;
  std::vector<Item> items;
  const Window* record = system.Find(page);
  for (const HWND child : record != nullptr ? record->children : std::vector<HWND>{}) {
    const Window* control = system.Find(child);
    if (SameClass(control, "BUTTON") && (control->style & BS_TYPEMASK) == BS_GROUPBOX &&
        system.IsVisible(child)) {
      result.groups.push_back(Group{AnsiToUtf8(Shown(control->text)), control->rect, {}});
      continue;
    }
    if (std::optional<Item> item = ItemOf(child)) items.push_back(*item);
  }
  NameEdits(items);
  for (const Item& item : items) {
    Group* home = nullptr;
    for (Group& group : result.groups) {
      if (Contains(group.rect, item.rect)) home = &group;
    }
    (home != nullptr ? home->items : result.loose).push_back(item);
  }
  return result;
}

std::string Render(const Item& item) {
  WindowSystem& system = TheWindowSystem();
  std::string text;
  switch (item.kind) {
    case Item::Kind::kText:
    case Item::Kind::kReadOnly:
      text = item.text;
      break;
    case Item::Kind::kRadio:
    case Item::Kind::kCheck: {
      const bool checked = system.Send(item.window, BM_GETCHECK, 0, 0) == BST_CHECKED;
      text = item.kind == Item::Kind::kRadio ? (checked ? "(*) " : "( ) ")
                                             : (checked ? "[x] " : "[ ] ");
      text += item.text;
      break;
    }
    case Item::Kind::kEdit:
      text = "[" + item.text + "]";
      break;
    case Item::Kind::kSlider:
      text = item.name + ": " + std::to_string(system.Send(item.window, TBM_GETPOS, 0, 0)) + " (" +
             std::to_string(system.Send(item.window, TBM_GETRANGEMIN, 0, 0)) + ".." +
             std::to_string(system.Send(item.window, TBM_GETRANGEMAX, 0, 0)) + ")";
      break;
    case Item::Kind::kButton:
      text = "<" + item.text + ">";
      break;
  }
  if (!item.enabled && item.kind != Item::Kind::kText && item.kind != Item::Kind::kReadOnly) {
    text += " (off)";
  }
  return text;
}

std::string RenderRows(const std::vector<Item>& items, const std::string& indent) {
  std::string out;
  for (const std::vector<Item>& row : Rows(items)) {
    std::string line;
    for (const Item& item : row) {
      const std::string shown = Render(item);
      if (shown.empty()) continue;
      if (!line.empty()) line += "  ";
      line += shown;
    }
    if (line.empty()) continue;
    // A text of several lines keeps its lines under the indent; an empty one stays empty.
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = line.find('\n', start);
      const std::string part = Trimmed(line.substr(start, end - start));
      out += (part.empty() ? "" : indent + part) + "\n";
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return out;
}

std::string RenderPage(const Page& page) {
  // The loose rows and the groups, top to bottom.
  struct Block {
    LONG top;
    std::string text;
  };
  std::vector<Block> blocks;
  for (const std::vector<Item>& row : Rows(page.loose)) {
    blocks.push_back(Block{Middle(row.front().rect), RenderRows(row, "")});
  }
  for (const Group& group : page.groups) {
    blocks.push_back(Block{group.rect.top, group.title + "\n" + RenderRows(group.items, "  ")});
  }
  std::stable_sort(blocks.begin(), blocks.end(),
                   [](const Block& a, const Block& b) { return a.top < b.top; });
  std::string out;
  for (const Block& block : blocks) out += block.text;
  return out;
}

std::vector<Item> Actionable(const Page& page) {
  std::vector<Item> items;
  for (const Item& item : page.loose) {
    if (!item.name.empty()) items.push_back(item);
  }
  for (const Group& group : page.groups) {
    for (const Item& item : group.items) {
      if (!item.name.empty()) items.push_back(item);
    }
  }
  return items;
}

// The item `answer` names: its whole name, else the only one it begins. A name two controls
// share (a radio button and the edit beside it) reaches the radio button until it is chosen,
// then the other one.
const Item* Named(const std::vector<Item>& items, const std::string& answer) {
  const Item* whole = nullptr;
  for (const Item& item : items) {
    if (!SameText(item.name, answer)) continue;
    const bool chosen = item.kind == Item::Kind::kRadio &&
                        TheWindowSystem().Send(item.window, BM_GETCHECK, 0, 0) == BST_CHECKED;
    if (!chosen) return &item;
    if (whole == nullptr) whole = &item;
  }
  if (whole != nullptr) return whole;
  const Item* found = nullptr;
  for (const Item& item : items) {
    if (item.name.size() > answer.size() && SameText(item.name.substr(0, answer.size()), answer)) {
      if (found != nullptr) return nullptr;
      found = &item;
    }
  }
  return found;
}

// The sheet's push buttons (OK, Cancel or Close, Apply, Help), by what they read.
std::vector<Item> SheetButtons(HWND sheet) {
  std::vector<Item> buttons;
  for (const HWND child : TheWindowSystem().Find(sheet)->children) {
    std::optional<Item> item = ItemOf(child);
    if (item && item->kind == Item::Kind::kButton) buttons.push_back(*item);
  }
  return buttons;
}

}  // namespace

SheetPresenter::SheetPresenter(platform::owl::Presenter& next,
                               platform::owl::terminal::Terminal& terminal)
    : next_(next), terminal_(terminal) {}

void SheetPresenter::WindowChanged(HWND window, platform::owl::WindowChange change) {
  if (change == platform::owl::WindowChange::kDestroyed) {
    introduced_.erase(window);
    tours_.erase(window);
  }
  next_.WindowChanged(window, change);
}

WaitResult SheetPresenter::WaitForInput(const InputWait& wait) {
  if (wait.box != nullptr || wait.modal == nullptr ||
      !IsSheet(TheWindowSystem().Find(wait.modal))) {
    return next_.WaitForInput(wait);
  }
  // What the user did may show only at the page's next tick (the Tone page polls its sliders):
  // that tick comes before the next question.
  if (settle_ && wait.deadline) {
    settle_ = false;
    const platform::Nanoseconds now = platform::TheClock().Now();
    if (*wait.deadline > now) platform::TheClock().Sleep(*wait.deadline - now);
    return WaitResult::kTimeout;
  }
  settle_ = false;
  return terminal_.Interactive() ? Prompt(wait.modal) : Tour(wait.modal);
}

void SheetPresenter::HelpShown(const platform::owl::HelpRequest& request) {
  if (request.topic != nullptr) {
    terminal_.Write("--- Help: " + AnsiToUtf8(request.topic->title) + " ---\n" +
                    AnsiToUtf8(request.topic->text) + "\n");
  }
  next_.HelpShown(request);
}

void SheetPresenter::ShowPage(HWND sheet) {
  WindowSystem& system = TheWindowSystem();
  const Window* record = system.Find(sheet);
  const HWND tabs = TabsOf(record);
  const std::vector<std::string> texts = TabTexts(tabs);
  if (introduced_.insert(sheet).second) {
    std::string header = "--- " + AnsiToUtf8(record->text) + " ---\npages:";
    for (std::size_t i = 0; i < texts.size(); ++i) {
      header += (i == 0 ? " " : ", ") + std::to_string(i + 1) + " " + texts[i];
    }
    terminal_.Write(header + "\n");
  }
  const auto shown = static_cast<int>(system.Send(tabs, TCM_GETCURSEL, 0, 0));
  const auto page = reinterpret_cast<HWND>(system.Send(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
  std::string text = "== " + std::to_string(shown + 1) + " " +
                     (shown >= 0 && shown < static_cast<int>(texts.size()) ? texts[shown] : "") +
                     " ==\n";
  text += RenderPage(ReadPage(page));
  std::string buttons;
  for (const Item& button : SheetButtons(sheet)) buttons += Render(button) + " ";
  terminal_.Write(text + Trimmed(buttons) + "\n");
}

WaitResult SheetPresenter::Tour(HWND sheet) {
  WindowSystem& system = TheWindowSystem();
  const HWND tabs = TabsOf(system.Find(sheet));
  const auto [entry, fresh] = tours_.try_emplace(sheet);
  TourState& tour = entry->second;
  // Cancelled already, and still there: nothing more will come.
  if (tour.cancelled) return WaitResult::kNoInput;
  ShowPage(sheet);
  if (fresh) {
    // The page on show first, then the others in their order.
    const auto count = static_cast<int>(system.Send(tabs, TCM_GETITEMCOUNT, 0, 0));
    const auto shown = static_cast<int>(system.Send(tabs, TCM_GETCURSEL, 0, 0));
    for (int i = 0; i < count; ++i) {
      if (i != shown) tour.remaining.push_back(i);
    }
  }
  if (!tour.remaining.empty()) {
    SelectTab(tabs, tour.remaining.front());
    tour.remaining.erase(tour.remaining.begin());
    return WaitResult::kInput;
  }
  tour.cancelled = true;
  terminal_.Write("(answered Cancel: no terminal)\n");
  Click(TheWindowSystem(), GetDlgItem(sheet, IDCANCEL));
  return WaitResult::kInput;
}

std::optional<std::string> SheetPresenter::Ask(const std::string& prompt) {
  terminal_.TakeInterrupts();
  terminal_.CatchInterrupts(1);
  terminal_.Write(prompt);
  std::optional<std::string> answer = terminal_.ReadLine();
  if (terminal_.TakeInterrupts() > 0) {
    answer.reset();
    terminal_.Write("\n");
  }
  terminal_.CatchInterrupts(0);
  if (answer) answer = Trimmed(*answer);
  return answer;
}

WaitResult SheetPresenter::Prompt(HWND sheet) {
  WindowSystem& system = TheWindowSystem();
  const HWND tabs = TabsOf(system.Find(sheet));
  ShowPage(sheet);
  const auto page = reinterpret_cast<HWND>(system.Send(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
  const std::vector<Item> fields = Actionable(ReadPage(page));
  const std::vector<Item> buttons = SheetButtons(sheet);
  const auto count = static_cast<int>(system.Send(tabs, TCM_GETITEMCOUNT, 0, 0));
  const auto cancel = [sheet] {
    Click(TheWindowSystem(), GetDlgItem(sheet, IDCANCEL));
    return WaitResult::kInput;
  };
  for (;;) {
    const std::optional<std::string> answer =
        Ask("a page (1-" + std::to_string(count) + "), a field or a button (OK): ");
    if (!answer) return cancel();
    if (answer->empty()) {
      Click(TheWindowSystem(), GetDlgItem(sheet, IDOK));
      return WaitResult::kInput;
    }
    int number = 0;
    const auto [end, ec] = std::from_chars(answer->data(), answer->data() + answer->size(), number);
    if (ec == std::errc() && end == answer->data() + answer->size()) {
      if (number < 1 || number > count) {
        terminal_.Write("(the pages are 1 to " + std::to_string(count) + ")\n");
        continue;
      }
      SelectTab(tabs, number - 1);
      return WaitResult::kInput;
    }
    const Item* item = Named(buttons, *answer);
    if (item == nullptr) item = Named(fields, *answer);
    if (item == nullptr) {
      terminal_.Write("(no page, field or button '" + *answer + "')\n");
      continue;
    }
    if (!item->enabled) {
      terminal_.Write("(" + item->name + " cannot be used now)\n");
      continue;
    }
    switch (item->kind) {
      case Item::Kind::kRadio:
      case Item::Kind::kCheck:
      case Item::Kind::kButton:
        Click(TheWindowSystem(), item->window);
        settle_ = true;
        return WaitResult::kInput;
      case Item::Kind::kEdit: {
        const std::optional<std::string> text = Ask(item->name + " [" + item->text + "]: ");
        if (!text) return cancel();
        if (text->empty()) continue;
        const std::optional<std::string> ansi = platform::win32::Utf8ToAnsi(*text);
        if (!ansi) {
          terminal_.Write("(that text has characters the field cannot take)\n");
          continue;
        }
        system.SetFocus(item->window);
        system.Post(item->window, EM_SETSEL, 0, -1);
        for (const char c : *ansi) {
          system.Post(item->window, WM_CHAR, static_cast<unsigned char>(c), 0);
        }
        settle_ = true;
        return WaitResult::kInput;
      }
      case Item::Kind::kSlider: {
        const auto low = static_cast<int>(system.Send(item->window, TBM_GETRANGEMIN, 0, 0));
        const auto high = static_cast<int>(system.Send(item->window, TBM_GETRANGEMAX, 0, 0));
        const auto now = static_cast<int>(system.Send(item->window, TBM_GETPOS, 0, 0));
        const std::optional<std::string> text =
            Ask(item->name + " [" + std::to_string(now) + "] (" + std::to_string(low) + ".." +
                std::to_string(high) + "): ");
        if (!text) return cancel();
        if (text->empty()) continue;
        int position = 0;
        const auto [stop, error] =
            std::from_chars(text->data(), text->data() + text->size(), position);
        if (error != std::errc() || stop != text->data() + text->size() || position < low ||
            position > high) {
          terminal_.Write("(a position from " + std::to_string(low) + " to " +
                          std::to_string(high) + ")\n");
          continue;
        }
        // As the arrow keys move it, a line at a time.
        const auto line =
            std::max(1, static_cast<int>(system.Send(item->window, TBM_GETLINESIZE, 0, 0)));
        system.SetFocus(item->window);
        for (int step = 0; step < std::abs(position - now) / line; ++step) {
          const UINT key = position > now ? VK_DOWN : VK_UP;
          system.Post(item->window, WM_KEYDOWN, key, 0);
          system.Post(item->window, WM_KEYUP, key, 0);
        }
        settle_ = true;
        return WaitResult::kInput;
      }
      case Item::Kind::kText:
      case Item::Kind::kReadOnly:
        break;
    }
  }
}

}  // namespace platform::owl::terminal
