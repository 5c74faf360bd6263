// `kbupdate results`: the shared record of the stations in PostgreSQL, from
// the outside. `push` sends the rows of a results log that the database
// lacks (a station that ran without --db, or rows left waiting); `summary`
// reads the table per station and firmware. The work is the station's
// database module (station/unit_store.h); this file parses and prints.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/common_options.h"
#include "cli/console.h"
#include "cli/json_lines.h"
#include "cli/station_database.h"
#include "cli/verbs.h"
#include "station/results_log.h"
#include "station/station_name.h"
#include "station/unit_store.h"

namespace kbt::cli {

// The verb's help; KB_CONNINFO_PASSWORD is spliced in by adjacent-literal concatenation, so it has
// to expand to a string literal. The exit codes listed are those that Push, Check and Summary
// return.
const char kResultsHelp[] =
    "usage: kbupdate results push --db CONNINFO [--station-name NAME [--rename-station]]\n"
    "                             LOG.csv\n"
    "       kbupdate results check --db CONNINFO [--station-name NAME] LOG.csv\n"
    "       kbupdate results summary --db CONNINFO [--since TIME] [--until TIME]\n"
    "                                [--json]\n"
    "\n"
    "The stations' shared record: the PostgreSQL table kbupdate_units that\n"
    "`kbupdate station --db` and the station window's --db fill.\n"
    "\n"
    "push     sends every row of the results log LOG.csv that the database\n"
    "         lacks, each exactly once (a row it has already is left as it is),\n"
    "         and makes the table where it is missing. For a station that ran\n"
    "         without --db, or rows left waiting when a station ended.\n"
    "         --station-name NAME  the station column (default: the name the\n"
    "                              station wrote the log under, kept beside\n"
    "                              it in LOG.csv.station; for a log without\n"
    "                              one, this host's name, and a name given\n"
    "                              is kept there)\n"
    "         --rename-station     send the rows under --station-name even\n"
    "                              where the log was written under another\n"
    "                              name (refused without it)\n"
    "         Rows of a log without the unit_id column get ids derived from\n"
    "         their content, the same every time: a second push adds nothing.\n"
    "check    every row of LOG.csv against the table, which it only reads:\n"
    "         each row missing there, or there with other values (the\n"
    "         columns named), by its line; exit 1 where any is. The station\n"
    "         column is compared with the name the log was written under\n"
    "         (or --station-name).\n"
    "summary  per station and firmware (its file name and its image: two\n"
    "         builds of one name are two lines, the image told by the start\n"
    "         of its SHA-256): units, passed, failed, yield, units per hour\n"
    "         (from the start of the first unit to the end of the last) and\n"
    "         the first and last unit's time.\n"
    "         --since TIME  only units that ended at TIME or later: any time\n"
    "                       PostgreSQL reads (2026-12-10, \"2026-12-10 06:00\",\n"
    "                       today, yesterday), in the local time zone (TZ)\n"
    "         --until TIME  only units that ended before TIME, read alike\n"
    "         --json        one JSON object per station and firmware: station,\n"
    "                       firmware, image_sha256, units, passed, failed,\n"
    "                       yield (0 to 1), units_per_hour, first, last\n"
    "                       (ISO 8601)\n"
    "\n"
    "CONNINFO is the connection string that kbupdate station's --db takes\n"
    "(kbupdate help station). Keep the password out of it: " KB_CONNINFO_PASSWORD ".\n"
    "\n"
    "exit codes: 0 done; 1 push: some rows of the log are not units, were\n"
    "            refused by the database (a date that does not exist), or\n"
    "            differ from the database's rows of the same unit_id; the\n"
    "            others were sent, and each of these is named with its line;\n"
    "            2 wrong command line (a connection\n"
    "            string, --since or --until that does not parse); 3 LOG.csv cannot be\n"
    "            read or is not a results log; 4 the database cannot be\n"
    "            reached, refused the login, or has a table it does not know\n";

namespace {

// One struct serves all three subcommands: log is set only by push and check, and since and until
// only by summary.
struct ResultsOptions {
  DatabaseOptions database;
  std::string log;
  std::string since;
  std::string until;
  bool json = false;
};

// The store's options for the log's rows: the station the log was written
// under (or the one named, where that is allowed); notes go to stderr.
bool LogStore(const ResultsOptions& o, UnitStoreOptions& store) {
  // The store starts from the database options. The station name is then chosen from the name kept
  // beside the log, --station-name, --rename-station and this host's name. A refusal is printed
  // here and turned into exit 2 by the caller.
  store = StoreOptions(o.database);
  std::string refused;
  if (!ChooseStationName(o.log, o.database.station, o.database.rename, HostName(), store.station,
                         refused)) {
    Error(refused);
    return false;
  }
  // The store's notes go to stderr, so stdout carries only the one result line.
  store.note = [](const std::string& line) { Error(line); };
  return true;
}

int Push(const ResultsOptions& o) {
  UnitStoreOptions store;
  if (!LogStore(o, store)) return kExitUsage;
  // Progress is drawn only when stderr is a terminal: each "\r" rewrites the same line, which
  // would only clutter a file or pipe.
  const bool terminal = IsTerminal(2);
  PushCounts counts;
  StoreRefusal refusal = StoreRefusal::None;
  const std::string why = PushLog(store, o.log, counts, refusal, [&](std::size_t done) {
    if (terminal) std::fprintf(stderr, "\rkbupdate results: %zu rows sent or there", done);
  });
  // Ends the rewritten progress line so later messages start on their own line; when no row was
  // sent or found, nothing is added.
  if (terminal && counts.sent + counts.already > 0) std::fputc('\n', stderr);
  if (!why.empty()) {
    Error(why);
    // A log that is not one is the input's fault.
    return refusal == StoreRefusal::Usage && why.rfind(o.log, 0) == 0 ? kExitInput
                                                                      : RefusalExit(refusal);
  }
  // Counts are appended only when non-zero: 2 refused rows add ", 2 refused by the database".
  std::string more;
  if (counts.refused > 0) more += Format(", %zu refused by the database", counts.refused);
  if (counts.differing > 0)
    more += Format(", %zu differing from the database's rows", counts.differing);
  // A log that kept no name (written by an earlier kbupdate) keeps the one
  // its rows went under, for the next push and check.
  if (!o.database.station.empty() && KeptStationName(o.log).empty()) {
    std::string error;
    if (!KeepStationName(o.log, store.station, error))
      Error("cannot keep the station name beside " + o.log + ": " + error);
  }
  std::printf("%s: %zu rows sent, %zu in the database already, %zu not sendable%s (station %s)\n",
              o.log.c_str(), counts.sent, counts.already, counts.unreadable, more.c_str(),
              store.station.c_str());
  // Any row not sendable, refused or differing gives exit 1, even though the other rows were sent.
  return counts.unreadable + counts.refused + counts.differing > 0 ? kExitFailed : kExitOk;
}

// A name from the table as a terminal may show it: control characters (a
// line break, an escape sequence another writer put there; C1 controls
// too, which some terminals obey in UTF-8) as \xHH.
std::string Printable(const std::string& text) {
  // Escapes bytes below 0x20 and 0x7F, e.g. ESC becomes "\x1B". In UTF-8 the C1 controls are the
  // two bytes C2 80 to C2 9F, so C2 85 becomes "\xC2\x85", with ++i consuming the second byte. A
  // C2 at the very end, or one followed by anything else, is copied unchanged, like every other
  // byte.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c1) {
      out += Format("\\xC2\\x%02X", static_cast<unsigned char>(text[++i]));
    } else if (byte < 0x20 || byte == 0x7F) {
      out += Format("\\x%02X", byte);
    } else {
      out += text[i];
    }
  }
  return out;
}

// Chooses the station and maps refusals as Push does, but only reads the table. Exit 1 when any
// row is missing, differing or not a unit.
int Check(const ResultsOptions& o) {
  UnitStoreOptions store;
  if (!LogStore(o, store)) return kExitUsage;
  CheckCounts counts;
  StoreRefusal refusal = StoreRefusal::None;
  if (const std::string why = CheckLog(store, o.log, counts, refusal); !why.empty()) {
    Error(why);
    return refusal == StoreRefusal::Usage && why.rfind(o.log, 0) == 0 ? kExitInput
                                                                      : RefusalExit(refusal);
  }
  std::printf(
      "%s: %zu rows in the database as logged, %zu missing, %zu differing, %zu not units "
      "(station %s)\n",
      o.log.c_str(), counts.same, counts.missing, counts.differing, counts.unreadable,
      store.station.c_str());
  return counts.missing + counts.differing + counts.unreadable > 0 ? kExitFailed : kExitOk;
}

// Needs no log, so no station name is chosen; only the connection string and the two time bounds
// go to Summarize, which also maps its refusals.
int Summary(const ResultsOptions& o) {
  std::vector<SummaryRow> rows;
  StoreRefusal refusal = StoreRefusal::None;
  if (const std::string why = Summarize(o.database.conninfo, o.since, o.until, rows, refusal);
      !why.empty()) {
    Error(why);
    return RefusalExit(refusal);
  }
  // A row with zero units yields 0 instead of dividing by zero; 47 passed of 50 gives 0.94.
  auto yield = [](const SummaryRow& r) {
    return r.units > 0 ? static_cast<double>(r.passed) / static_cast<double>(r.units) : 0.0;
  };
  // The JSON lines take the names as they came from the table; only the text table below passes
  // them through Printable.
  if (o.json) {
    for (const SummaryRow& r : rows)
      PrintJsonLine({{"station", r.station},
                     {"firmware", r.firmware},
                     {"image_sha256", r.imageSha256},
                     {"units", r.units},
                     {"passed", r.passed},
                     {"failed", r.failed},
                     {"yield", std::round(yield(r) * 10000) / 10000},
                     {"units_per_hour", std::round(r.unitsPerHour * 10) / 10},
                     {"first", IsoTime(r.first)},
                     {"last", IsoTime(r.last)}});
    return kExitOk;
  }
  // Escaped before the widths are measured, so a name with control bytes is measured at its
  // escaped length.
  for (SummaryRow& r : rows) {
    r.station = Printable(r.station);
    r.firmware = Printable(r.firmware);
  }
  if (rows.empty()) {
    // Each temporary string lives until the end of the printf, so its c_str stays valid there;
    // --since today prints "no units since today".
    std::printf("no units%s%s\n", o.since.empty() ? "" : (" since " + o.since).c_str(),
                o.until.empty() ? "" : (" until " + o.until).c_str());
    return kExitOk;
  }
  // The minimum widths are the lengths of the "station" and "firmware" headers.
  std::size_t stationWidth = 7, firmwareWidth = 8;
  for (const SummaryRow& r : rows) {
    stationWidth = std::max(stationWidth, r.station.size());
    firmwareWidth = std::max(firmwareWidth, r.firmware.size());
  }
  const int sw = static_cast<int>(stationWidth), fw = static_cast<int>(firmwareWidth);
  std::printf("%-*s  %-*s  %-12s  %6s  %6s  %6s  %7s  %8s  %-25s  %s\n", sw, "station", fw,
              "firmware", "image", "units", "passed", "failed", "yield", "units/h", "first",
              "last");
  // The image column is the first 12 characters of the stored SHA-256, also escaped since it comes
  // from the table. Yield is printed as a percentage, 0.94 as "94.0%". The casts to long long
  // match %lld whatever the counts' types.
  for (const SummaryRow& r : rows)
    std::printf("%-*s  %-*s  %-12s  %6lld  %6lld  %6lld  %6.1f%%  %8.1f  %-25s  %s\n", sw,
                r.station.c_str(), fw, r.firmware.c_str(),
                Printable(r.imageSha256.substr(0, 12)).c_str(), static_cast<long long>(r.units),
                static_cast<long long>(r.passed), static_cast<long long>(r.failed),
                yield(r) * 100.0, r.unitsPerHour, IsoTime(r.first).c_str(),
                IsoTime(r.last).c_str());
  return kExitOk;
}

}  // namespace

VerbRun SetUpResults(CLI::App& command) {
  auto o = std::make_shared<ResultsOptions>();
  auto pick = std::make_shared<std::string>();
  // Exactly one subcommand must be given. fallthrough lets an option the subcommand does not know
  // be tried on this command.
  command.require_subcommand(1);
  command.fallthrough();
  CLI::App* push = command.add_subcommand("push");
  AddDatabaseOptions(*push, o->database, true);
  push->add_flag("--rename-station", o->database.rename);
  push->add_option("LOG.csv", o->log)->required();
  // Each subcommand's callback records which one ran; the returned run dispatches on that, and
  // anything other than push or check goes to Summary.
  push->callback([pick] { *pick = "push"; });
  CLI::App* check = command.add_subcommand("check");
  AddDatabaseOptions(*check, o->database, true);
  check->add_flag("--rename-station", o->database.rename);
  check->add_option("LOG.csv", o->log)->required();
  check->callback([pick] { *pick = "check"; });
  CLI::App* summary = command.add_subcommand("summary");
  summary->add_option("--db", o->database.conninfo)->required();
  // --since and --until share one validator that refuses only an empty value; an empty message
  // accepts the value. Parsing the time itself is left to the database in Summarize.
  for (auto [name, bound] : {std::pair{"--since", &o->since}, std::pair{"--until", &o->until}})
    summary->add_option(name, *bound)
        ->check(CLI::Validator(
            [](std::string& v) { return v.empty() ? std::string("needs a time") : ""; }, "TIME"));
  AddJsonOption(*summary, o->json);
  summary->callback([pick] { *pick = "summary"; });
  // Both shared_ptrs are captured by value, so the options and the choice live until the run.
  return [o, pick] {
    return *pick == "push" ? Push(*o) : *pick == "check" ? Check(*o) : Summary(*o);
  };
}

}  // namespace kbt::cli
