// The station's --db and --station-name, shared by `kbupdate station` and
// the results verb: the options, the start of the database's sender with
// its refusals turned into messages and exit codes. The words the displays
// use for its state are the station's view (station/station_view.h).
#pragma once

#include <memory>
#include <string>

#include "station/unit_store.h"

namespace CLI {
class App;
}

// What --db takes, in the help: the connection string of the system's
// client, libpq on Linux, ODBC (psqlODBC) on Windows; and where the
// password goes instead.
#ifdef _WIN32
#define KB_CONNINFO_FORM                                                     \
  "an ODBC connection string,\n"                                             \
  "                   Driver={PostgreSQL Unicode};Server=HOST;Port=5432;\n"  \
  "                   Database=NAME;Uid=USER, or DSN=NAME; it needs PostgreSQL's\n" \
  "                   ODBC driver, psqlODBC"
#define KB_CONNINFO_PASSWORD \
  "the password belongs in the DSN or in %APPDATA%\\postgresql\\pgpass.conf"
#else
#define KB_CONNINFO_FORM                                                     \
  "a libpq connection\n"                                                     \
  "                   string or URI; the PG* environment variables and the\n" \
  "                   service file apply"
#define KB_CONNINFO_PASSWORD "the password belongs in ~/.pgpass"
#endif

namespace kbt::cli {

struct DatabaseOptions {
  std::string conninfo;  // empty: no database
  std::string station;   // empty: the log's own, or the host name
  bool rename = false;    // --rename-station (push)
};

// `required`: the results verb's --db, which it cannot go without.
void AddDatabaseOptions(CLI::App& command, DatabaseOptions& options, bool required);
UnitStoreOptions StoreOptions(const DatabaseOptions& options);
// The exit code of a refusal: 2 for a wrong command line or a build without
// a database, 4 for a server that refused (or could not be reached, where
// nothing can go on without it).
int RefusalExit(StoreRefusal refusal);

}  // namespace kbt::cli
