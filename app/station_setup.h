// What the station windows (Qt on Linux, Win32 on Windows) and their demos
// share at start-up, before any window exists: the command line, through
// the station's own parser (station/station_options.h, as `kbupdate
// station` parses it), so that --help works without a display; the
// firmware file (the argument, or the .hex beside the program as the dialog
// finds it); and the station's host opened over them (station/station_host.h).
// The window itself is each system's (app/station_app.cpp,
// app/win32/station_startup.cpp).
#pragma once

#include <string>
#include <vector>

#include "station/station_host.h"
#include "station/station_options.h"

namespace kbt {

struct StationWindowArguments {
  StationArguments parsed;  // the station's options; the action
  std::string screenshots;  // the demo's --screenshots DIR
  int places = 8;           // the demo's --places N: simulated keyboards
};

// `args` without the program name; `demo` accepts --screenshots DIR and
// --places N.
StationWindowArguments ParseWindowArguments(const std::vector<std::string>& args, bool demo);

// For an action other than Run: the text to show (help, version, or the
// error) and the exit code (0, or 2 for a wrong command line).
struct StationAnswer {
  int code = 0;
  std::string text;
  bool error = false;  // stderr rather than stdout
};
StationAnswer AnswerWithoutWindow(const StationArguments& parsed, const char* program, bool demo);
// The same, printed; returns the exit code.
int FinishStationWithoutWindow(const StationArguments& parsed, const char* program, bool demo);

// The host's start for a window: the options it refuses, the firmware (the
// argument, or the .hex beside the program), the results log and the
// database. 0 when the host is ready for its runner; otherwise the exit
// code, with the sentence to show in `error`.
int OpenStationForWindow(StationHost& host, std::string& error);

}  // namespace kbt
