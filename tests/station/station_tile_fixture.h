// A place as the station's runner reports it, with every field that a
// front end shows set (a unit with a serial, a step, a failure's reason, a
// run of 3.4 s), in the state and with the result a test asks for.
#pragma once

#include <optional>

#include "station/station_runner.h"

namespace kbt::test {

inline StationTile SampleTile(const char* location, SlotState state,
                              std::optional<bool> pass = {}) {
  StationTile t;
  t.slot.location = location;
  t.slot.state = state;
  t.slot.unit = 3;
  t.slot.serial = "SIM-2-0003";
  t.slot.pass = pass;
  t.slot.reason = "verify block 6 differs";
  t.slot.present = true;
  t.slot.startedAtMs = 1000;
  t.slot.endedAtMs = 4400;
  t.steps = 5;
  t.activity = "program block 3";
  return t;
}

}  // namespace kbt::test
