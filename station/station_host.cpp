/*
 * Puts the station together in steps the caller runs in order: CheckOptions, LoadFirmwareImage,
 * OpenRecords and MakeRunner, then after the run SendWaiting and Outcome. Each step that can
 * refuse stores its sentence through Refuse and returns a StationRefusal, which ExitCodeOf maps to
 * an exit code. OpenRecords needs the image that LoadFirmwareImage filled, because the log is
 * opened with the firmware's name and hash. MakeRunner uses the log, database sender and bus log
 * that OpenRecords set up. Lines for the operator go through the optional info and error
 * callbacks.
 */
#include "station/station_host.h"

#include <utility>

#include "image/firmware_image.h"
#include "platform/file.h"
#include "station/station_name.h"

namespace kbt {

// Several refusals share a code: log, bus-log and database problems that are not usage errors all
// give Output. The return after the switch covers a value outside the listed enumerators.
StationExitCode ExitCodeOf(StationRefusal refusal) {
  switch (refusal) {
    case StationRefusal::None:
      return StationExitCode::Ok;
    case StationRefusal::Usage:
    case StationRefusal::NoDatabase:
    case StationRefusal::DatabaseUsage:
      return StationExitCode::Usage;
    case StationRefusal::FirmwareUnreadable:
      return StationExitCode::Input;
    case StationRefusal::NoSignature:
      return StationExitCode::NoSignature;
    case StationRefusal::LogUnusable:
    case StationRefusal::DatabaseRefused:
    case StationRefusal::BusLogUnusable:
      return StationExitCode::Output;
    case StationRefusal::NoHid:
      return StationExitCode::NoHid;
  }
  return StationExitCode::Usage;
}

StationHost::StationHost(StationOptions options, StationHostOutput output)
    : options_(std::move(options)), output_(std::move(output)) {}

StationHost::~StationHost() = default;

// With no callback set, the line is dropped.
void StationHost::Info(const std::string& line) const {
  if (output_.info) output_.info(line);
}

void StationHost::Error(const std::string& line) const {
  if (output_.error) output_.error(line);
}

// Stores the sentence for Refusal() and passes the refusal on, so each failing step is a single
// return.
StationRefusal StationHost::Refuse(StationRefusal refusal, std::string sentence) {
  refusal_ = std::move(sentence);
  return refusal;
}

StationRefusal StationHost::CheckOptions() {
  // A non-null text from MissingDatabaseSupport is the reason, and it refuses only when --db is
  // set.
  if (const char* missing = MissingDatabaseSupport(); missing && !options_.db.empty())
    return Refuse(StationRefusal::NoDatabase, std::string("--db: ") + missing);
  return StationRefusal::None;
}

StationRefusal StationHost::LoadFirmwareImage(const std::wstring& path, const std::string& shown) {
  // Zeroed to kImageSize before loading, so LoadFirmware writes into a full-size buffer and any
  // byte it leaves alone is zero.
  image_.assign(kImageSize, 0);
  const FirmwareLoadResult loaded = LoadFirmware(path, image_.data());
  switch (loaded.status) {
    case FirmwareLoad::Loaded:
      break;
    case FirmwareLoad::NotOpened:
      return Refuse(StationRefusal::FirmwareUnreadable,
                    "cannot open " + shown + ": " + loaded.reason);
    case FirmwareLoad::NotRead:
      return Refuse(StationRefusal::FirmwareUnreadable,
                    "cannot read " + shown + ": " + loaded.reason);
    case FirmwareLoad::NoSignature:
      return Refuse(StationRefusal::NoSignature,
                    shown + " holds no firmware signature (Hex File Error!)");
  }
  // Set only after a successful load; the log records this name.
  firmwareName_ = platform::FileName(path);
  return StationRefusal::None;
}

StationRefusal StationHost::OpenRecords() {
  // The log is opened with the firmware's shown name and the SHA-256 of the loaded image, so
  // LoadFirmwareImage must have succeeded first.
  if (const HidResult r = ResultsLog::Open(options_.log, platform::PathForDisplay(firmwareName_),
                                           Sha256Hex(image_.data(), image_.size()), log_);
      !r)
    return Refuse(StationRefusal::LogUnusable, "results log: " + r.error);
  // The log keeps the name it is written under: the rows sent later carry
  // it too, from whichever machine they are sent.
  std::string station, why;
  // The name kept beside the log is compared with --station-name; a different name refuses the
  // start unless renaming was asked for.
  if (!ChooseStationName(options_.log, options_.stationName, options_.renameStation, HostName(),
                         station, why))
    return Refuse(StationRefusal::Usage, why);
  if (!options_.db.empty()) {
    UnitStoreOptions storeOptions;
    storeOptions.conninfo = options_.db;
    storeOptions.station = station;
    storeOptions.note = output_.error;
    std::string why;
    StoreRefusal refusal = StoreRefusal::None;
    // On failure, the store's refusal picks the type: a usage or no-support problem is a
    // command-line error (exit 2), and any other is DatabaseRefused (exit 4).
    store_ = StartUnitStore(storeOptions, options_.log, why, refusal);
    if (!store_) {
      const bool usage = refusal == StoreRefusal::Usage || refusal == StoreRefusal::NoSupport;
      return Refuse(usage ? StationRefusal::DatabaseUsage : StationRefusal::DatabaseRefused, why);
    }
    // An unreachable server is only reported: the start goes on and the rows stay in the log.
    if (const UnitStoreStatus s = store_->Status(); s.state == UnitStoreStatus::State::Away)
      Error("database " + s.server + " cannot be reached (" + s.reason +
            "); the station starts, the rows wait in " + options_.log);
    // From here on, MakeRunner records units through this RecordAndSend over the log and the
    // store, not through the bare log.
    sending_ = std::make_unique<RecordAndSend>(*log_, *store_);
  }
  if (!options_.busLog.empty()) {
    // Opened for appending, so lines from earlier runs are kept.
    busLog_.open(options_.busLog, std::ios::app);
    if (!busLog_)
      return Refuse(StationRefusal::BusLogUnusable, "--bus-log: cannot open " + options_.busLog);
  }
  // Kept once the start is sure: a refused start changes nothing beside the log.
  if (station != KeptStationName(options_.log) && !KeepStationName(options_.log, station, why))
    Error("results log: cannot keep the station name beside it (" + why +
          "); kbupdate results push needs --station-name " + station);
  return StationRefusal::None;
}

// Builds the runner and replaces any earlier one. It receives raw pointers to the image, store and
// recorder, which this host owns alongside the runner.
StationRunner& StationHost::MakeRunner(HidBackend& hid, DeviceEventSource* events,
                                       StationSink* sink) {
  StationRunnerOptions options;
  options.rules.ports = options_.ports;
  options.rules.count = options_.count;
  options.database = store_.get();
  if (busLog_.is_open())
    options.busLog = [this](const std::string& line) { busLog_ << line << std::endl; };
  UnitRecorder* recorder = sending_ ? static_cast<UnitRecorder*>(sending_.get()) : log_.get();
  runner_ = std::make_unique<StationRunner>(hid, events, image_.data(), counter_.Source(), recorder,
                                            sink, options);
  return *runner_;
}

void StationHost::SendWaiting() {
  if (!store_) return;
  if (const UnitStoreStatus s = store_->Status();
      s.waiting > 0 && s.state == UnitStoreStatus::State::Connected)
    Info("database: sending the " + std::to_string(s.waiting) + " rows waiting (at most 10 s)");
  // Finish gets up to 10 seconds whether or not rows wait. The message before it appears only when
  // the server is connected and rows are waiting.
  store_->Finish(std::chrono::seconds(10));
  // kbupdate's totals say what is left; a window is gone by now.
  if (const std::size_t left = store_->Status().waiting;
      left > 0 && options_.front == StationFront::Window)
    Info("database: " + std::to_string(left) + " rows still waiting in " + options_.log +
         "; they go with the next start with --db");
}

// A failed record comes first and, outside a window, gives Output even when the run was stopped.
// Then come the stop's codes, and a window otherwise gives Ok. For kbupdate, a failed unit or any
// row the database refused gives Failed.
StationExitCode StationHost::Outcome(StationStop stop) const {
  const bool window = options_.front == StationFront::Window;
  if (runner_ && runner_->RecordFailed()) {
    Error("a unit could not be written to " + options_.log + "; the station stopped");
    if (!window) return StationExitCode::Output;
  }
  if (stop == StationStop::Terminated) return StationExitCode::Terminated;
  if (stop == StationStop::Interrupted) return StationExitCode::Interrupted;
  if (window) return StationExitCode::Ok;
  // Rows the database refused stay in the log only: said, and not a clean run.
  const bool refused = store_ && store_->Status().refused > 0;
  return (runner_ && runner_->Status().failed > 0) || refused ? StationExitCode::Failed
                                                              : StationExitCode::Ok;
}

}  // namespace kbt
