// The Update worker's parts: the end of a run, with its line in the result
// log (platform/dlog_file.h).
#pragma once

#include "device/hid.h"
#include "dialog/dialog_state.h"
#include "dialog/update_run.h"

namespace kbt {

// After a run that returned `result`: the log line, green or red while the
// device is shown ready, updateBusy cleared.
void FinishUpdate(DialogState& state, int result);

// The Update worker: the run, then FinishUpdate. Returns the run's result.
int UpdateWorker(DialogState& state, HidBackend& hid, RunNotes* notes = nullptr);

}  // namespace kbt
