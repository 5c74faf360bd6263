#include "sim/usbip/usbip_options.h"

#include <sstream>

namespace kbt::sim::usbip {
namespace {

std::string WithPort(std::string text, int port) {
  for (std::size_t at; (at = text.find("%p")) != std::string::npos;)
    text.replace(at, 2, std::to_string(port));
  return text;
}

}  // namespace

const OptionTable<UnitOptions>& UnitOptionTable() {
  // A USB string descriptor holds 126 characters; a serial is ASCII.
  static const OptionTable<UnitOptions> table = DeviceOptionTable<UnitOptions>()
                                                    .Number("--return-ms", &UnitOptions::returnMs)
                                                    .Text("--serial", &UnitOptions::serial, 126)
                                                    .Text("--memory", &UnitOptions::memoryPath);
  return table;
}

bool ParsePorts(const std::string& list, std::vector<int>& out) {
  std::istringstream in(list);
  for (std::string part; std::getline(in, part, ',');) {
    const std::size_t dash = part.find('-');
    int first = 0, last = 0;
    if (dash == std::string::npos
            ? !ParseInt(part, first)
            : !ParseInt(part.substr(0, dash), first) || !ParseInt(part.substr(dash + 1), last))
      return false;
    if (dash == std::string::npos) last = first;
    if (first < 1 || last < first) return false;
    for (int p = first; p <= last; ++p) out.push_back(p);
  }
  return !out.empty();
}

UnitOptions ForPort(UnitOptions o) {
  o.serial = WithPort(o.serial, o.port);
  o.memoryPath = WithPort(o.memoryPath, o.port);
  o.tracePath = WithPort(o.tracePath, o.port);
  o.dumpPath = WithPort(o.dumpPath, o.port);
  return o;
}

bool ParseCommandLine(std::span<const std::string> args, CommandLine& out) {
  std::vector<std::size_t> group;  // the units the last --port or --ports added
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--quiet") {
      out.quiet = true;
      continue;
    }
    if (a == "--control" && i + 1 < args.size() && !args[i + 1].empty()) {
      out.controlPath = args[++i];
      continue;
    }
    if ((a == "--port" || a == "--ports") && i + 1 < args.size()) {
      std::vector<int> ports;
      const std::string& v = args[++i];
      int one = 0;
      if (a == "--port" ? !ParseInt(v, one) || one < 1 : !ParsePorts(v, ports)) return false;
      if (a == "--port") ports = {one};
      group.clear();
      for (const int p : ports) {
        group.push_back(out.units.size());
        out.units.push_back(out.defaults);
        out.units.back().port = p;
      }
      continue;
    }
    // Options before the first port are every unit's; after one, those of
    // the units it added.
    std::vector<UnitOptions*> targets;
    for (std::size_t u : group) targets.push_back(&out.units[u]);
    if (targets.empty()) targets.push_back(&out.defaults);
    if (!UnitOptionTable().Apply(args, i, targets)) return false;
  }
  return !out.units.empty() || !out.controlPath.empty();
}

ControlLine ParseControlLine(const std::string& line, const UnitOptions& defaults) {
  ControlLine c;
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  if (words.empty()) return c;
  if (words.size() < 2 || !ParseInt(words[1], c.port) ||
      (words[0] != "plug" && words[0] != "unplug")) {
    c.error = "cannot read '" + line + "'";
    return c;
  }
  if (words[0] == "unplug") {
    if (words.size() != 2) {
      c.error = "unplug takes a port";
      return c;
    }
    c.kind = ControlLine::Kind::Unplug;
    return c;
  }
  c.options = defaults;
  c.options.port = c.port;
  UnitOptions* const target[] = {&c.options};
  for (std::size_t i = 2; i < words.size(); ++i) {
    if (!UnitOptionTable().Apply(words, i, target)) {
      c.error = "bad option '" + words[i] + "' in '" + line + "'";
      return c;
    }
  }
  c.kind = ControlLine::Kind::Plug;
  return c;
}

}  // namespace kbt::sim::usbip
