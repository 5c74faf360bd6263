// Reading the results log back for the database: records split as RFC 4180
// writes them, with the offset past each; rows checked field by field; the
// unit ids, the log's own or derived from the row; the log's two header
// forms; and the connection strings shown with their passwords masked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "station/pg_link.h"
#include "station/results_log.h"
#include "station/results_reader.h"
#include "station/unit_id.h"
#include "station/unit_table.h"

namespace kbt::test {
namespace {

namespace fs = std::filesystem;
using Records = std::vector<std::pair<std::vector<std::string>, std::size_t>>;

struct TempDir {
  TempDir() : path(fs::temp_directory_path() / ("reader-test-" + std::to_string(::getpid()))) {
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

TEST(ResultsReaderTest, SplitsCompleteRecordsOnly) {
  struct Case {
    const char* text;
    std::vector<std::vector<std::string>> fields;
    std::size_t taken;
  };
  const Case cases[] = {
      {"a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}, 10},
      {"a,\"x, \"\"y\"\"\"\n", {{"a", "x, \"y\""}}, 13},
      {"\"two\r\nlines\",z\r\n", {{"two\r\nlines", "z"}}, 16},
      {"a,b\r\nc,d", {{"a", "b"}}, 5},  // the last record not ended yet
      {"a,\"open\r\nb,c\r\n", {}, 0},   // a quote not closed: nothing ended
      {"a,\"q\"", {}, 0},               // a quote at the end may be doubled next
      {",,\r\n", {{"", "", ""}}, 4},
      {"\r\n", {{""}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Records records;
    EXPECT_EQ(SplitRecords(c.text, records), c.taken);
    ASSERT_EQ(records.size(), c.fields.size());
    for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].first, c.fields[i]);
  }
}

std::vector<std::string> Row(std::vector<std::string> fields) {
  return fields;
}

TEST(ResultsReaderTest, RowsAreCheckedFieldByField) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const auto good = Row(
      {"2026-12-10T14:05:09+01:00", "1-2.3", "SN1", "PASS", "3120", "FW.hex", "ab", "17", "", id});
  LoggedUnit unit;
  ASSERT_EQ(ParseUnit(good, true, unit), "");
  EXPECT_EQ(unit.unitId, id);
  EXPECT_EQ(unit.durationMs, 3120);
  EXPECT_EQ(unit.counter, 17);

  const std::pair<std::size_t, const char*> bad[] = {
      {0, "2026-12-10 14:05:09"},
      {0, "2026-13-10T14:05:09+01:00"},
      {3, "pass"},
      {4, "-1"},
      {4, "3 s"},
      {7, "70000"},
      {7, "x"},
      {9, "not-a-uuid"},
  };
  for (const auto& [field, value] : bad) {
    auto row = good;
    row[field] = value;
    EXPECT_NE(ParseUnit(row, true, unit), "") << field << " = " << value;
  }
  EXPECT_NE(ParseUnit(Row({"a", "b"}), true, unit).find("2 fields"), std::string::npos);
  // The form without unit_id has nine fields; nine in the other form are too few.
  EXPECT_NE(ParseUnit({good.begin(), good.begin() + 9}, true, unit), "");
}

TEST(ResultsReaderTest, ARowWithoutItsOwnIdGetsTheSameIdFromItsContentEveryTime) {
  const auto fields = Row({"2026-12-10T14:05:09+01:00", "sim-1", "", "FAIL", "300", "FW.hex", "ab",
                           "", "verify block 3, attempt 2"});
  LoggedUnit a, b, c;
  ASSERT_EQ(ParseUnit(fields, false, a), "");
  ASSERT_EQ(ParseUnit(fields, false, b), "");
  auto withEmptyId = fields;
  withEmptyId.push_back("");
  ASSERT_EQ(ParseUnit(withEmptyId, true, c), "");
  EXPECT_TRUE(IsUnitId(a.unitId)) << a.unitId;
  EXPECT_EQ(a.unitId[14], '5');  // name-based, SHA-1
  EXPECT_EQ(a.unitId, b.unitId);
  EXPECT_EQ(a.unitId, c.unitId);
  auto other = fields;
  other[4] = "301";
  ASSERT_EQ(ParseUnit(other, false, b), "");
  EXPECT_NE(a.unitId, b.unitId);

  const std::string random = NewUnitId();
  EXPECT_TRUE(IsUnitId(random)) << random;
  EXPECT_EQ(random[14], '4');
  EXPECT_NE(random, NewUnitId());
}

// A log begun with the header without unit_id is appended to in its own
// form; a new log carries each unit's id. Both read back the same way.
TEST(ResultsReaderTest, BothHeaderFormsAreWrittenAndReadBack) {
  TempDir dir;
  for (const bool withId : {true, false}) {
    SCOPED_TRACE(withId);
    const fs::path path = dir.path / (withId ? "new.csv" : "old.csv");
    if (!withId) std::ofstream(path, std::ios::binary) << kResultsHeaderWithoutId << "\r\n";
    std::unique_ptr<ResultsLog> log;
    ASSERT_TRUE(ResultsLog::Open(path.string(), "FW.hex", "ab", log));
    EXPECT_EQ(log->WithUnitId(), withId);
    StationUnitResult unit;
    unit.location = "sim-1";
    unit.pass = false;
    unit.reason = "a, \"quoted\"\nreason";
    unit.ended = std::chrono::system_clock::now();
    ASSERT_TRUE(log->Record(unit));
    unit.location = "sim-2";
    ASSERT_TRUE(log->Record(unit));

    ResultsReader reader;
    ASSERT_TRUE(ResultsReader::Open(path.string(), reader));
    EXPECT_EQ(reader.WithUnitId(), withId);
    ReadBatch batch;
    ASSERT_TRUE(reader.Read(reader.DataStart(), 1 << 20, batch));
    ASSERT_EQ(batch.units.size(), 2u);
    EXPECT_TRUE(batch.unreadable.empty());
    EXPECT_EQ(batch.units[0].first.reason, unit.reason);
    EXPECT_EQ(batch.units[1].first.location, "sim-2");
    EXPECT_EQ(batch.units[0].first.unitId[14], withId ? '4' : '5');
    EXPECT_EQ(batch.next, fs::file_size(path));
    EXPECT_EQ(batch.units[1].second, batch.next);
    // From the first record's end on: the second alone.
    ASSERT_TRUE(reader.Read(batch.units[0].second, 1 << 20, batch));
    ASSERT_EQ(batch.units.size(), 1u);
    EXPECT_EQ(batch.units[0].first.location, "sim-2");
  }
  std::ofstream(dir.path / "other.csv") << "when,where\r\n";
  ResultsReader reader;
  EXPECT_FALSE(ResultsReader::Open((dir.path / "other.csv").string(), reader));
}

// A log saved again by a spreadsheet (a byte order mark, every field
// quoted) is the same log to the station that appends to it and to the
// readers; another first line is refused by both alike.
TEST(ResultsReaderTest, OneHeaderCheckForTheWriterAndTheReaders) {
  TempDir dir;
  const std::string bom = "\xEF\xBB\xBF";
  const std::string quoted =
      "\"time\",\"location\",\"serial\",\"result\",\"duration_ms\",\"firmware\",\"image_sha256\","
      "\"counter\",\"reason\"";
  const struct {
    const char* name;
    std::string first;
    bool taken, withId;
    const char* saying;
  } cases[] = {
      {"ours, CR LF", std::string(kResultsHeader) + "\r\n", true, true, ""},
      {"ours, LF", std::string(kResultsHeader) + "\n", true, true, ""},
      {"with a byte order mark", bom + kResultsHeader + "\r\n", true, true, ""},
      {"every field quoted", quoted + ",\"unit_id\"\r\n", true, true, ""},
      {"both", bom + quoted + ",\"unit_id\"\r\n", true, true, ""},
      {"the earlier form quoted", bom + quoted + "\r\n", true, false, ""},
      {"another header", "when,where\r\n", false, false, "not a results log's header"},
      {"another after a mark", bom + "when,where\r\n", false, false, "byte order mark"},
      {"a quote left open", "\"time,location\r\n", false, false, "not a results log's header"},
  };
  const std::string row = "2026-12-10T14:05:09+01:00,sim-1,,PASS,300,FW.hex,ab,,";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir.path / "log.csv";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << c.first << row << (c.withId ? ",0f8fad5b-d9cb-469f-a165-70867728950e" : "") << "\r\n";
    ResultsReader reader;
    const HidResult read = ResultsReader::Open(path.string(), reader);
    EXPECT_EQ(static_cast<bool>(read), c.taken) << read.error;
    EXPECT_NE(read.error.find(c.saying), std::string::npos) << read.error;
    if (read) {
      EXPECT_EQ(reader.WithUnitId(), c.withId);
      ReadBatch batch;
      ASSERT_TRUE(reader.Read(reader.DataStart(), 1 << 20, batch));
      EXPECT_EQ(batch.units.size(), 1u);
      EXPECT_TRUE(batch.unreadable.empty());
    }
    std::unique_ptr<ResultsLog> log;
    const HidResult opened = ResultsLog::Open(path.string(), "FW.hex", "ab", log);
    EXPECT_EQ(static_cast<bool>(opened), c.taken) << opened.error;
    EXPECT_NE(opened.error.find(c.saying), std::string::npos) << opened.error;
    if (opened) {
      EXPECT_EQ(log->WithUnitId(), c.withId);
    }
  }
}

// The place the database's confirmation ends is checked against the unit
// whose row ends there: rows removed or added before it, or the log begun
// anew, move the place off that unit.
TEST(ResultsReaderTest, AnOffsetIsTheEndOfTheUnitItWasSavedWith) {
  TempDir dir;
  const std::string ids[] = {"0f8fad5b-d9cb-469f-a165-70867728950e",
                             "1f8fad5b-d9cb-469f-a165-70867728950e",
                             "2f8fad5b-d9cb-469f-a165-70867728950e"};
  auto row = [&](int i, const char* reason) {
    return "2026-12-10T14:05:09+01:00,sim-1,,FAIL,300,FW.hex,ab,," + std::string(reason) + "," +
           ids[i] + "\r\n";
  };
  // Rows of one length, the second with a line break in its reason.
  const std::string rows[] = {row(0, "\"a\r\nb\""), row(1, "\"c\r\nd\""), row(2, "\"e\r\nf\"")};
  const std::string header = std::string(kResultsHeader) + "\r\n";
  const fs::path path = dir.path / "log.csv";
  auto write = [&](const std::vector<int>& which) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << header;
    for (int i : which) out << rows[i];
  };
  const std::uint64_t endOf[] = {header.size() + rows[0].size(), header.size() + 2 * rows[0].size(),
                                 header.size() + 3 * rows[0].size()};
  const struct {
    const char* name;
    std::vector<int> rows;
    std::uint64_t offset;
    int unit;
    bool ends;
  } cases[] = {
      {"first", {0, 1, 2}, endOf[0], 0, true},
      {"second", {0, 1, 2}, endOf[1], 1, true},
      {"another unit's end", {0, 1, 2}, endOf[1], 0, false},
      {"inside the quoted reason", {0, 1, 2}, endOf[1] - 5 - ids[1].size(), 1, false},
      {"the first row removed", {1, 2}, endOf[1], 1, false},
      {"a row added before", {2, 0, 1}, endOf[1], 1, false},
      {"the header's end", {0, 1, 2}, header.size(), 0, false},
      {"past the end", {0}, endOf[1], 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.rows);
    ResultsReader reader;
    ASSERT_TRUE(ResultsReader::Open(path.string(), reader));
    EXPECT_EQ(reader.UnitEndsAt(c.offset, ids[c.unit]), c.ends);
  }
  // The form without unit_id: the id derived from the row's content.
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << kResultsHeaderWithoutId << "\n2026-12-10T14:05:09+01:00,sim-1,,PASS,300,FW.hex,ab,,\n";
  }
  ResultsReader reader;
  ASSERT_TRUE(ResultsReader::Open(path.string(), reader));
  ReadBatch batch;
  ASSERT_TRUE(reader.Read(reader.DataStart(), 1 << 20, batch));
  ASSERT_EQ(batch.units.size(), 1u);
  EXPECT_TRUE(reader.UnitEndsAt(batch.units[0].second, batch.units[0].first.unitId));
}

// What goes to the database is UTF-8: a name in another encoding is
// escaped byte by byte, the same every time; valid text is left alone.
TEST(DatabaseTextTest, TextSentIsValidUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"fw.hex", "fw.hex"},
      {"fw-\xC3\xA4.hex", "fw-\xC3\xA4.hex"},                              // ä
      {"\xE2\x82\xAC \xF0\x9F\x94\x91", "\xE2\x82\xAC \xF0\x9F\x94\x91"},  // € and a 4-byte one
      {"fw-\xE4.hex", "fw-\\xE4.hex"},                                     // Latin-1 ä
      {"a\xC3", "a\\xC3"},                                                 // cut short
      {"\xC0\xAF", "\\xC0\\xAF"},                                          // overlong '/'
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},                                 // a surrogate
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},                        // past U+10FFFF
      {std::string("a\0b", 3), "a\\x00b"},
      {"back\\slash", "back\\slash"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(pg::ValidUtf8(in), out) << in;
    EXPECT_EQ(pg::ValidUtf8(pg::ValidUtf8(in)), out) << in;
  }
}

TEST(ConninfoTest, PasswordsAreMasked) {
  const std::pair<const char*, const char*> cases[] = {
      {"host=db1 dbname=line user=station", "host=db1 dbname=line user=station"},
      {"host=db1 password=s3cret user=x", "host=db1 password=*** user=x"},
      {"password = 'it\\'s secret' host=db1", "password = *** host=db1"},
      {"postgresql://station:s3cret@db1:5432/line", "postgresql://station:***@db1:5432/line"},
      {"postgres://station@db1/line?sslmode=require&password=s3cret",
       "postgres://station@db1/line?sslmode=require&password=***"},
      {"postgresql://db1/line?password=s3cret", "postgresql://db1/line?password=***"},
      {"postgresql://station@db1/li:ne", "postgresql://station@db1/li:ne"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(pg::MaskConninfo(in), out) << in;
  // libpq's own complaint about a string it cannot read quotes it, or the
  // part it stumbled over: the password is not shown there either.
  for (const char* bad : {"postgresql://station:s3cret@[::1", "postgresql://st:s3%zzcret@db1/x",
                          "host=db1 password=s3cret port"}) {
    std::unique_ptr<pg::Link> link;
    const pg::Error e = pg::Link::Connect(bad, pg::Clock::now() + std::chrono::seconds(1), link);
    EXPECT_EQ(e.kind, pg::Error::Kind::Usage) << bad;
    EXPECT_EQ(e.text.find("s3"), std::string::npos) << e.text;
  }
}

}  // namespace
}  // namespace kbt::test
