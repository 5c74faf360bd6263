// `kbupdate station FILE.hex`: the production-line station. Converts the
// file once, then updates every keyboard that is plugged in, each unit once,
// in parallel, and records each in the results log, until the count is
// reached or a signal stops it. The station is put together and run by its
// host (station/station_host.h), from the options that the station windows
// take as well (station/station_options.h); this file adds the HID layer or
// the simulated keyboards (cli/devices.h), the terminal's display, and hands
// stop requests (signals, the console's events: verb_station.h) to the
// runner. The same on every system.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/common_options.h"
#include "cli/console.h"
#include "cli/devices.h"
#include "cli/files.h"
#include "cli/station_display.h"
#include "cli/verb_station.h"
#include "cli/verbs.h"
#include "platform/file.h"
#include "sim/sim_hub.h"
#include "sim/sim_operator.h"
#include "station/station_host.h"
#include "station/station_options.h"

namespace kbt::cli {

// The help says what this build can do: a build without the database
// (KB_DATABASE=OFF, station/unit_store_none.cpp) refuses --db; the form of
// a connection string is the system's client's (cli/station_database.h).
#ifdef KB_NO_DATABASE
#define KB_WITH_DATABASE(text)
// In a build without the database, text given to KB_WITH_DATABASE disappears and text given to
// KB_WITHOUT_DATABASE stays. Because the help is one concatenation of adjacent literals, their
// arguments must be string literals.
#define KB_WITHOUT_DATABASE(text) text
#else
// The default build keeps the database paragraphs and drops the note that the log is all there is.
#define KB_WITH_DATABASE(text) text
#define KB_WITHOUT_DATABASE(text)
#endif

// Assembled at compile time from literals, the database macros and the shared KB_SIM_MEMORY_HELP
// and KB_SIM_FAULTS_HELP texts. The lines after a database paragraph therefore have to read well
// with it and without it.
const char kStationHelp[] =
    "usage: kbupdate station [OPTIONS] FILE.hex\n"
    "\n"
    "The production-line station: converts FILE.hex and checks its signature\n"
    "once, then updates every keyboard that is plugged in or arrives, each on\n"
    "its own and in parallel (a keyboard in normal operation is switched into\n"
    "update mode first), and records every unit in the results log. A unit is\n"
    "updated once: the keyboard that comes back at its place after the run\n"
    "(restarted into its new firmware, or still in update mode after a FAIL)\n"
    "is shown \"done, unplug\" and left alone; the next keyboard at that place\n"
    "after it has been empty is the next unit. After a PASS the keyboard\n"
    "restarts: it leaves the bus once and comes back once. Which keyboard is\n"
    "that unit back is told by the device events' own times (when the system\n"
    "reported the leaving and the arrival, not when the station got round to\n"
    "looking, so a busy machine does not matter) and by the USB serial number:\n"
    "where keyboards report one, the same serial back at the place is the unit\n"
    "however long its restart took (up to 30 s; away longer, it was taken away),\n"
    "and a different serial is a new unit at once. Without a serial, a keyboard\n"
    "back within 1.5 s of the leaving is the unit and a later one the next\n"
    "unit: swap units once the place says \"done, unplug\", or take longer.\n"
    "Runs until --count units are done, or until SIGINT or SIGTERM: then it\n"
    "takes no new keyboard, lets the runs in progress finish (at most 60 s),\n"
    "prints the totals and exits; a SIGINT (Ctrl+C) after the first SIGINT or\n"
    "SIGTERM cancels the runs in progress, which are recorded as FAIL\n"
    "\"interrupted\". On Windows Ctrl+C is SIGINT and Ctrl+Break SIGTERM;\n"
    "closing the console window cancels the runs in progress at once (Windows\n"
    "ends the program seconds later) and records them. It writes no DLog.txt.\n"
    "\n"
    "A place is where one keyboard is plugged in, as `kbupdate list` shows it:\n"
    "on Linux the USB port path (1-2.3), which stays the same when the keyboard\n"
    "restarts into update mode; on Windows the location of the USB device the\n"
    "keyboard's HID interfaces hang under (Port_#0002.Hub_#0001); where Windows\n"
    "names no USB parent (Wine), the keyboard's own device instance path, so\n"
    "that two keyboards never share a place (a keyboard that restarts into\n"
    "update mode then comes back as another place); sim-1, sim-2, ... for\n"
    "simulated keyboards.\n"
    "\n"
    "  --port LOCATION  only the keyboards at this place (repeatable)\n"
    "  --count N        stop after N finished units (PASS or FAIL)\n"
    "  --log FILE       the results log (default kbupdate-results.csv in the\n"
    "                   current folder), appended to; see below\n"
    KB_WITH_DATABASE(
        "  --db CONNINFO    also into this PostgreSQL database (" KB_CONNINFO_FORM "\n"
        "                   " KB_CONNINFO_PASSWORD ", never here); see Database below\n"
        "  --station-name NAME  the station column in the database (default: the\n"
        "                   name the log was written under, kept beside it in\n"
        "                   LOG.station; for a new log, the host name); a name\n"
        "                   other than the log's is refused without\n"
        "  --rename-station which writes the log under the new name from now on\n")
    "  --json           one JSON object per event on stdout (see below)\n"
    "  --bus-log FILE   append what the station saw to FILE: every device event\n"
    "                   with its time, every listing, every change of a place's\n"
    "                   state (why a unit was, or was not, taken)\n"
    "  -v, --verbose    also every step of every run (without a terminal)\n"
    "  --simulate       simulated keyboards instead of real ones\n"
    "  --sim-keyboards N  how many (default 1), at places sim-1 to sim-N\n"
    "  --sim-operator   a scripted operator: unplugs each unit shown done after\n"
    "                   a short pause and plugs a new one in a moment later;\n"
    "                   its units report serial numbers SIM-K-NNNN\n" KB_SIM_MEMORY_HELP
    "                     (every unit plugged in holds it)\n"
    "\n" KB_SIM_FAULTS_HELP
    "A fault with @K hits every unit plugged in at sim-K.\n"
    "\n"
    "On a terminal the display shows one line per place (waiting, updating\n"
    "with its bar and step, PASS with its time, FAIL with its reason, done,\n"
    "unplug) and the totals, redrawn in place; otherwise one line per event.\n"
    "\n"
    "Results log: CSV (RFC 4180) with the header\n"
    "  time,location,serial,result,duration_ms,firmware,image_sha256,counter,reason,unit_id\n"
    "time is ISO 8601 with the UTC offset; serial is empty where the keyboard\n"
    "reports none; result is PASS or FAIL; firmware is the file's name;\n"
    "image_sha256 is the SHA-256 of the converted 14336-byte image; counter is\n"
    "the value written to the information block (empty if the run did not get\n"
    "there); reason is empty on PASS. The header is written only into a new\n"
    "or empty file; a file that starts with another line is refused. Each line\n"
    "is on the disk (fsync; FlushFileBuffers on Windows) before its unit is\n"
    "shown finished; a unit whose line cannot be written is shown \"not\n"
    "recorded\", left out of the totals, and the station takes no more units.\n"
    "Lines end in CR LF on every system; a file with LF line ends is read and\n"
    "appended to as well. While a station runs, its log is locked: a second\n"
    "station on the same file is refused (exit 4). unit_id is the\n"
    "unit's id (a UUID); a log begun with the header without unit_id keeps its\n"
    "form, and its rows get ids derived from their content.\n"
    "\n"
    KB_WITHOUT_DATABASE(
        "This build keeps the results log only (it was built without the\n"
        "database); kbupdate results push of another build sends its rows.\n")
    KB_WITH_DATABASE(
    "Database (--db): each unit goes into the log first, then, in the\n"
    "background, into the table kbupdate_units (made with its schema version\n"
    "table kbupdate_schema where missing). The database never stops or slows a\n"
    "unit: while it is away the rows wait in the log and go in order once it is\n"
    "back, each exactly once, even after a kill or a restart (LOG.dbsent beside\n"
    "the log keeps how far the database confirmed it). A server that cannot be\n"
    "reached at start is said, and the station starts with the rows waiting; a\n"
    "refused login, a missing database, a table of another layout, a user\n"
    "without the right to insert into it or SSL settings the server cannot meet\n"
    "refuse the start (exit 4); a refusal that comes later is shown as such and\n"
    "the rows wait. At the end the station sends what waits for at most 10 s;\n"
    "what is left goes with the next start or with kbupdate results push.\n")
    "\n"
    "JSON lines (--json), each with \"type\":\n"
    "  slot      location, state (waiting, updating, finished, done, unplug),\n"
    "            unit, serial\n"
    "  progress  location, unit, step, steps (17), activity\n"
    "  unit      a finished unit: time, location, unit, serial, result,\n"
    "            duration_ms, counter (null if none), reason, recorded (false:\n"
    "            its log line could not be written; not counted), passed,\n"
    "            failed\n"
    "  done      location: the finished unit there can be unplugged\n"
    "  note      location, text: a failed step of a run, a log problem\n"
    "  stopping  text: why no new unit is taken\n"
    KB_WITH_DATABASE(
    "  database  state (connected, away, refused: the server answers but\n"
    "            refuses the station, its login or its right to insert), server,\n"
    "            since (away, refused: ISO 8601),\n"
    "            reason, waiting (rows not yet in the database), sent, refused\n"
    "            (rows whose data the server refused: in the log only)\n")
    "  totals    passed, failed, units, elapsed_s, units_per_hour, log"
    KB_WITH_DATABASE(";\n"
    "            with --db also database_waiting, database_sent and\n"
    "            database_refused")
    "\n"
    "\n"
    "exit codes: 0 every unit passed; 1 a unit failed"
    KB_WITH_DATABASE(", or the database refused\n"
    "              rows of the log (each is named; they stay in the log only)")
    ";\n"
    "            2 wrong or refused command line; 3 FILE.hex cannot be opened or read;\n"
    "            4 the results log cannot be opened, has another header, is in\n"
    "              use by another station, or a line could not be written (the\n"
    "              station then stops)"
    KB_WITH_DATABASE("; the database refused the login or has a\n"
    "              table it does not know")
    "\n"
    "            5 FILE.hex holds no firmware signature;\n"
    "            7 no HID access (no HID layer in this build, or it failed);\n"
    "            130 stopped by SIGINT (Ctrl+C), 143 by SIGTERM (Ctrl+Break)\n";

namespace {

// The station library's exit codes must equal this program's constants, so that what ExitCodeValue
// returns is what the help promises; the build fails when they drift apart.
static_assert(ExitCodeValue(StationExitCode::Usage) == kExitUsage &&
              ExitCodeValue(StationExitCode::Output) == kExitOutput &&
              ExitCodeValue(StationExitCode::NoHid) == kExitNoHid &&
              ExitCodeValue(StationExitCode::Terminated) == kExitTerminated);

// What only the command line has: simulated keyboards and their operator.
// The station's own options are parsed by ParseStationArguments.
struct SimulationOptions {
  // Device options as the other verbs take them; FinishDeviceOptions completes them before use.
  DeviceOptions device;
  // Allowed only with --simulate; CommandLineProblem refuses it otherwise.
  bool simOperator = false;
};

// Used for parse errors of the station's own options; the result is always exit 2.
int StationUsage(const std::string& text) {
  Error(text + " (see kbupdate station --help)");
  return kExitUsage;
}

// Empty, or the sentence (with its pointer to help) that refuses the
// command line: what the parser cannot see, the simulated keyboards and the
// files.
std::string CommandLineProblem(SimulationOptions& s, const StationOptions& o) {
  // d refers to s.device itself, so after FinishDeviceOptions the checks below see the completed
  // values, such as the keyboard count.
  const DeviceOptions& d = s.device;
  if (const std::string e = FinishDeviceOptions(s.device); !e.empty())
    return e + " (see kbupdate station --help)";
  if (s.simOperator && !d.simulate)
    return "--sim-operator needs --simulate (see kbupdate station --help)";
  // A simulated place that does not exist would be waited for forever.
  if (d.simulate)
    for (const std::string& p : o.ports) {
      bool simulated = false;
      // Compared with SimLocation(k) for each k from 1 to N; a port that matches none refuses the
      // start.
      for (unsigned k = 1; k <= d.simKeyboards; ++k)
        simulated = simulated || p == sim::SimLocation(static_cast<int>(k));
      if (!simulated)
        return Format("--port %s: the simulated keyboards are at sim-1 to sim-%u", p.c_str(),
                      d.simKeyboards) +
               " (see --sim-keyboards)";
    }
  // The firmware has to come from a named file; a standard stream refuses the start.
  if (IsStdStream(o.hex))
    return "the station reads FILE.hex from a named file, not from standard input";
  if (SameFile(o.hex, o.log))
    return "the results log " + o.log + " is the firmware file " + o.hex +
           "; appending there would destroy it";
  // An empty string means the command line is accepted.
  return {};
}

// The HID layer and its events, with what keeps a real keyboard from
// being opened said at once; null with the exit code said. The simulated
// keyboards plugged in at start are the units, unless the operator swaps in
// units of its own.
std::unique_ptr<Devices> OpenDevices(const DeviceOptions& options, int& exitCode) {
  std::string error;
  // Preset so that a failed Open reports no HID access unless Open sets another code, such as the
  // one for an unreadable flash file.
  exitCode = kExitNoHid;
  std::unique_ptr<Devices> devices = Devices::Open(options, error, exitCode);
  if (!devices) {
    Error(error);
    return nullptr;
  }
  // Only real keyboards are listed once at start: a HID layer that cannot list refuses the start
  // with exit 7. The access problems found are printed but do not stop the start.
  if (!devices->Simulated()) {
    std::vector<HidInterfaceInfo> present;
    if (const HidResult r = devices->Hid().Enumerate(present); !r) {
      Error(r.error);
      exitCode = kExitNoHid;
      return nullptr;
    }
    for (const std::string& p : AccessProblems(devices->Hid())) Error(p);
  }
  return devices;
}

// JSON wins. The redrawing display is used only when stdout is a terminal and preparing it for
// redraws succeeds; otherwise, as with output piped to a file, one line per event.
StationDisplay::Style DisplayStyle(bool json) {
  if (json) return StationDisplay::Style::Json;
  return IsTerminal(1) && PrepareTerminalRedraw() ? StationDisplay::Style::Terminal
                                                  : StationDisplay::Style::Lines;
}

// Only the two signal exit codes become a stop; any other value gives None.
StationStop StopOf(int exitCode) {
  return exitCode == kExitTerminated    ? StationStop::Terminated
         : exitCode == kExitInterrupted ? StationStop::Interrupted
                                        : StationStop::None;
}

// Each check runs before the steps with effects: command line (2), the host's options, then the
// firmware image, then devices (7), and last the records.
int RunStation(SimulationOptions& s, const StationOptions& o) {
  if (const std::string e = CommandLineProblem(s, o); !e.empty()) {
    Error(e);
    return kExitUsage;
  }
  // The host's information and error lines go to stdout and stderr through Info and Error.
  StationHost host(o, {[](const std::string& line) { Info(line); },
                       [](const std::string& line) { Error(line); }});
  // Prints the host's refusal text and returns the exit code mapped from the refusal.
  auto refused = [&host](StationRefusal r) {
    Error(host.Refusal());
    return ExitCodeValue(ExitCodeOf(r));
  };
  StationRefusal r = host.CheckOptions();
  // The firmware is loaded only when the options were accepted. It gets the path converted from
  // the argument and the argument as given.
  if (r == StationRefusal::None)
    r = host.LoadFirmwareImage(platform::PathFromArgument(o.hex.c_str()), o.hex);
  if (r != StationRefusal::None) return refused(r);
  int failure = kExitNoHid;
  const std::unique_ptr<Devices> devices = OpenDevices(s.device, failure);
  if (!devices) return failure;
  // Opened last: a start refused for another reason leaves no file behind.
  if (r = host.OpenRecords(); r != StationRefusal::None) return refused(r);

  StationDisplay display(DisplayStyle(o.json));
  std::unique_ptr<sim::SimOperator> op;
  // The operator works on the simulated hub. Its only cue is the display's Done event: when a
  // place's unit is shown done, the operator is told to swap that place's unit.
  if (s.simOperator) {
    op = std::make_unique<sim::SimOperator>(*devices->Hub(), sim::OperatorTiming{},
                                            devices->SimMemory());
    display.onEvent = [&op](const StationEvent& e) {
      if (e.kind == StationEvent::Kind::Done) op->UnitDone(e.location);
    };
  }
  // The runner belongs to the host and is returned by reference. It reads the HID layer and its
  // events and reports to the display.
  StationRunner& runner = host.MakeRunner(devices->Hid(), devices->Events(), &display);
  // The count is mentioned only when positive: --count 50 adds ", until 50 units are done".
  Info("station: " + o.hex + ", results in " + o.log +
       (o.count > 0 ? Format(", until %d units are done", o.count) : std::string()) +
       "; Ctrl+C stops");
  {
    // The block limits the stop scope to the run: signals and console events reach the runner only
    // while Run is in progress. The scope has ended by the time waiting rows are sent below.
    StationStopScope stops(runner);
    runner.Run();
  }
  // The totals are the station's: the database's last sending is not its time.
  StationStatus status = runner.Status();
  // Sends the rows still waiting, after the station's totals were taken. The database's status is
  // then re-read so that the totals show what was sent and what still waits.
  host.SendWaiting();
  if (const UnitStore* database = host.Database()) status.database = database->Status();
  display.Totals(status, o.log);
  // The exit code is read after the scope has ended. A stop by SIGINT or SIGTERM becomes 130 or
  // 143 through Outcome, which otherwise reports how the units went.
  return ExitCodeValue(host.Outcome(StopOf(StationStopScope::ExitCode())));
}

}  // namespace

// The simulation options live in a shared_ptr held by the returned run. command is captured by
// reference, so the CLI app must outlive that run.
VerbRun SetUpStation(CLI::App& command) {
  auto s = std::make_shared<SimulationOptions>();
  AddDeviceOptions(command, s->device, kSimulate | kSimMemory | kSimKeyboards | kSimFaults);
  command.add_flag("--sim-operator", s->simOperator);
  // The rest are the station's own options, parsed as the station windows
  // parse theirs.
  command.allow_extras();
  return [s, &command] {
    const StationArguments parsed =
        ParseStationArguments(command.remaining(), StationFront::Command);
    // Any action other than Run prints the parser's message and exits 2.
    if (parsed.action != StationArguments::Action::Run) return StationUsage(parsed.error);
    return RunStation(*s, parsed.options);
  };
}

}  // namespace kbt::cli
