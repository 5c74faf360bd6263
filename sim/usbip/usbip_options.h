// kbsim-usbip's command line and control lines. A unit (one keyboard on one
// vhci port) takes the device options of every simulator program
// (sim/sim_frontend.h) and its own: --return-ms, --serial, --memory.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "sim/sim_frontend.h"

namespace kbt::sim::usbip {

struct UnitOptions : DeviceOptions {
  int port = 0;  // vhci port number, from 1
  // When set, replaces enumDelayMs for a restart: the keyboard aims to be
  // configured by the host again this long after it left, its own off-bus
  // time shortened by what the host's enumeration took at its previous
  // arrival (slow under software emulation).
  int returnMs = 0;
  std::string serial;      // the USB serial number string; empty: none
  std::string memoryPath;  // program memory at power-on (14336 bytes)
};

// The options that may be given per unit, on the command line and in a
// control pipe's "plug" line.
const OptionTable<UnitOptions>& UnitOptionTable();

// "1-8,16-23,40": the ports, in that order; false for anything else.
bool ParsePorts(const std::string& list, std::vector<int>& out);

// The options with %p in --serial, --trace, --dump and --memory replaced by
// the unit's port number.
UnitOptions ForPort(UnitOptions o);

struct CommandLine {
  bool quiet = false;
  std::string controlPath;
  std::vector<UnitOptions> units;  // in the order of their ports
  UnitOptions defaults;            // the unit options given before any port
};
// False when the words are no command line of the program (say kUsage).
bool ParseCommandLine(std::span<const std::string> args, CommandLine& out);

inline constexpr char kUsage[] =
    "usage: kbsim-usbip [UNIT OPTIONS] [--quiet] [--control FIFO] (--port N | --ports LIST) "
    "[UNIT OPTIONS] ...\n"
    "unit options: [--update-mode] [--enum-delay-ms N | --return-ms N] [--leave-ms N] "
    "[--unplug-at N --in-entry E] [--replug-ms N] [--stall-at N --stall-in-entry E] "
    "[--serial TEXT] [--memory FILE] [--trace FILE] [--dump FILE]\n"
    "%p in --serial, --trace, --dump and --memory stands for the port number\n";

// One line of the control pipe: "unplug N" or "plug N [UNIT OPTIONS]".
struct ControlLine {
  enum class Kind { None, Plug, Unplug };
  Kind kind = Kind::None;  // None: a blank line, or one that could not be read
  int port = 0;
  UnitOptions options;  // Plug: `defaults` with the line's options, port set
  std::string error;    // why the line could not be read; empty for a blank one
};
ControlLine ParseControlLine(const std::string& line, const UnitOptions& defaults);

}  // namespace kbt::sim::usbip
