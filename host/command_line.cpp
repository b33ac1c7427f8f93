#include "host/command_line.h"

#include <algorithm>
#include <charconv>

namespace host {
namespace {

struct Command {
  const char* name;
  int min_arguments;
  int max_arguments;  // -1: any number
  const char* usage;
};

constexpr const char kGeneral[] =
    "usage: zelto [--machine DIR] [--instant] COMMAND [ARGUMENTS]\n"
    "\n"
    "Drives the simulated player of a machine directory as a jukebox host does: through the\n"
    "player's COM server, which it loads from the machine's registry. Track numbers are the\n"
    "ones 'zelto list' shows, from 1.\n"
    "\n"
    "commands:\n"
    "  detect           the player: model, tracks, memory\n"
    "  list             the tracks: number, size on the player, name\n"
    "  send FILE...     downloads files as tracks (--at N, --album NAME)\n"
    "  delete TRACK...  deletes tracks, by number or by name\n"
    "  move FROM TO     moves a track to another place\n"
    "  erase            erases every track (asks first, unless --yes)\n"
    "  name             the player's model name\n"
    "  size FILE...     the room each file would take on the player\n"
    "  config           the player's options sheet: connection, tone, version\n"
    "  album [NAME]     the album name for the next downloads to a Pelorivane\n"
    "  version          the version record the server makes of this program\n"
    "  machine [KIND]   shows what the machine has attached, or attaches KIND\n"
    "\n"
    "options:\n"
    "  --machine DIR    the machine directory (default: $ZELTO_MACHINE_DIR, else\n"
    "                   $XDG_DATA_HOME/zelto/machine or ~/.local/share/zelto/machine); on first\n"
    "                   use it is made with a Kelvadro in its USB docking unit\n"
    "  --instant        the simulated players answer at once, not at their wire's speed\n"
    "                   (also ZELTO_INSTANT=1)\n"
    "  --help           this text; 'zelto COMMAND --help' for a command's\n"
    "\n"
    "During a transfer: c cancels the track, a cancels it and the files after it; Ctrl-C\n"
    "does the same in turn (once: the track, twice: all). Outside a transfer Ctrl-C ends\n"
    "zelto; nothing the player has taken is lost.\n"
    "\n"
    "exit codes:\n"
    "  0  done\n"
    "  1  the player or the server refused or failed an operation\n"
    "  2  the command line is wrong\n"
    "  3  a file is missing, unreadable, or cannot be named on the machine\n"
    "  4  no player: none attached, out of its dock, or not answering\n"
    "  5  cancelled: a track, the album name, or an erase\n"
    "  6  the machine directory or the server cannot be set up\n";

constexpr Command kCommands[] = {
    {"detect", 0, 0,
     "usage: zelto detect\n"
     "Detects the player and shows its model, its track count and its memory.\n"},
    {"list", 0, 0,
     "usage: zelto list\n"
     "Lists the player's tracks: number, bytes taken on the player, name (a Kelvadro keeps\n"
     "the file's name, a Pelorivane the title).\n"},
    {"send", 1, -1,
     "usage: zelto send [--at N] [--album NAME] FILE...\n"
     "Downloads each FILE as a track, showing its progress. New tracks go to the end, or\n"
     "with --at N the first becomes track N and the others follow it. --album NAME names the\n"
     "album on a Pelorivane (at most 43 characters); without it the Pelorivane asks, proposing\n"
     "the album of the first file's tag. A track cancelled with c (or Ctrl-C) is skipped; a\n"
     "(or a second Ctrl-C) also skips the files after it.\n"},
    {"delete", 1, -1,
     "usage: zelto delete TRACK...\n"
     "Deletes tracks. A TRACK is a number as 'zelto list' shows it, or a name: the first\n"
     "track whose name (the file name on a Kelvadro, the title on a Pelorivane) matches.\n"},
    {"move", 2, 2,
     "usage: zelto move FROM TO\n"
     "Takes track FROM out of the list and puts it at place TO.\n"},
    {"erase", 0, 0,
     "usage: zelto erase [--yes]\n"
     "Erases every track. Asks first; without a terminal it erases only with --yes.\n"},
    {"name", 0, 0,
     "usage: zelto name\n"
     "Shows the player's model name as the server reports it.\n"},
    {"size", 1, -1,
     "usage: zelto size FILE...\n"
     "Shows the bytes each FILE would take on the player, as the server computes them.\n"},
    {"config", 0, 0,
     "usage: zelto config\n"
     "Shows the options sheet of the player's server on the terminal, page by page: the tone\n"
     "of Kelvadro tracks, the connection (driver mode, parallel port) and the version\n"
     "information. Answer with a page's number, a field's name (a radio button or a check box\n"
     "is clicked, an edit or a slider asks for its value), or OK, Cancel, Apply or Help; an\n"
     "empty line is OK. Without a terminal the pages are shown and nothing is changed.\n"},
    {"album", 0, 1,
     "usage: zelto album [NAME | --clear]\n"
     "Names the album of the next tracks sent to a Pelorivane (at most 43 characters), as the\n"
     "host does instead of the album-name dialog; 'send --album' names it for one send.\n"
     "Without NAME shows the name kept; --clear forgets it, so the Pelorivane asks again.\n"},
    {"version", 0, 0,
     "usage: zelto version\n"
     "Shows the version record the player's server makes of the calling program: the\n"
     "program's file time and its version resource.\n"},
    {"machine", 0, 1,
     "usage: zelto machine [KIND]\n"
     "Shows the machine directory and what it has attached; with KIND attaches that instead:\n"
     "  usb-dock    a Kelvadro in its USB docking unit (the default machine)\n"
     "  pelorivane  a Pelorivane on USB\n"
     "  lpt-dock    a Kelvadro in its parallel-port docking unit on LPT1\n"
     "  empty-dock  the USB docking unit with its Kelvadro taken out\n"
     "  none        nothing\n"
     "Each attachment keeps its own player memory in the machine directory.\n"},
};

const Command* FindCommand(std::string_view name) {
  for (const Command& c : kCommands) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

std::optional<int> Number(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Invocation> ParseCommandLine(const std::vector<std::string>& args,
                                           std::string& error) {
  Invocation inv;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      if (inv.command.empty()) {
        if (FindCommand(arg) == nullptr) {
          error = "unknown command '" + arg + "'";
          return std::nullopt;
        }
        inv.command = arg;
      } else {
        inv.arguments.push_back(arg);
      }
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> value;
    if (const std::size_t eq = arg.find('='); eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const auto take_value = [&]() -> bool {
      if (value) return true;
      if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return false;
      }
      value = args[++i];
      return true;
    };
    if (name == "--help" || name == "-h") {
      inv.help = true;
    } else if (name == "--instant") {
      inv.instant = true;
    } else if (name == "--machine") {
      if (!take_value()) return std::nullopt;
      if (value->empty()) {
        error = "--machine needs a directory";
        return std::nullopt;
      }
      inv.machine = *value;
    } else if (name == "--at") {
      if (!take_value()) return std::nullopt;
      const std::optional<int> n = Number(*value);
      if (!n || *n < 1 || *n > 255) {
        error = "--at takes a track number from 1 to 255, not '" + *value + "'";
        return std::nullopt;
      }
      inv.at = *n;
    } else if (name == "--album") {
      if (!take_value()) return std::nullopt;
      inv.album = *value;
    } else if (name == "--yes" || name == "-y") {
      inv.yes = true;
    } else if (name == "--clear") {
      inv.clear = true;
    } else {
      error = "unknown option '" + arg + "'";
      return std::nullopt;
    }
  }
  if (inv.help) return inv;
  if (inv.command.empty()) {
    error = "no command given";
    return std::nullopt;
  }
  if ((inv.at || inv.album) && inv.command != "send") {
    error = std::string(inv.at ? "--at" : "--album") + " is an option of 'send' only";
    return std::nullopt;
  }
  if (inv.yes && inv.command != "erase") {
    error = "--yes is an option of 'erase' only";
    return std::nullopt;
  }
  if (inv.clear && (inv.command != "album" || !inv.arguments.empty())) {
    error = inv.command != "album" ? "--clear is an option of 'album' only"
                                   : "album takes a NAME or --clear, not both";
    return std::nullopt;
  }
  const Command& command = *FindCommand(inv.command);
  const int count = static_cast<int>(inv.arguments.size());
  if (count < command.min_arguments ||
      (command.max_arguments >= 0 && count > command.max_arguments)) {
    error = "wrong arguments for '" + inv.command + "'";
    return std::nullopt;
  }
  return inv;
}

std::string UsageText(std::string_view command) {
  const Command* found = FindCommand(command);
  return found != nullptr ? found->usage : kGeneral;
}

}  // namespace host
