// kbsim-usbip's command line and control pipe lines: which unit gets which
// option, the port lists, and the lines it must refuse (with the text the
// guest's scenarios wait for).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "sim/usbip/usbip_options.h"

namespace kbt::sim::usbip {
namespace {

using Words = std::vector<std::string>;

// A unit's fields that differ from a fresh unit's, and its port.
std::string Describe(const UnitOptions& o) {
  // Describe builds its text against a default-constructed unit, so only fields that differ from
  // it appear after the port, which is always printed; a unit on port 1 with leaveMs 1000 and
  // nothing else changed gives "port 1 leave 1000".
  const UnitOptions d;
  std::ostringstream s;
  s << "port " << o.port;
  // A number equal to its default is left out, so a field set explicitly to the default value
  // reads the same as one never set.
  auto number = [&](const char* name, int v, int def) {
    if (v != def) s << " " << name << " " << v;
  };
  // Strings appear only when non-empty; an empty serial or path never shows.
  auto text = [&](const char* name, const std::string& v) {
    if (!v.empty()) s << " " << name << " " << v;
  };
  number("enum-delay", o.enumDelayMs, d.enumDelayMs);
  number("unplug-at", o.unplugAt, d.unplugAt);
  number("in-entry", o.inEntry, d.inEntry);
  number("replug", o.replugMs, d.replugMs);
  number("leave", o.leaveMs, d.leaveMs);
  number("stall-at", o.stallAt, d.stallAt);
  number("stall-in-entry", o.stallInEntry, d.stallInEntry);
  number("return", o.returnMs, d.returnMs);
  // The order is fixed (port, numbers, update-mode, then texts), and every expected string below
  // follows it, as in "port 2 leave 1000 return 9000 update-mode".
  if (o.updateMode) s << " update-mode";
  text("serial", o.serial);
  text("memory", o.memoryPath);
  text("trace", o.tracePath);
  text("dump", o.dumpPath);
  return s.str();
}

TEST(UsbipOptions, CommandLines) {
  // A 126-character serial is accepted, and the row with one more 'S' is refused, so this length
  // is the longest serial the parser takes.
  const std::string serial126(126, 'S');
  const struct {
    Words args;
    bool ok;
    std::vector<std::string> units;  // Describe() of each unit
    // Rows that leave out control and quiet expect an empty control path and quiet false.
    std::string control = "";
    bool quiet = false;
  } rows[] = {
      // As the guest's scenarios start it.
      {{"--control", "/tmp/kbt-kb.ctl", "--port", "1", "--serial", "HK0001", "--unplug-at", "13",
        "--in-entry", "2", "--trace", "kb.trace", "--dump", "kb.memory"},
       true,
       {"port 1 unplug-at 13 in-entry 2 serial HK0001 trace kb.trace dump kb.memory"},
       "/tmp/kbt-kb.ctl"},
      {{"--control", "/tmp/kbt-kb.ctl"}, true, {}, "/tmp/kbt-kb.ctl"},
      {{"--ports", "1-3,16", "--serial", "KB%p", "--dump", "kb%p.memory"},
       true,
       {"port 1 serial KB%p dump kb%p.memory", "port 2 serial KB%p dump kb%p.memory",
        "port 3 serial KB%p dump kb%p.memory", "port 16 serial KB%p dump kb%p.memory"}},
      // Before the first port: every unit's; after one: the units it added.
      {{"--leave-ms", "1000", "--port", "1", "--port", "2", "--update-mode", "--return-ms", "9000"},
       true,
       {"port 1 leave 1000", "port 2 leave 1000 return 9000 update-mode"}},
      {{"--port", "4", "--memory", "old.bin", "--quiet", "--stall-at", "5", "--stall-in-entry",
        "1"},
       true,
       {"port 4 stall-at 5 stall-in-entry 1 memory old.bin"},
       "",
       true},
      {{"--port", "1", "--serial", serial126}, true, {"port 1 serial " + serial126}},
      {{}, false, {}},  // no unit and no control pipe
      {{"--quiet"}, false, {}},
      {{"--port"}, false, {}},
      {{"--port", "0"}, false, {}},
      {{"--port", "1x"}, false, {}},
      {{"--ports", "3-1"}, false, {}},
      {{"--ports", "1,,2"}, false, {}},
      {{"--ports", ""}, false, {}},
      {{"--ports", "0-2"}, false, {}},
      {{"--control", "", "--port", "1"}, false, {}},
      {{"--port", "1", "--serial", serial126 + "S"}, false, {}},
      {{"--port", "1", "--serial", ""}, false, {}},
      {{"--port", "1", "--leave-ms"}, false, {}},
      {{"--port", "1", "--bogus"}, false, {}},
      // kbsim-uhid's own options are not kbsim-usbip's.
      {{"--port", "1", "--phys", "kbt-desk-1"}, false, {}},
  };
  for (const auto& row : rows) {
    std::string line;
    // The words joined by spaces name the row in each failure message.
    for (const auto& w : row.args) line += w + " ";
    CommandLine parsed;
    // ASSERT ends the test at the first row whose acceptance differs; refused rows check only this
    // return value.
    ASSERT_EQ(ParseCommandLine(row.args, parsed), row.ok) << line;
    if (!row.ok) continue;
    std::vector<std::string> units;
    // Units are compared in order, so a port list expands in the order it is written: "1-3,16"
    // gives ports 1, 2, 3 and 16.
    for (const UnitOptions& u : parsed.units) units.push_back(Describe(u));
    EXPECT_EQ(units, row.units) << line;
    EXPECT_EQ(parsed.controlPath, row.control) << line;
    EXPECT_EQ(parsed.quiet, row.quiet) << line;
  }
}

TEST(UsbipOptions, ControlLines) {
  // A plug line's unit starts from these defaults, so "leave 1000" and the dump path appear in
  // every Plug row even when the line names neither.
  UnitOptions defaults;
  defaults.leaveMs = 1000;
  defaults.dumpPath = "kb%p.memory";
  using Kind = ControlLine::Kind;
  const struct {
    const char* line;
    Kind kind;
    // For Unplug rows and blank lines the expected error is empty.
    std::string unit;  // Plug: Describe() of the unit; else the error
  } rows[] = {
      {"unplug 3", Kind::Unplug, ""},
      {"plug 2 --serial HK0003 --trace kb.trace", Kind::Plug,
       "port 2 leave 1000 serial HK0003 trace kb.trace dump kb%p.memory"},
      {"  plug 5  ", Kind::Plug, "port 5 leave 1000 dump kb%p.memory"},
      {"", Kind::None, ""},
      {"   ", Kind::None, ""},
      {"unplug", Kind::None, "cannot read 'unplug'"},
      {"unplug x", Kind::None, "cannot read 'unplug x'"},
      {"jump 3", Kind::None, "cannot read 'jump 3'"},
      {"unplug 3 4", Kind::None, "unplug takes a port"},
      {"plug 2 --serial", Kind::None, "bad option '--serial' in 'plug 2 --serial'"},
      {"plug 2 --leave-ms 5 --quiet", Kind::None,
       "bad option '--quiet' in 'plug 2 --leave-ms 5 --quiet'"},
  };
  for (const auto& row : rows) {
    const ControlLine c = ParseControlLine(row.line, defaults);
    EXPECT_EQ(c.kind, row.kind) << row.line;
    // Only a Plug result is described; any other kind is judged by its error text, which also
    // covers lines the parser refuses.
    EXPECT_EQ(c.kind == Kind::Plug ? Describe(c.options) : c.error, row.unit) << row.line;
    // The only Unplug row names port 3, so the port is checked against that number.
    if (c.kind == Kind::Unplug) {
      EXPECT_EQ(c.port, 3) << row.line;
    }
  }
}

TEST(UsbipOptions, PercentPStandsForThePortInFileNamesAndTheSerial) {
  UnitOptions o;
  // Each %p is replaced, including repeats ("t%p-%p.txt" becomes "t17-17.txt"), while a field
  // without one, such as "dump", is left as written.
  o.port = 17;
  o.serial = "KB%p";
  o.memoryPath = "m%p.bin";
  o.tracePath = "t%p-%p.txt";
  o.dumpPath = "dump";
  EXPECT_EQ(Describe(ForPort(o)), "port 17 serial KB17 memory m17.bin trace t17-17.txt dump dump");
}

}  // namespace
}  // namespace kbt::sim::usbip
