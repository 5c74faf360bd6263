// SIGINT and SIGTERM for the Qt station window. A signal arrives on any
// thread at any moment, where nothing but async-signal-safe calls may run;
// the handler only writes the signal's number into a pipe, and a
// QSocketNotifier on its other end hands it to the window's thread, which
// closes the window as its close box does: the runs in progress are
// cancelled and recorded as FAIL "interrupted", then the program ends with
// 130 (SIGINT) or 143 (SIGTERM), as `kbupdate station` does.
#pragma once

#include <signal.h>

#include <functional>
#include <memory>

#include "station/station_host.h"

class QSocketNotifier;

namespace kbt {

class StationSignals {
 public:
  // From here on, SIGINT and SIGTERM call `onStop` on this thread (once).
  explicit StationSignals(std::function<void()> onStop);
  ~StationSignals();  // the previous handlers again
  StationSignals(const StationSignals&) = delete;
  StationSignals& operator=(const StationSignals&) = delete;

  // The signal that stopped the station, if one did.
  StationStop Stop() const { return stop_; }

 private:
  void Take();

  std::function<void()> onStop_;
  StationStop stop_ = StationStop::None;
  int pipe_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

}  // namespace kbt
