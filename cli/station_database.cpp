#include "cli/station_database.h"

#include <CLI/CLI.hpp>

#include "cli/verbs.h"

namespace kbt::cli {

void AddDatabaseOptions(CLI::App& command, DatabaseOptions& options, bool required) {
  CLI::Option* db = command.add_option("--db", options.conninfo);
  db->check(CLI::Validator(
      [](std::string& v) { return v.empty() ? std::string("needs a connection string") : ""; },
      "CONNINFO"));
  if (required) db->required();
  command.add_option("--station-name", options.station)
      ->check(CLI::Validator(
          [](std::string& v) { return v.empty() ? std::string("needs a name") : ""; }, "NAME"));
}

UnitStoreOptions StoreOptions(const DatabaseOptions& options) {
  UnitStoreOptions out;
  out.conninfo = options.conninfo;
  out.station = options.station.empty() ? HostName() : options.station;
  return out;
}

int RefusalExit(StoreRefusal refusal) {
  switch (refusal) {
    case StoreRefusal::Usage:
    case StoreRefusal::NoSupport:
      return kExitUsage;
    case StoreRefusal::Unreachable:
    case StoreRefusal::Refused:
      return kExitOutput;
    case StoreRefusal::None:
      break;
  }
  return kExitOk;
}

}  // namespace kbt::cli
