// The table kbupdate_units and its schema version in kbupdate_schema: made
// where missing, checked where present, rows inserted so that a row sent
// twice is there once (the unit id is the table's key).
// The schema version lets a later kbupdate migrate the table; a table of a
// layout this one does not know is refused, never written into.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "station/pg_link.h"
#include "station/results_reader.h"

namespace kbt::pg {

inline constexpr int kSchemaVersion = 1;

// Makes the tables where missing (with `create`), then checks the version
// and the layout. `databaseId`: the id the tables were made with, the same
// for every station that writes into them. A layout or version it does not
// know is a Refused error.
Error PrepareTable(Link& link, bool create, Clock::time_point deadline, std::string& databaseId);

// `text` as the database's UTF-8 takes it: valid UTF-8 as it is, each byte
// of a sequence that is not (a file name in another encoding) and NUL as
// \xHH, the same every time, so that a row sent again is the same row.
std::string ValidUtf8(std::string_view text);

// Many rows in one statement, which is its own transaction: every row is in
// afterwards (new, or there already), or none of them is, when the server
// refuses one (RowRefused) or the connection goes. Sent with Link::Send;
// the rows new to the database are then Link::Receive's Rows::Affected().
// `unit(i)` is the i-th of `count` rows; text goes through ValidUtf8.
Error SendUnits(Link& link, std::size_t count,
                const std::function<const LoggedUnit&(std::size_t)>& unit,
                const std::string& station, Clock::time_point deadline);

// The same rows by COPY (Link::SendCopy): the server's cheapest way in, but
// a row the table has already (its unit id) refuses the whole of it, with
// the SQLSTATE that Duplicate() tells; then SendUnits sends the batch.
Error CopyUnits(Link& link, std::size_t count,
                const std::function<const LoggedUnit&(std::size_t)>& unit,
                const std::string& station, Clock::time_point deadline);
bool Duplicate(const Error& e);

// The rows (their index among `count`) whose unit the table has with other
// data than the row's sent as `station`, and the columns (station, time,
// ...) that differ, in one statement.
Error DifferingUnits(Link& link, std::size_t count,
                     const std::function<const LoggedUnit&(std::size_t)>& unit,
                     const std::string& station, Clock::time_point deadline,
                     std::vector<std::pair<std::size_t, std::string>>& differing);

// One row, for a check of a log against the table: the columns (station,
// time, ...) in which the table's row of `unit`'s id differs from `unit`
// sent as `station`: empty where they agree or the table has no such row
// (`present`, where given, tells which).
Error DifferingColumns(Link& link, const LoggedUnit& unit, const std::string& station,
                       Clock::time_point deadline, std::string& differing, bool* present = nullptr);

// SQLSTATE classes of a row's data that the server does not take (a date
// that does not exist, a value out of range): the row is refused, the
// connection stays good.
bool RowRefused(const Error& e);
// A statement the server refuses for want of a right (SQLSTATE 42501) or an
// authorization: no retry mends it until someone changes the grants.
bool Forbidden(const Error& e);

}  // namespace kbt::pg
