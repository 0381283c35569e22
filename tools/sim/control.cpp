/*
 * Turns the operator's text into settings and simulator calls. ParseCommandLine reads the argument
 * list into a CommandLine and touches no simulator; RunControl takes one typed line and changes
 * the Simulator it is given only once the words have passed their checks. Both use the same
 * parsers for fault specs and counts, so a fault is spelled alike in either place. Nothing is kept
 * here between calls.
 */
#include "tools/sim/control.h"

#include <charconv>

namespace corvant::sim {
namespace {

// Runs of blanks give no empty word, so RunControl may call front() on the first one. The views
// point into the storage behind line and are good only while that lives.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (pos < line.size()) {
    const auto start = line.find_first_not_of(" \t\r\n", pos);
    if (start == std::string_view::npos) break;
    const auto end = line.find_first_of(" \t\r\n", start);
    words.push_back(line.substr(start, end == std::string_view::npos ? end : end - start));
    pos = end == std::string_view::npos ? line.size() : end;
  }
  return words;
}

// The whole text must be a decimal number: from_chars stops at the first odd character, and the
// end check then refuses "12x". A minus sign passes, so callers check the lower bound themselves;
// a leading blank, a plus sign or an overflowing number is refused.
std::optional<long> Integer(std::string_view text) {
  long v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// "1,3" -> {1, 3}: one to nine Global IDs, each 1..9, repeats allowed (two
// sets wired with the same ID).
std::optional<std::vector<std::uint8_t>> ParseIds(std::string_view text, std::string* error) {
  std::vector<std::uint8_t> ids;
  std::size_t pos = 0;
  // With "1," the second pass starts at the end of the text, where substr still gives an empty
  // word that Integer refuses. Stray commas are errors, not skipped.
  for (;;) {
    const auto comma = text.find(',', pos);
    const auto word = text.substr(pos, comma == std::string_view::npos ? comma : comma - pos);
    const auto v = Integer(word);
    if (!v || *v < 1 || *v > 9) {
      *error = "--ids: '" + std::string(word) + "' is not a Global ID 1..9";
      return std::nullopt;
    }
    ids.push_back(static_cast<std::uint8_t>(*v));
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  if (ids.size() > kMaxSets) {
    *error = "--ids: a chain holds at most 9 display sets";
    return std::nullopt;
  }
  return ids;
}

// "SPEC" or "SPEC@COUNT", as --fault takes it.
std::optional<PendingFault> ParseFaultArg(std::string_view text, std::string* error) {
  // Only the first @ splits: "nak@2@3" asks for a count of "2@3" and is refused.
  const auto at = text.find('@');
  const auto fault = ParseFault(text.substr(0, at), error);
  if (!fault) return std::nullopt;
  std::uint32_t count = 1;
  if (at != std::string_view::npos) {
    const auto c = ParseFaultCount(text.substr(at + 1), error);
    if (!c) return std::nullopt;
    count = *c;
  }
  return PendingFault{*fault, count};
}

}  // namespace

// The std::string around the first literal is what lets kFaultHelp, a plain pointer, be joined
// with +.
std::string Usage() {
  return std::string(
    "usage: corvant-sim [options]\n"
    "Plays display sets on a pseudo-terminal: the slave side is the serial port.\n"
    "\n"
    "Options:\n"
    "  --ids LIST        Global IDs of the sets on the chain, e.g. 1,3 (default 1);\n"
    "                    an ID given twice wires two sets with the same ID\n"
    "  --map FILE        write \"COM<n> <slave>\" into FILE (needs --com), taken out\n"
    "                    again on exit; run the programs with CORVANT_SERIAL_MAP=FILE\n"
    "  --com N           the port number of that line, 1 to 60\n"
    "  --replace         take COM<n> over when FILE already names it (another\n"
    "                    simulator's port, or one left by a killed one); without\n"
    "                    it such a name is refused\n"
    "  --baud RATE       pace the line at RATE bits/s, 10 bits a byte (default: unpaced)\n"
    "  --adapter-latency MS  hold reply bytes as a USB adapter (FTDI) does: until 62\n"
    "                    are waiting or MS ms (1 to 255) after the first waiting byte\n"
    "                    (default 0: no adapter)\n"
    "  --fault SPEC[@COUNT]  arm a fault for the first COUNT requests (next, a number\n"
    "                    or always; default next). Repeatable. SPEC is one of:\n") +
    kFaultHelp +
    "  --firmware TEXT   firmware version every set reports (default 1.05ABCDEF);\n"
    "                    --version TEXT says the same\n"
    "  --same-mac        every set reports the first set's MAC (a wiring fault)\n"
    "  --module ITEMS    a module we have not met: how it shapes its replies, items\n"
    "                    joined by commas (default plain).\n" +
    kModuleHelp +
    "  --seed N          seed of the module's random bytes (noise, nak-any-close):\n"
    "                    one seed, the same bytes every run (default 0)\n"
    "  --quiet           log no frames, only start and errors\n"
    "  --help            this text\n"
    "  --version         print the program's version and exit\n"
    "While running, standard input takes control commands; type help.\n";
}

// The faults heading must stay last, because RunControl's help appends kFaultHelp right after it.
const char* const kControlHelp =
    "  fault SPEC [next|N|always] [after K]\n"
    "                              arm a fault (several act together), once K answered\n"
    "                              requests have passed, e.g. fault nak next,\n"
    "                              fault silent 2, fault delay:700 next after 5\n"
    "  clear                       disarm every fault\n"
    "  status                      line, module, sets and armed faults\n"
    "  module [ITEMS]              the module's shape; with ITEMS, a new one from the\n"
    "                              next reply on (the words of --module), e.g.\n"
    "                              module ack-writes,power-plain\n"
    "  replug                      plug in again after a hang-up (new slave path)\n"
    "  quit                        stop and take the map line out\n"
    "faults:\n";

// Reads left to right: a repeated option replaces its earlier value, while each --fault adds to
// the list. The first refusal ends the parse. The reason is written without a null check, so error
// must point to a string.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args,
                                            std::string* error) {
  CommandLine cl;
  // The IDs, firmware text and MAC switch wait in locals until all arguments are read, since the
  // sets they shape are made after the loop. Their order on the command line therefore does not
  // matter.
  std::vector<std::uint8_t> ids = {1};
  std::optional<std::string> version;
  bool sameMac = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument, whatever it looks like, and moves i so that the loop does not read
    // it again as an option. The reference a stays on the option's own element, so messages can
    // still name it.
    const auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) {
        *error = a + " needs a value";
        return std::nullopt;
      }
      return args[++i];
    };
    if (a == "--help" || a == "-h") {
      // Parsing goes on, so a bad argument further along still fails the whole line.
      cl.help = true;
    } else if (a == "--quiet" || a == "-q") {
      cl.quiet = true;
    } else if (a == "--replace") {
      cl.replace = true;
    } else if (a == "--same-mac") {
      sameMac = true;
    } else if (a == "--ids") {
      const auto v = value();
      if (!v) return std::nullopt;
      const auto parsed = ParseIds(*v, error);
      if (!parsed) return std::nullopt;
      ids = *parsed;
    } else if (a == "--map") {
      const auto v = value();
      if (!v) return std::nullopt;
      // An empty mapFile means no --map in the checks after the loop, so an empty name must not
      // get that far.
      if (v->empty()) {
        *error = "--map needs a file name";
        return std::nullopt;
      }
      cl.mapFile = *v;
    } else if (a == "--com") {
      const auto v = value();
      if (!v) return std::nullopt;
      const auto n = Integer(*v);
      // The range starts at 1 because com 0 stands for an option not given.
      if (!n || *n < 1 || *n > 60) {
        *error = "--com: '" + *v + "' is not a port number 1..60";
        return std::nullopt;
      }
      cl.com = static_cast<int>(*n);
    } else if (a == "--baud") {
      const auto v = value();
      if (!v) return std::nullopt;
      const auto n = Integer(*v);
      if (!n || (*n != 0 && (*n < 50 || *n > 4000000))) {
        *error = "--baud: '" + *v + "' is not 0 or a rate 50..4000000";
        return std::nullopt;
      }
      cl.options.baud = static_cast<std::uint32_t>(*n);
    } else if (a == "--module") {
      const auto v = value();
      if (!v) return std::nullopt;
      const auto p = ParsePersonality(*v, error);
      if (!p) {
        *error = "--module: " + *error;
        return std::nullopt;
      }
      cl.options.module = *p;
    } else if (a == "--seed") {
      const auto v = value();
      if (!v) return std::nullopt;
      const auto n = Integer(*v);
      // Checked before the cast: -1 would otherwise wrap to 4294967295 and pass for a seed.
      if (!n || *n < 0 || *n > 0xFFFFFFFFL) {
        *error = "--seed: '" + *v + "' is not a number 0..4294967295";
        return std::nullopt;
      }
      cl.options.seed = static_cast<std::uint32_t>(*n);
    } else if (a == "--adapter-latency") {
      const auto v = value();
      if (!v) return std::nullopt;
      const auto n = Integer(*v);
      if (!n || *n < 0 || *n > 255) {
        *error = "--adapter-latency: '" + *v + "' is not 0 or a latency timer 1..255 ms";
        return std::nullopt;
      }
      cl.options.adapterLatencyMs = static_cast<std::uint32_t>(*n);
    } else if (a == "--fault") {
      const auto v = value();
      if (!v) return std::nullopt;
      const auto f = ParseFaultArg(*v, error);
      if (!f) {
        *error = "--fault: " + *error;
        return std::nullopt;
      }
      cl.faults.push_back(*f);
    } else if (a == "--version" &&
               (i + 1 >= args.size() || args[i + 1].rfind("-", 0) == 0)) {
      // Alone it asks for the program's version; with a value it is the
      // firmware option's older spelling.
      cl.version = true;
    } else if (a == "--firmware" || a == "--version") {
      // --version comes here only when the next argument does not start with a dash; --firmware
      // takes the next one whatever it is.
      const auto v = value();
      if (!v) return std::nullopt;
      if (v->size() > 254) {
        *error = a + ": at most 254 characters";
        return std::nullopt;
      }
      version = *v;
    } else {
      *error = "unknown option '" + a + "'";
      return std::nullopt;
    }
  }
  // True when just one of the two was given: --com 5 alone compares true with false and is
  // refused.
  if (cl.mapFile.empty() != (cl.com == 0)) {
    *error = "--map and --com go together";
    return std::nullopt;
  }
  if (cl.replace && cl.mapFile.empty()) {
    *error = "--replace needs --map and --com";
    return std::nullopt;
  }
  cl.options.sets = MakeChain(ids);
  for (auto& set : cl.options.sets) {
    if (version) set.version = *version;
    // The first set copies its own MAC onto itself, so front() still holds the right value when
    // the later sets copy it.
    if (sameMac) set.mac = cl.options.sets.front().mac;
  }
  return cl;
}

// Picks the command by its first word and, for those without arguments, by there being exactly one
// word: "clear now" ends up as an unknown command.
ControlResult RunControl(Simulator& sim, std::string_view line) {
  const auto words = Words(line);
  ControlResult r;
  // A blank line or one starting with # is ok and gives no text. The empty test must come first,
  // as words[0] needs a word.
  if (words.empty() || words[0].front() == '#') return r;
  const std::string_view cmd = words[0];
  const auto refuse = [&](std::string text) {
    r.ok = false;
    r.text = std::move(text) + "\n";
    return r;
  };
  if (cmd == "fault") {
    // "after K" at the end: let K answered requests pass first.
    std::uint32_t after = 0;
    auto args = words;
    // Four words are the least that can hold it: "fault nak after 5" is cut back to "fault nak".
    // In "fault nak after" the last word is read as the count instead, and refused.
    if (args.size() >= 4 && args[args.size() - 2] == "after") {
      const auto k = Integer(args.back());
      // Zero is allowed and acts as if the clause were absent; the reply then leaves it out.
      if (!k || *k < 0 || *k > 1000000) return refuse("after: give a count of requests");
      after = static_cast<std::uint32_t>(*k);
      args.resize(args.size() - 2);
    }
    if (args.size() < 2 || args.size() > 3)
      return refuse("usage: fault SPEC [next|N|always] [after K]; help lists the faults");
    std::string error;
    const auto fault = ParseFault(args[1], &error);
    if (!fault) return refuse(error);
    std::uint32_t count = 1;
    if (args.size() == 3) {
      const auto c = ParseFaultCount(args[2], &error);
      if (!c) return refuse(error);
      count = *c;
    }
    sim.Inject(*fault, count, after);
    // For example, "fault silent 2 after 5" answers "armed silent (next 2, after 5 requests)".
    r.text = "armed " + FaultText(*fault) + " (" + CountText(count) +
             (after ? ", after " + std::to_string(after) + " requests" : "") + ")\n";
  } else if (cmd == "clear" && words.size() == 1) {
    sim.Clear();
    r.text = "faults cleared\n";
  } else if (cmd == "status" && words.size() == 1) {
    r.text = sim.Status();
  } else if (cmd == "module") {
    // A blank after a comma makes further words, which would otherwise be dropped unread.
    if (words.size() > 2) return refuse("usage: module [ITEMS], the items joined by commas, no blanks");
    if (words.size() == 2) {
      std::string error;
      const auto p = ParsePersonality(words[1], &error);
      if (!p) return refuse(error);
      sim.SetModule(*p);
    }
    r.text = "module " + PersonalityText(sim.Module()) + "\n";
  } else if (cmd == "replug" && words.size() == 1) {
    // Replug is tried only on an unplugged line, and SlavePath is read after it because the path
    // is a new one.
    if (!sim.Unplugged()) return refuse("the line is plugged in");
    if (!sim.Replug()) return refuse("replug failed: " + sim.Error());
    r.text = "plugged in again on " + sim.SlavePath() + "\n";
  } else if ((cmd == "quit" || cmd == "exit") && words.size() == 1) {
    r.quit = true;
  } else if (cmd == "help" && words.size() == 1) {
    r.text = std::string(kControlHelp) + kFaultHelp;
  } else {
    // The line is cut to 80 bytes before it is quoted, so a long one cannot flood the reply.
    return refuse("unknown command '" + Printable(line.substr(0, 80)) + "'; try help");
  }
  return r;
}

}  // namespace corvant::sim
