/*
 * Parses a front's arguments into StationOptions, matching each one first against the station's
 * fixed table and then against the front's own list, and stops at the first problem with an Error
 * action and its sentence. A value is joined with '=' or is the next argument. A bare word, or
 * anything after "--", is the firmware file, and only one is allowed. A window answers help and
 * version at once and refuses the options the table marks for the command only. The command front
 * requires the file, and a front's own options are passed back untouched and in order.
 */
#include "station/station_options.h"

#include <cstdlib>

namespace kbt {
namespace {

// The upper bound for --count. The value is checked against it while still a long, before it is
// narrowed to int.
constexpr int kMostUnits = 1000000;

// The station's options, with what a window says of those it refuses.
struct Option {
  const char* name;
  bool takesValue;
  // Where set, this is the text that follows "NAME: " when a window refuses the option.
  const char* notInWindow;  // null: a window takes it
};

constexpr Option kOptions[] = {
    {"--log", true, nullptr},
    {"--db", true, nullptr},
    {"--station-name", true, nullptr},
    {"--rename-station", false, nullptr},
    {"--port", true, nullptr},
    {"--bus-log", true, nullptr},
    {"--count", true,
     "a window runs until it is closed (kbupdate station --count stops after N units)"},
    {"--json", false,
     "a window shows the station itself (kbupdate station --json writes JSON lines)"},
};

// Matches exact names only, so an abbreviation such as "--lo" finds nothing.
const Option* Find(const std::string& name) {
  for (const Option& o : kOptions)
    if (name == o.name) return &o;
  return nullptr;
}

// Searched only when the station's table lacks the name, so a front's own option with a station
// option's name never takes effect.
const StationFrontOption* FindOwn(const std::string& name,
                                  const std::vector<StationFrontOption>& own) {
  for (const StationFrontOption& o : own)
    if (name == o.name) return &o;
  return nullptr;
}

// Empty when taken, else the sentence.
std::string Take(StationOptions& out, const std::string& name, const std::string& value) {
  if (name == "--log") {
    out.log = value;
  } else if (name == "--db") {
    out.db = value;
  } else if (name == "--station-name") {
    // A name is printed in summaries and windows: a control character in it
    // (a line break, an escape sequence) would redraw whatever shows it.
    for (const char c : value)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
        return "--station-name holds a control character";
    out.stationName = value;
  } else if (name == "--port") {
    out.ports.push_back(value);
  } else if (name == "--bus-log") {
    out.busLog = value;
  } else if (name == "--count") {
    // strtol skips leading blanks and sets `end` at the first character it cannot use. "12x" stops
    // at 'x' and is refused; " 5" gives 5. An out-of-range number saturates to LONG_MAX and fails
    // the bound.
    char* end = nullptr;
    const long n = std::strtol(value.c_str(), &end, 10);
    if (*end != '\0' || n < 1 || n > kMostUnits)
      return "--count takes a number from 1 to " + std::to_string(kMostUnits) + ", not '" + value +
             "'";
    out.count = static_cast<int>(n);
  } else if (name == "--rename-station") {
    out.renameStation = true;
  } else if (name == "--json") {
    out.json = true;
  }
  // Every name in kOptions has a branch above; an empty result means the value was taken.
  return {};
}

StationArguments Refuse(std::string error) {
  StationArguments out;
  out.action = StationArguments::Action::Error;
  out.error = std::move(error);
  return out;
}

}  // namespace

StationArguments ParseStationArguments(const std::vector<std::string>& args, StationFront front,
                                       const std::vector<StationFrontOption>& own) {
  const bool window = front == StationFront::Window;
  StationArguments parsed;
  StationOptions& out = parsed.options;
  out.front = front;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Only the first "--" ends the options; any later "--" is taken as a file name.
    if (!optionsEnded && a == "--") {
      optionsEnded = true;
      continue;
    }
    // A lone "-" is shorter than two characters, so it becomes the file name.
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      if (!out.hex.empty()) return Refuse("one firmware file only ('" + a + "')");
      out.hex = a;
      continue;
    }
    // Answered as soon as it is seen: later arguments are never checked, though errors in earlier
    // ones have already returned.
    if (window && (a == "-h" || a == "--help")) {
      parsed.action = StationArguments::Action::Help;
      return parsed;
    }
    if (window && (a == "-V" || a == "--version")) {
      parsed.action = StationArguments::Action::Version;
      return parsed;
    }
    // The name ends at the first '=', so "--log=a=b" gives "--log" the value "a=b". Help and
    // version were compared against the whole argument, so "-h=x" is an unknown option.
    const std::size_t equals = a.find('=');
    const std::string name = a.substr(0, equals);
    const bool joined = equals != std::string::npos;
    const Option* option = Find(name);
    const StationFrontOption* ownOption = option ? nullptr : FindOwn(name, own);
    if (!option && !ownOption)
      return Refuse("unknown option '" + name +
                    "'; a file whose name begins with '-' goes after --");
    // A window refuses here, before any value is looked for.
    if (option && window && option->notInWindow) return Refuse(name + ": " + option->notInWindow);
    const bool takesValue = option ? option->takesValue : ownOption->takesValue;
    std::string value;
    if (takesValue) {
      if (joined) {
        value = a.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        // The next argument is taken even if it starts with '-': "--log --db" makes "--db" the log
        // path.
        value = args[++i];
      }
      // Covers "--log=", a valued option given last, and an empty next argument.
      if (value.empty()) return Refuse(name + " needs a value");
    } else if (joined) {
      return Refuse(name + " takes no value");
    }
    if (ownOption) {
      // Own options are stored without checks; a flag's value is empty.
      out.own.emplace_back(name, value);
    } else if (std::string e = Take(out, name, value); !e.empty()) {
      return Refuse(std::move(e));
    }
  }
  // A window may leave `hex` empty.
  if (!window && out.hex.empty()) return Refuse("FILE.hex is required");
  return parsed;
}

}  // namespace kbt
