/*
 * Creates and checks the PostgreSQL tables kbupdate_units and kbupdate_schema, and writes logged
 * units into them. PrepareTable comes first on a link: inside one transaction, under an advisory
 * lock, it creates the tables or checks a hand-made one, then checks the schema version, the
 * column layout and, for a writer, the INSERT right, and hands back the database id. Units then go
 * in as one INSERT per batch built from array parameters (SendUnits) or through COPY (CopyUnits).
 * DifferingUnits and DifferingColumns name the columns in which a stored row with the same unit_id
 * differs from the logged unit. Free text passes through ValidUtf8 on the way, and Forbidden,
 * RowRefused and Duplicate sort server errors by SQLSTATE.
 */
#include "station/unit_table.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "station/unit_id.h"

namespace kbt::pg {
namespace {

// Two stations starting at once against an empty database: one makes the
// tables, the other waits for it and finds them (CREATE TABLE IF NOT EXISTS
// alone races on the catalogue).
const char kLock[] = "SELECT pg_advisory_xact_lock(7171551402)";

// Only counter may be NULL, and result is held to PASS or FAIL by a CHECK, so a row breaking that
// comes back as 23514 (see RowRefused).
const char kCreate[] =
    "CREATE TABLE kbupdate_units ("
    " unit_id uuid PRIMARY KEY,"
    " station text NOT NULL,"
    " \"time\" timestamptz NOT NULL,"
    " location text NOT NULL,"
    " serial text NOT NULL,"
    " result text NOT NULL CHECK (result IN ('PASS', 'FAIL')),"
    " duration_ms bigint NOT NULL,"
    " firmware text NOT NULL,"
    " image_sha256 text NOT NULL,"
    " counter integer,"
    " reason text NOT NULL);"
    "CREATE INDEX kbupdate_units_time ON kbupdate_units (\"time\");";

const char kCreateSchema[] =
    "CREATE TABLE kbupdate_schema (version integer NOT NULL, database_id uuid NOT NULL)";

// Types are spelled as format_type prints them ("timestamp with time zone", not timestamptz),
// because CheckLayout compares them as plain strings.
const std::pair<const char*, const char*> kColumns[] = {
    {"unit_id", "uuid"},       {"station", "text"},  {"time", "timestamp with time zone"},
    {"location", "text"},      {"serial", "text"},   {"result", "text"},
    {"duration_ms", "bigint"}, {"firmware", "text"}, {"image_sha256", "text"},
    {"counter", "integer"},    {"reason", "text"},
};

// Prefixes the server's name so a front end can show which database refused.
Error Refused(const Link& link, const std::string& why) {
  return Error::Of(Error::Kind::Refused, link.Server() + ": " + why);
}

// Our columns, each of its type, in any order; a column a DBA added beside
// them is left alone as long as a row that names ours alone fills it (it
// may be NULL or has a default).
Error CheckLayout(Link& link, Clock::time_point deadline) {
  // The third column is "t" only for a column that an INSERT naming just our columns could not
  // fill: NOT NULL, with no default, not an identity and not generated.
  Rows columns;
  if (Error e = link.Exec(
          "SELECT a.attname, format_type(a.atttypid, a.atttypmod),"
          " a.attnotnull AND NOT a.atthasdef AND a.attidentity = '' AND a.attgenerated = ''"
          " FROM pg_attribute a"
          " WHERE a.attrelid = to_regclass('kbupdate_units') AND a.attnum > 0"
          " AND NOT a.attisdropped ORDER BY a.attnum",
          {}, deadline, &columns))
    return e;
  // got and want serve only the message; missing and unfilled decide.
  std::string got, want, missing, unfilled;
  for (int i = 0; i < columns.Count(); ++i)
    got += (i ? ", " : "") + columns.At(i, 0) + " " + columns.At(i, 1);
  bool first = true;
  for (const auto& [name, type] : kColumns) {
    want += (first ? "" : ", ") + std::string(name) + " " + type;
    first = false;
    bool found = false;
    // A column counts only with both name and exact type, so a counter made as bigint is reported
    // missing.
    for (int i = 0; i < columns.Count() && !found; ++i)
      found = columns.At(i, 0) == name && columns.At(i, 1) == type;
    if (!found) missing += (missing.empty() ? "" : ", ") + std::string(name) + " " + type;
  }
  // Columns beyond ours are allowed unless they are unfilled.
  for (int i = 0; i < columns.Count(); ++i) {
    bool ours = false;
    for (const auto& column : kColumns) ours = ours || columns.At(i, 0) == column.first;
    if (!ours && columns.At(i, 2) == "t")
      unfilled += (unfilled.empty() ? "" : ", ") + columns.At(i, 0);
  }
  if (!missing.empty())
    return Refused(link, "table kbupdate_units has a layout this kbupdate does not know (" + got +
                             "; it writes " + want + ")");
  if (!unfilled.empty())
    return Refused(link, "table kbupdate_units has a column this kbupdate cannot fill (" +
                             unfilled + ": NOT NULL without a default)");
  // ON CONFLICT (unit_id) needs a unique index on unit_id alone; a unique index over several
  // columns does not count, hence indnatts = 1.
  Rows keyed;
  if (Error e =
          link.Exec("SELECT count(*) FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid"
                    " AND a.attnum = i.indkey[0] WHERE i.indrelid = to_regclass('kbupdate_units')"
                    " AND i.indisunique AND i.indnatts = 1 AND a.attname = 'unit_id'",
                    {}, deadline, &keyed))
    return e;
  // count(*) always returns one row, so At(0, 0) is there even with no index.
  if (keyed.At(0, 0) == "0")
    return Refused(link, "table kbupdate_units has no unique key on unit_id");
  return {};
}

// Runs inside PrepareTable's transaction; the advisory lock is transaction-scoped, so a second
// station blocks at it until the first commits its tables and then sees them as present.
Error Setup(Link& link, bool create, Clock::time_point deadline) {
  if (Error e = link.Exec(kLock, {}, deadline)) return e;
  Rows present;
  if (Error e = link.Exec("SELECT to_regclass('kbupdate_units') IS NOT NULL, "
                          "to_regclass('kbupdate_schema') IS NOT NULL",
                          {}, deadline, &present))
    return e;
  // Booleans come back in text form as "t" or "f".
  const bool units = present.At(0, 0) == "t";
  const bool schema = present.At(0, 1) == "t";
  // A schema table without the units table is refused in every mode; a missing units table is
  // created only when create is set.
  if (!units && schema) return Refused(link, "table kbupdate_schema stands without kbupdate_units");
  if (!units && !create)
    return Refused(link, "no table kbupdate_units (no station has sent a unit there yet)");
  if (!units) {
    if (Error e = link.Exec(kCreate, {}, deadline)) return e;
  } else if (!schema) {
    // Made by hand: taken as ours only with our columns.
    if (Error e = CheckLayout(link, deadline)) return e;
  }
  // Without create a missing schema table is refused; with create it gets one row, the current
  // version and a fresh id from NewUnitId.
  if (!schema) {
    if (!create) return Refused(link, "no table kbupdate_schema beside kbupdate_units");
    if (Error e = link.Exec(kCreateSchema, {}, deadline)) return e;
    if (Error e = link.Exec("INSERT INTO kbupdate_schema (version, database_id) VALUES ($1, $2)",
                            {std::to_string(kSchemaVersion), NewUnitId()}, deadline))
      return e;
  }
  return {};
}

// A well-formed UTF-8 sequence led by a byte: its length (0: no sequence
// starts with it, nor with NUL, which text in PostgreSQL cannot hold) and
// the range its second byte may take (RFC 3629: no overlong forms, no
// surrogates, nothing past U+10FFFF).
struct Lead {
  // length 0 means no well-formed sequence starts with this byte.
  std::size_t length = 0;
  // The defaults are the continuation range, which every byte after the second must keep to.
  unsigned char low = 0x80, high = 0xBF;
};

// For example 0xE0 needs a second byte of at least 0xA0 (lower is overlong), 0xED at most 0x9F
// (higher are surrogates), and 0xF4 at most 0x8F (beyond U+10FFFF); 0x00, 0x80 to 0xC1 and 0xF5 to
// 0xFF give length 0.
Lead LeadOf(unsigned char c) {
  if (c >= 0x01 && c <= 0x7F) return {1};
  if (c >= 0xC2 && c <= 0xDF) return {2};
  if (c == 0xE0) return {3, 0xA0, 0xBF};
  if (c == 0xED) return {3, 0x80, 0x9F};
  if (c >= 0xE1 && c <= 0xEF) return {3};
  if (c == 0xF0) return {4, 0x90, 0xBF};
  if (c == 0xF4) return {4, 0x80, 0x8F};
  if (c >= 0xF1 && c <= 0xF3) return {4};
  return {};
}

}  // namespace

// Copies well-formed sequences unchanged; a byte that starts none becomes the four characters \xNN
// and scanning resumes at the next byte. For example "a", 0xC3, "(" gives a\xC3( because "(" is no
// continuation byte; a sequence cut off at the end is escaped byte by byte.
std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Lead lead = LeadOf(static_cast<unsigned char>(text[i]));
    // The bounds test comes before the loop so text[i + k] never reads past the end.
    bool good = lead.length > 0 && i + lead.length <= text.size();
    for (std::size_t k = 1; good && k < lead.length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      good = k == 1 ? next >= lead.low && next <= lead.high : next >= 0x80 && next <= 0xBF;
    }
    if (good) {
      out.append(text.substr(i, lead.length));
      i += lead.length;
    } else {
      // Four characters plus the terminating NUL fit in 8.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[i]));
      out += escaped;
      ++i;
    }
  }
  return out;
}

namespace {

// Order matches $1 to $11 in DifferingColumns; unitId, time and result are passed without
// ValidUtf8, and a missing counter becomes NULL.
Params RowParams(const LoggedUnit& u, const std::string& station) {
  return {u.unitId,
          ValidUtf8(station),
          u.time,
          ValidUtf8(u.location),
          ValidUtf8(u.serial),
          u.result,
          std::to_string(u.durationMs),
          ValidUtf8(u.firmware),
          ValidUtf8(u.imageSha256),
          u.counter ? std::optional<std::string>(std::to_string(*u.counter)) : std::nullopt,
          ValidUtf8(u.reason)};
}

}  // namespace

// With no row of that unit_id, differing stays empty and *present (when given) is false; an equal
// stored row also leaves differing empty but sets *present true. concat_ws skips the NULLs of the
// CASEs that match, so only differing names are joined.
Error DifferingColumns(Link& link, const LoggedUnit& unit, const std::string& station,
                       Clock::time_point deadline, std::string& differing, bool* present) {
  Rows rows;
  differing.clear();
  if (Error e =
          link.Exec("SELECT concat_ws(', ',"
                    " CASE WHEN station IS DISTINCT FROM $2 THEN 'station' END,"
                    " CASE WHEN \"time\" IS DISTINCT FROM $3::timestamptz THEN 'time' END,"
                    " CASE WHEN location IS DISTINCT FROM $4 THEN 'location' END,"
                    " CASE WHEN serial IS DISTINCT FROM $5 THEN 'serial' END,"
                    " CASE WHEN result IS DISTINCT FROM $6 THEN 'result' END,"
                    " CASE WHEN duration_ms IS DISTINCT FROM $7::bigint THEN 'duration_ms' END,"
                    " CASE WHEN firmware IS DISTINCT FROM $8 THEN 'firmware' END,"
                    " CASE WHEN image_sha256 IS DISTINCT FROM $9 THEN 'image_sha256' END,"
                    " CASE WHEN counter IS DISTINCT FROM $10::integer THEN 'counter' END,"
                    " CASE WHEN reason IS DISTINCT FROM $11 THEN 'reason' END)"
                    " FROM kbupdate_units WHERE unit_id = $1",
                    RowParams(unit, station), deadline, &rows))
    return e;
  if (rows.Count() == 1) differing = rows.At(0, 0);
  if (present) *present = rows.Count() == 1;
  return {};
}

// 42501 is insufficient privilege; class 28 is invalid authorization.
bool Forbidden(const Error& e) {
  return e.kind == Error::Kind::Server && (e.sqlstate == "42501" || e.sqlstate.rfind("28", 0) == 0);
}

// Class 22 is data exceptions, 23502 a NOT NULL violation, 23514 a CHECK violation: faults of the
// row, not of the link.
bool RowRefused(const Error& e) {
  return e.kind == Error::Kind::Server &&
         (e.sqlstate.rfind("22", 0) == 0 || e.sqlstate == "23502" || e.sqlstate == "23514");
}

// A server error anywhere here becomes a Refused error, which the status shows as refused; other
// kinds, such as a lost link, pass through unchanged.
Error PrepareTable(Link& link, bool create, Clock::time_point deadline, std::string& databaseId) {
  if (Error e = link.Exec("BEGIN", {}, deadline)) return e;
  Error e = Setup(link, create, deadline);
  if (!e) e = link.Exec("COMMIT", {}, deadline);
  if (e) {
    (void)link.Exec("ROLLBACK", {}, deadline);
    // The ROLLBACK's own result is ignored; the first error is the one returned.
    return e.kind == Error::Kind::Server ? Refused(link, e.text) : e;
  }
  Rows version;
  if (Error v =
          link.Exec("SELECT version, database_id::text FROM kbupdate_schema", {}, deadline, &version))
    return v.kind == Error::Kind::Server ? Refused(link, v.text) : v;
  // Zero rows and several rows are both refused.
  if (version.Count() != 1)
    return Refused(link, "table kbupdate_schema holds " + std::to_string(version.Count()) +
                             " rows where it should hold one");
  if (version.At(0, 0) != std::to_string(kSchemaVersion)) {
    // atoll gives 0 for text that is not a number, so such a version is reported as earlier.
    const long long found = std::atoll(version.At(0, 0).c_str());
    return Refused(link, "the tables are of schema version " + version.At(0, 0) +
                             "; this kbupdate knows version " + std::to_string(kSchemaVersion) +
                             (found > kSchemaVersion
                                  ? " (a newer kbupdate made them)"
                                  : " (an earlier kbupdate made them; this one does not change"
                                    " them)"));
  }
  // databaseId is set before the layout and right checks, so it may be filled even when
  // PrepareTable then fails.
  databaseId = version.At(0, 1);
  // Checked again here because Setup checks the layout only when the units table exists and the
  // schema table does not.
  if (Error c = CheckLayout(link, deadline))
    return c.kind == Error::Kind::Server ? Refused(link, c.text) : c;
  // A writer without the right to insert would find out only at its first
  // row, and then again at every retry.
  if (create) {
    Rows right;
    if (Error r = link.Exec("SELECT has_table_privilege('kbupdate_units', 'INSERT')", {}, deadline,
                            &right))
      return r.kind == Error::Kind::Server ? Refused(link, r.text) : r;
    // The user is the part of Server() before '@', e.g. "kb" from "kb@host:5432/db".
    if (right.At(0, 0) != "t")
      return Refused(link, "user " + std::string(link.Server().substr(0, link.Server().find('@'))) +
                               " may not insert into kbupdate_units (it needs GRANT INSERT ON"
                               " kbupdate_units)");
  }
  return {};
}

namespace {

// Each column of a batch is one array parameter (in PostgreSQL's array
// literal form, every element quoted), unnested into rows in their order:
// many rows in one statement with nothing that only libpq has (an ODBC
// driver passes text parameters alike).
const char kBatch[] =
    " unnest($2::uuid[], $3::timestamptz[], $4::text[], $5::text[], $6::text[], $7::bigint[],"
    " $8::text[], $9::text[], $10::integer[], $11::text[]) WITH ORDINALITY"
    " AS b (u, t, l, s, r, d, f, h, c, e, i)";

// $1 is the station as one value for all rows; ORDER BY i keeps the log order, and rows whose
// unit_id is already stored are skipped without error, so sending a batch again inserts nothing
// twice.
const std::string kInsertUnits =
    std::string(
        "INSERT INTO kbupdate_units (unit_id, station, \"time\", location, serial, result,"
        " duration_ms, firmware, image_sha256, counter, reason)"
        " SELECT u, $1, t, l, s, r, d, f, h, c, e FROM") +
    kBatch + " ORDER BY i ON CONFLICT (unit_id) DO NOTHING";

// Returns only batch rows whose stored row differs in some column; i is the 1-based position in
// the batch.
const std::string kDifferingUnits =
    std::string(
        "SELECT i, concat_ws(', ',"
        " CASE WHEN k.station IS DISTINCT FROM $1 THEN 'station' END,"
        " CASE WHEN k.\"time\" IS DISTINCT FROM t THEN 'time' END,"
        " CASE WHEN k.location IS DISTINCT FROM l THEN 'location' END,"
        " CASE WHEN k.serial IS DISTINCT FROM s THEN 'serial' END,"
        " CASE WHEN k.result IS DISTINCT FROM r THEN 'result' END,"
        " CASE WHEN k.duration_ms IS DISTINCT FROM d THEN 'duration_ms' END,"
        " CASE WHEN k.firmware IS DISTINCT FROM f THEN 'firmware' END,"
        " CASE WHEN k.image_sha256 IS DISTINCT FROM h THEN 'image_sha256' END,"
        " CASE WHEN k.counter IS DISTINCT FROM c THEN 'counter' END,"
        " CASE WHEN k.reason IS DISTINCT FROM e THEN 'reason' END) FROM") +
    kBatch +
    " JOIN kbupdate_units k ON k.unit_id = b.u WHERE (k.station, k.\"time\", k.location,"
    " k.serial, k.result, k.duration_ms, k.firmware, k.image_sha256, k.counter, k.reason)"
    " IS DISTINCT FROM ($1, t, l, s, r, d, f, h, c, e) ORDER BY i";

// COPY has no ON CONFLICT: one unit_id already stored fails the whole COPY with 23505, which
// Duplicate recognises.
const char kCopyUnits[] =
    "COPY kbupdate_units (unit_id, station, \"time\", location, serial, result, duration_ms,"
    " firmware, image_sha256, counter, reason) FROM STDIN";

// `text` through ValidUtf8, without a copy where it is plain ASCII (nearly
// always).
std::string_view Utf8(std::string_view text, std::string& scratch) {
  // The returned view may point into scratch, which the next call overwrites, so each result must
  // be used before Utf8 is called again with the same scratch.
  for (const char c : text)
    if (c == '\0' || static_cast<unsigned char>(c) >= 0x80) return scratch = ValidUtf8(text);
  return text;
}

class ArrayLiteral {
 public:
  void Add(std::string_view text) {
    text_ += text_.empty() ? "{\"" : ",\"";
    for (const char c : text) {
      if (c == '"' || c == '\\') text_ += '\\';
      text_ += c;
    }
    text_ += '"';
  }
  void AddNull() { text_ += text_.empty() ? "{NULL" : ",NULL"; }
  // Moves the text out, so the literal is empty afterwards.
  std::string Take() { return text_.empty() ? "{}" : std::move(text_) + "}"; }

 private:
  std::string text_;
};

// Element k of each of the ten arrays belongs to unit(k), giving $2 to $11 of kBatch, with the
// station as $1.
Params ArrayParams(std::size_t count, const std::function<const LoggedUnit&(std::size_t)>& unit,
                   const std::string& station) {
  ArrayLiteral ids, times, locations, serials, results, durations, firmwares, hashes, counters,
      reasons;
  std::string scratch;
  for (std::size_t i = 0; i < count; ++i) {
    const LoggedUnit& u = unit(i);
    ids.Add(u.unitId);
    times.Add(u.time);
    locations.Add(Utf8(u.location, scratch));
    serials.Add(Utf8(u.serial, scratch));
    results.Add(u.result);
    durations.Add(std::to_string(u.durationMs));
    firmwares.Add(Utf8(u.firmware, scratch));
    hashes.Add(Utf8(u.imageSha256, scratch));
    if (u.counter)
      counters.Add(std::to_string(*u.counter));
    else
      counters.AddNull();
    reasons.Add(Utf8(u.reason, scratch));
  }
  return {ValidUtf8(station), ids.Take(),      times.Take(),     locations.Take(),
          serials.Take(),     results.Take(),  durations.Take(), firmwares.Take(),
          hashes.Take(),      counters.Take(), reasons.Take()};
}

// A field of COPY's text form: a tab after each field but the last, a line
// break after that, backslash escapes.
void CopyField(std::string& out, std::string_view text, char after) {
  // Unescaped runs are appended whole: "a", tab, "b" becomes a, backslash, t, b.
  std::size_t plain = 0;  // the start of the characters not yet appended
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\' && c != '\t' && c != '\n' && c != '\r') continue;
    out.append(text.substr(plain, i - plain));
    out += '\\';
    out += c == '\\' ? '\\' : c == '\t' ? 't' : c == '\n' ? 'n' : 'r';
    plain = i + 1;
  }
  out.append(text.substr(plain));
  out += after;
}

}  // namespace

bool Duplicate(const Error& e) {
  return e.kind == Error::Kind::Server && e.sqlstate == "23505";
}

Error CopyUnits(Link& link, std::size_t count,
                const std::function<const LoggedUnit&(std::size_t)>& unit,
                const std::string& station, Clock::time_point deadline) {
  std::string data, scratch;
  data.reserve(count * 256);
  const std::string stationText = ValidUtf8(station);
  for (std::size_t i = 0; i < count; ++i) {
    const LoggedUnit& u = unit(i);
    CopyField(data, u.unitId, '\t');
    CopyField(data, stationText, '\t');
    CopyField(data, u.time, '\t');
    CopyField(data, Utf8(u.location, scratch), '\t');
    CopyField(data, Utf8(u.serial, scratch), '\t');
    CopyField(data, u.result, '\t');
    CopyField(data, std::to_string(u.durationMs), '\t');
    CopyField(data, Utf8(u.firmware, scratch), '\t');
    CopyField(data, Utf8(u.imageSha256, scratch), '\t');
    // \N is COPY's NULL; a number needs no escaping.
    data += u.counter ? std::to_string(*u.counter) + "\t" : "\\N\t";
    CopyField(data, Utf8(u.reason, scratch), '\n');
  }
  return link.SendCopy(kCopyUnits, data, deadline);
}

Error SendUnits(Link& link, std::size_t count,
                const std::function<const LoggedUnit&(std::size_t)>& unit,
                const std::string& station, Clock::time_point deadline) {
  // A conflicting unit_id is not an error here; DifferingUnits tells whether the stored row
  // matches.
  return link.Send(kInsertUnits.c_str(), ArrayParams(count, unit, station), deadline);
}

Error DifferingUnits(Link& link, std::size_t count,
                     const std::function<const LoggedUnit&(std::size_t)>& unit,
                     const std::string& station, Clock::time_point deadline,
                     std::vector<std::pair<std::size_t, std::string>>& differing) {
  differing.clear();
  Rows rows;
  if (Error e =
          link.Exec(kDifferingUnits.c_str(), ArrayParams(count, unit, station), deadline, &rows))
    return e;
  for (int r = 0; r < rows.Count(); ++r)
    differing.emplace_back(std::stoul(rows.At(r, 0)) - 1, rows.At(r, 1));
  return {};
}

}  // namespace kbt::pg
