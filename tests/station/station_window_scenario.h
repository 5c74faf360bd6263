// Scenarios that both station windows (Qt, Win32) must pass, written once:
// the steps and what is expected of them. Each window's test program gives
// a driver that makes, pumps and closes its own window.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "station/station_runner.h"

namespace kbt::test {

class StationWindowDriver {
 public:
  virtual ~StationWindowDriver() = default;
  // The window's sink, for the runner the scenario builds over it.
  virtual StationSink* Sink() = 0;
  // Starts the runner on the window's own thread for it.
  virtual void Start(StationRunner& runner) = 0;
  // Called on the window's thread with every status it shows.
  virtual void OnShown(std::function<void(const StationStatus&)> shown) = 0;
  // Runs the window's events until `done` holds, at most `limit`; whether
  // it holds.
  virtual bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) = 0;
  // Shows `status` on the window's thread, as its sink would.
  virtual void Show(const StationStatus& status) = 0;
  // The database's line as the window shows it (UTF-8), empty where none
  // is shown.
  virtual std::string DatabaseLine() = 0;
  // Closes the window as its close box does.
  virtual void Close() = 0;
  virtual bool Closed() = 0;
};

// No line for a station without a database; with one, the database away
// with its server, since when, why and the rows waiting, then connected.
void ShowsTheDatabaseAwayWithItsRowsWaitingThenConnected(StationWindowDriver& window);

// Two keyboards in update mode, their runs in progress (each waits 2 s
// after its Begin command): closing the window then ends the runs at once,
// both recorded as FAIL "interrupted", and the window is gone.
void ClosingDuringRunsEndsThemAsInterrupted(StationWindowDriver& window);

}  // namespace kbt::test
