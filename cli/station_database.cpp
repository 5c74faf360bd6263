/*
 * Adds the --db and --station-name options, each with a validator, turns the parsed values into
 * UnitStoreOptions, and maps a store refusal to an exit code.
 */
#include "cli/station_database.h"

#include <CLI/CLI.hpp>

#include "cli/verbs.h"

namespace kbt::cli {

void AddDatabaseOptions(CLI::App& command, DatabaseOptions& options, bool required) {
  CLI::Option* db = command.add_option("--db", options.conninfo);
  // A CLI11 validator accepts a value when it returns an empty string; any other string is the
  // message shown on rejection.
  db->check(CLI::Validator(
      [](std::string& v) { return v.empty() ? std::string("needs a connection string") : ""; },
      "CONNINFO"));
  // --db is mandatory only when the caller asks for it.
  if (required) db->required();
  // A name is printed in summaries and windows: a control character in it
  // (a line break, an escape sequence) would redraw whatever shows it.
  command.add_option("--station-name", options.station)
      ->check(CLI::Validator(
          [](std::string& v) {
            if (v.empty()) return std::string("needs a name");
            for (const char c : v)
              if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                return std::string("holds a control character");
            return std::string();
          },
          "NAME"));
}

UnitStoreOptions StoreOptions(const DatabaseOptions& options) {
  UnitStoreOptions out;
  out.conninfo = options.conninfo;
  // With no --station-name given, the host name is used instead.
  out.station = options.station.empty() ? HostName() : options.station;
  return out;
}

int RefusalExit(StoreRefusal refusal) {
  switch (refusal) {
    // Both of these are reported as a problem with the command line.
    case StoreRefusal::Usage:
    case StoreRefusal::NoSupport:
      return kExitUsage;
    case StoreRefusal::Unreachable:
    case StoreRefusal::Refused:
      return kExitOutput;
    // No refusal maps to kExitOk.
    case StoreRefusal::None:
      break;
  }
  return kExitOk;
}

}  // namespace kbt::cli
