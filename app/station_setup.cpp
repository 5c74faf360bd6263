// The station windows' shared start-up: command line, firmware, results log.
#include "app/station_setup.h"

#include <cstdio>
#include <cstdlib>

#include "image/hex_file_location.h"
#include "platform/file.h"

#ifndef KB_VERSION
#define KB_VERSION "unknown"
#endif

namespace kbt {
namespace {

// The help says only what this build can do: the Windows builds have no
// database, and refuse --db.
#ifdef _WIN32
constexpr bool kDatabase = false;
#else
// This flag decides only which parts of the help text are written here.
constexpr bool kDatabase = true;
#endif

std::string HelpText(const char* program, bool demo) {
  std::string text = "Usage: ";
  text += program;
  text += " [--log FILE] [--port LOCATION]... [--bus-log FILE]\n";
  // The second and later usage lines are indented by the width of "Usage: " plus the program name.
  // For "keyboard-update-station", that is 7 + 23 = 30 spaces, which puts their brackets under the
  // first line's options.
  const std::string indent(std::string("Usage: ").size() + std::string(program).size(), ' ');
  // The demo and database parts are added to the usage, the description and the option list alike,
  // so --places, --screenshots and --db appear only when `demo` or kDatabase allows them.
  if (demo) text += indent + " [--places N] [--screenshots DIR]\n";
  if (kDatabase) text += indent + " [--db CONNINFO [--station-name NAME [--rename-station]]]\n";
  text += indent + " [FILE.hex]\n";
  text +=
      "\n"
      "The production-line station in a window: every keyboard plugged in is\n"
      "updated with FILE.hex on its own, in parallel, once per unit, and every\n"
      "unit is recorded in the results log. One tile per place shows it: light\n"
      "grey waiting, yellow updating with its progress, green PASS, red FAIL\n"
      "with its reason, and UNPLUG once the finished unit can go; the next\n"
      "keyboard plugged in at an emptied place is the next unit. Above the tiles:\n"
      "the totals, the units per hour and the results log's path. Closing the\n"
      "window cancels the runs in progress; they are recorded as FAIL\n"
      "\"interrupted\".\n"
      "\n"
      "Without FILE.hex the window uses the last *.hex file in the folder that\n"
      "holds the program, as the update dialog does.\n"
      "\n"
      "A place is where one keyboard is plugged in: the USB port on Linux, the\n"
      "USB device's location on Windows (under Wine, which names none, each\n"
      "keyboard's own device instance path); see kbupdate help station.\n"
      "\n"
      "The results log is the CSV file that `kbupdate station` writes (see\n"
      "kbupdate help station): appended to, the header only into a new or empty\n"
      "file, each line on the disk before its unit is shown finished.\n";
  if (kDatabase)
    text +=
        "\n"
        "With --db each unit also goes, in the background, into the PostgreSQL\n"
        "table kbupdate_units, as with kbupdate station --db: the window shows the\n"
        "database connected, away since when, or refusing the station, with how\n"
        "many rows waiting in the log; they go once it is back. The password\n"
        "belongs in ~/.pgpass or the PGPASSWORD environment variable, never on the\n"
        "command line (one given there is warned of and blanked in the process's\n"
        "own command line).\n";
  if (demo)
    text +=
        "\n"
        "The demo runs over eight simulated keyboards at sim-1 to sim-8 (--places\n"
        "N: sim-1 to sim-N), swapped by a scripted operator that unplugs each unit\n"
        "shown done and plugs in the next one a moment later.\n";
  text +=
      "\n"
      "Options:\n"
      "  --log FILE         the results log (default kbupdate-results.csv in the\n"
      "                     current folder)\n"
      "  --port LOCATION    only the keyboards at this place (repeatable)\n"
      "  --bus-log FILE     append what the station saw to FILE: every device\n"
      "                     event, every listing, every change of a place's state\n";
  if (kDatabase)
    text +=
        "  --db CONNINFO      also into this database (a libpq connection string or\n"
        "                     URI; the PG* environment variables apply; the\n"
        "                     password belongs in ~/.pgpass)\n"
        "  --station-name NAME  the station column in the database (default: the\n"
        "                     name the log was written under, kept beside it in\n"
        "                     LOG.station; for a new log, the host name)\n"
        "  --rename-station   take --station-name for a log kept under another name\n";
  if (demo)
    text +=
        "  --places N         N simulated keyboards, 1 to 64 (default 8)\n"
        "  --screenshots DIR  save the window as DIR/station-{updating,done,mixed}.png\n"
        "                     (.bmp on Windows) while every unit at sim-6 fails,\n"
        "                     then end; with\n"
        "                     --places N other than 8, as DIR/station-N.png once\n"
        "                     every place is updating\n";
  text +=
      "  -h, --help         show this help and exit\n"
      "  -V, --version      show the version and exit\n"
      "\n"
      "The options are kbupdate station's; --count and --json are its alone (a\n"
      "window runs until it is closed and shows the station itself).\n"
      "\n"
      "Exit status:\n"
      "  0  the window was closed\n"
      "  2  wrong command line\n"
      "  3  the firmware file cannot be found or read\n"
      "  4  the results log cannot be opened, has another header or is in use by\n"
      "     another station, the bus log cannot be opened, or the database\n"
      "     refused the login or has a table it does not know\n"
      "  5  the firmware file holds no firmware signature\n"
      "  130, 143  (Linux) ended by SIGINT or SIGTERM, as by closing the window:\n"
      "     the runs in progress are recorded as FAIL \"interrupted\" first\n";
  return text;
}

// A message box's sentence begins with a capital.
std::string Sentence(std::string text) {
  // Only an ASCII lowercase first letter is changed. An empty text, or one that starts with a
  // capital, a digit or any other byte, comes back unchanged.
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

}  // namespace

StationWindowArguments ParseWindowArguments(const std::vector<std::string>& args, bool demo) {
  StationWindowArguments out;
  std::vector<StationFrontOption> own;
  // The demo's two options go to the shared parser as extra options that take a value. It collects
  // them into options.own as name and value pairs, which are checked below.
  if (demo) own = {{"--places", true}, {"--screenshots", true}};
  out.parsed = ParseStationArguments(args, StationFront::Window, own);
  // Any entry that is not --screenshots must be --places, the only other extra option; without
  // demo the list is empty.
  for (const auto& [name, value] : out.parsed.options.own) {
    if (name == "--screenshots") {
      out.screenshots = value;
      continue;
    }
    // strtol must use up the whole value, and the number must be from 1 to 64. "8x" fails on the
    // end test; "" and "0" fail as n < 1; "65" and an overflowing value fail as n > 64. "12" sets
    // places to 12.
    char* end = nullptr;
    const long n = std::strtol(value.c_str(), &end, 10);
    if (*end != '\0' || n < 1 || n > 64) {
      out.parsed.action = StationArguments::Action::Error;
      out.parsed.error = "--places takes a number from 1 to 64, not '" + value + "'";
      // The first bad --places ends the check at once. Among valid repeats, the last one wins.
      return out;
    }
    out.places = static_cast<int>(n);
  }
  return out;
}

// Help and version go to stdout with code 0 and an error to stderr with code 2. Run gets the
// default answer: code 0, no text, stdout.
StationAnswer AnswerWithoutWindow(const StationArguments& parsed, const char* program, bool demo) {
  switch (parsed.action) {
    case StationArguments::Action::Help:
      return {0, HelpText(program, demo), false};
    case StationArguments::Action::Version:
      return {0, std::string(program) + " " + KB_VERSION + "\n", false};
    case StationArguments::Action::Error:
      return {2, std::string(program) + ": " + parsed.error + " (see " + program + " --help)\n",
              true};
    case StationArguments::Action::Run:
      break;
  }
  return {};
}

int FinishStationWithoutWindow(const StationArguments& parsed, const char* program, bool demo) {
  const StationAnswer answer = AnswerWithoutWindow(parsed, program, demo);
  // For Run this prints an empty text and returns 0.
  std::fputs(answer.text.c_str(), answer.error ? stderr : stdout);
  return answer.code;
}

// The steps run in a fixed order and stop at the first refusal: the options, then finding and
// loading the firmware, then opening the records. A bad option is therefore reported before any
// file is read.
int OpenStationForWindow(StationHost& host, std::string& error) {
  auto refused = [&](StationRefusal r) {
    // The message is the host's own refusal text with a capital first letter, and the exit code is
    // derived from the kind of refusal.
    error = Sentence(host.Refusal());
    return ExitCodeValue(ExitCodeOf(r));
  };
  if (const StationRefusal r = host.CheckOptions(); r != StationRefusal::None) return refused(r);
  const std::string& hex = host.Options().hex;
  std::wstring hexPath = platform::PathFromArgument(hex.c_str());
  // An empty hex option means no file was given. The last .hex beside the program is searched for
  // instead, and finding none fails with the input exit code.
  if (hex.empty()) {
    const HexFileSearch search = FindHexFile();
    if (!search.found) {
      error = "No .hex file beside the program (" + platform::PathForDisplay(search.folder) + ").";
      return ExitCodeValue(StationExitCode::Input);
    }
    hexPath = search.path;
  }
  // The firmware path goes in twice: once as the file to read and once in its display form.
  if (const StationRefusal r = host.LoadFirmwareImage(hexPath, platform::PathForDisplay(hexPath));
      r != StationRefusal::None)
    return refused(r);
  if (const StationRefusal r = host.OpenRecords(); r != StationRefusal::None) return refused(r);
  // 0 tells the caller that the host is ready for MakeRunner.
  return 0;
}

}  // namespace kbt
