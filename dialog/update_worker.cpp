#include "dialog/update_worker.h"

#include "device/session.h"
#include "platform/dlog_file.h"

namespace kbt {

void FinishUpdate(DialogState& state, int result) {
  const bool pass = result == kUpdateRunOk;
  (void)WriteResultLog(pass);
  // After a removal the Removal reset has painted the button grey already;
  // the outcome then shows in the log only.
  if (state.deviceReady.load()) state.sink->ShowRunResult(pass);
  state.updateBusy = false;
}

int UpdateWorker(DialogState& state, HidBackend& hid, RunNotes* notes) {
  const int result = UpdateRun(state, hid, notes);
  FinishUpdate(state, result);
  return result;
}

}  // namespace kbt
