// kbsim-uhid's options: the device options of every simulator program
// (sim/sim_frontend.h) and its own, --phys and --quiet.
#pragma once

#include <string>

#include "sim/sim_frontend.h"

namespace kbt::sim {

struct UhidOptions : DeviceOptions {
  std::string phys = "kbsim-uhid";  // the prefix of the interfaces' HID_PHYS
  bool quiet = false;
};

inline OptionTable<UhidOptions> UhidOptionTable() {
  // HID_PHYS holds 64 bytes with its NUL; "/inputN" takes 7 of them.
  return DeviceOptionTable<UhidOptions>()
      .Text("--phys", &UhidOptions::phys, 56)
      .Flag("--quiet", &UhidOptions::quiet);
}

inline constexpr char kUhidUsage[] =
    "usage: kbsim-uhid [--enum-delay-ms N] [--unplug-at N --in-entry E] "
    "[--replug-ms N] [--leave-ms N] [--stall-at N --stall-in-entry E] [--update-mode] "
    "[--phys NAME] [--trace FILE] [--dump FILE] [--quiet]\n";

}  // namespace kbt::sim
