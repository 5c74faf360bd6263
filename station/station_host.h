// The station put together from its options and run: the firmware loaded
// and checked once, the results log opened and locked, the database's
// sender beside it (--db), the bus log (--bus-log), the runner with the
// program's update counter over a front's HID layer and sink, the
// database's last sending at the end (at most 10 s), and the exit code.
// `kbupdate station` and the station windows are its callers: each brings
// its HID layer (or simulated keyboards), its sink (the terminal, the
// tiles) and its way of being stopped, and says what the host reports in
// its own place (stdout and stderr, a message box).
//
// Every refusal is typed (StationRefusal); the one table below turns them
// into exit codes, the same for every front.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/device_events.h"
#include "device/hid.h"
#include "device/update_counter.h"
#include "station/results_log.h"
#include "station/station_options.h"
#include "station/station_runner.h"
#include "station/unit_store.h"

namespace kbt {

enum class StationExitCode : int {
  Ok = 0,             // every unit passed (a window: closed)
  Failed = 1,         // a unit failed
  Usage = 2,          // wrong or refused command line
  Input = 3,          // the firmware file cannot be found, opened or read
  Output = 4,         // results log, bus log or database unusable; a unit not recorded
  NoSignature = 5,    // the firmware file holds no firmware signature
  NoHid = 7,          // no HID access
  Interrupted = 130,  // SIGINT, Ctrl+C
  Terminated = 143,   // SIGTERM, Ctrl+Break, the session ending
};

enum class StationRefusal {
  None,
  Usage,               // the options do not go together
  NoDatabase,          // --db in a build without a database client
  FirmwareUnreadable,  // cannot be found, opened or read
  NoSignature,         // converted, but holds no firmware signature
  LogUnusable,         // cannot be opened, another header, in use by another station
  DatabaseUsage,       // the connection string does not parse
  DatabaseRefused,     // the server refused the login, or has a table it does not know
  BusLogUnusable,      // --bus-log cannot be opened
  NoHid,               // no HID layer, or it failed
};

StationExitCode ExitCodeOf(StationRefusal refusal);
constexpr int ExitCodeValue(StationExitCode code) {
  return static_cast<int>(code);
}

// What stopped a run from outside.
enum class StationStop { None, Interrupted, Terminated };

// Where the host's lines go. `info`: what the operator follows (kbupdate's
// stdout); `error`: problems (stderr), also from the database's thread.
struct StationHostOutput {
  std::function<void(const std::string&)> info;
  std::function<void(const std::string&)> error;
};

class StationHost {
 public:
  StationHost(StationOptions options, StationHostOutput output);
  ~StationHost();
  StationHost(const StationHost&) = delete;
  StationHost& operator=(const StationHost&) = delete;

  const StationOptions& Options() const { return options_; }
  // The sentence of the last refusal (the program's name not in front).
  const std::string& Refusal() const { return refusal_; }

  // What can be refused before any file is read: --db where this build has
  // no database.
  StationRefusal CheckOptions();
  // The firmware at `path` (`shown`: how messages name it), converted and
  // checked once: any problem refuses the start before a keyboard is
  // touched.
  StationRefusal LoadFirmwareImage(const std::wstring& path, const std::string& shown);
  // The results log, opened and locked; then the database's sender, which
  // reads the log that is written; then the bus log. Last of the start, so
  // that a start refused for another reason leaves no file behind.
  StationRefusal OpenRecords();

  // The firmware file's name without its folder, as the log records it.
  const std::wstring& FirmwareName() const { return firmwareName_; }
  const std::vector<std::uint8_t>& Image() const { return image_; }
  const UnitStore* Database() const { return store_.get(); }

  // The runner over the front's HID layer, its events (null: the bus is
  // listed every half second) and its sink; built once, owned here.
  StationRunner& MakeRunner(HidBackend& hid, DeviceEventSource* events, StationSink* sink);

  // Once the runner has returned: what waits for the database goes now,
  // for at most 10 s; the rest stays in the log for the next start.
  void SendWaiting();
  // The exit code of the run that ended, stopped from outside by `stop`.
  // kbupdate: 4 when a unit could not be recorded, else the stop's code,
  // else 1 when a unit failed. A window: the stop's code, else 0.
  StationExitCode Outcome(StationStop stop) const;

 private:
  StationRefusal Refuse(StationRefusal refusal, std::string sentence);
  void Info(const std::string& line) const;
  void Error(const std::string& line) const;

  StationOptions options_;
  StationHostOutput output_;
  std::string refusal_;
  std::wstring firmwareName_;
  std::vector<std::uint8_t> image_;
  std::unique_ptr<ResultsLog> log_;
  std::unique_ptr<UnitStore> store_;
  std::unique_ptr<RecordAndSend> sending_;
  std::ofstream busLog_;
  UpdateCounter counter_;  // the program's: one station, one counter
  std::unique_ptr<StationRunner> runner_;
};

}  // namespace kbt
