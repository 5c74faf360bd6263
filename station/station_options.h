// The station's options, parsed in one place for every front that runs a
// station: `kbupdate station` and the station windows (Qt, Win32) and their
// demos. Each front takes the options that make sense for it and refuses
// the others with a sentence that says why; a front's own options (the
// command line's simulated keyboards, the demos' --places) are handed back
// as given, in order, for the front to read.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kbt {

enum class StationFront {
  Command,  // kbupdate station: FILE.hex required; its help is kbupdate's
  Window,   // a station window: runs until it is closed; FILE.hex may be left out
};

struct StationOptions {
  StationFront front = StationFront::Command;
  std::string hex;  // FILE.hex as given; empty (a window): the .hex beside the program
  std::string log = "kbupdate-results.csv";
  std::string db;                  // --db CONNINFO; empty: the log only
  std::string stationName;         // --station-name; empty: the log's own, or the host name
  bool renameStation = false;      // --rename-station: a log kept under another name takes it
  std::vector<std::string> ports;  // --port LOCATION, repeatable; empty: every place
  int count = 0;                   // --count N; 0: until stopped
  bool json = false;
  std::string busLog;  // --bus-log FILE; empty: none
  // The front's own options as given, name and value (empty for a flag).
  std::vector<std::pair<std::string, std::string>> own;
};

// An option that one front adds to the station's: its name ("--places")
// and whether it takes a value.
struct StationFrontOption {
  std::string name;
  bool takesValue = false;
};

struct StationArguments {
  enum class Action { Run, Help, Version, Error };
  Action action = Action::Run;
  StationOptions options;
  std::string error;  // for Action::Error: the sentence, without the pointer to --help
};

// `args` without the program's name. A value follows its option or is
// joined to it with '='; "--" ends the options. A window answers -h/--help
// and -V/--version (kbupdate answers its own).
StationArguments ParseStationArguments(const std::vector<std::string>& args, StationFront front,
                                       const std::vector<StationFrontOption>& own = {});

}  // namespace kbt
