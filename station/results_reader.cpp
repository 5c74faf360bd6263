/*
 * Reads a results log back by byte offset. Open checks the header with CheckHeader and records
 * where the data starts. Read then takes whole records from any record start: SplitRecords splits
 * them and ParseUnit turns each into a LoggedUnit. Every ResultsReader method reopens the file for
 * its own call, so the reader keeps only the path, the header form and the data start, all set by
 * Open. RecordStartsAt and UnitEndsAt test a saved offset against the file as it now is, and
 * LineOf turns an offset into a line number for messages.
 */
#include "station/results_reader.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>

#include "station/results_log.h"
#include "station/unit_id.h"

namespace kbt {
namespace {

// Deleter for File, so every early return below closes the stream the function opened.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Up to `size` bytes at `offset`; fewer at the end of the file.
bool ReadAt(std::FILE* f, std::uint64_t offset, std::size_t size, std::string& out) {
  // Sized first so fread has room, then shrunk to the bytes read. A result shorter than `size`
  // therefore means the end of the file was reached, which Read relies on.
  out.resize(size);
  if (std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0) return false;
  out.resize(std::fread(out.data(), 1, size, f));
  return !std::ferror(f);
}

// The whole text must be the number: "12x" stops at 'x' and fails the end check, and an empty
// field fails before from_chars. A leading '+' or space also fails, since from_chars accepts
// neither.
template <typename T>
bool Number(const std::string& text, T& out) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Reads `count` decimal digits from `at` as one value and checks it lies in [low, high]; "09" in
// the minute field gives 9, within 0 to 59. The caller must make sure the text is long enough.
bool Digits(std::string_view text, std::size_t at, std::size_t count, int low, int high) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return value >= low && value <= high;
}

// The form IsoTime writes: 2026-12-10T14:05:09+01:00.
bool IsIsoTime(std::string_view t) {
  // The size test comes first, so every Digits call after it stays inside the 25 characters. Each
  // field is checked on its own, so a day of 31 passes in any month, and a seconds value of 60 is
  // accepted.
  return t.size() == 25 && Digits(t, 0, 4, 1970, 9999) && t[4] == '-' && Digits(t, 5, 2, 1, 12) &&
         t[7] == '-' && Digits(t, 8, 2, 1, 31) && t[10] == 'T' && Digits(t, 11, 2, 0, 23) &&
         t[13] == ':' && Digits(t, 14, 2, 0, 59) && t[16] == ':' && Digits(t, 17, 2, 0, 60) &&
         (t[19] == '+' || t[19] == '-') && Digits(t, 20, 2, 0, 15) && t[22] == ':' &&
         Digits(t, 23, 2, 0, 59);
}

}  // namespace

// One pass as a small state machine. Outside quotes, a comma opens a field and a line break ends
// the record; inside quotes, every byte is kept and a doubled quote stands for one quote. A quote
// opens a quoted field only while the field is still empty, so in ab"c the quote is kept as text.
// Bytes after the last line break stay in `fields` and are dropped, and `taken` stays at the end
// of the last complete record.
std::size_t SplitRecords(std::string_view text,
                         std::vector<std::pair<std::vector<std::string>, std::size_t>>& records) {
  std::size_t taken = 0;
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') {
        fields.back() += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (i + 1 == text.size()) {
        break;  // a doubled quote may still be coming: the record is not ended
      } else {
        // A lone quote closes the field; later bytes up to the next comma or line break join the
        // same field unquoted.
        quoted = false;
      }
    } else if (c == '"' && fields.back().empty()) {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else if (c == '\n') {
      // A CRLF line ending leaves a '\r' at the end of the last field; it is removed so CRLF and
      // LF logs give the same fields.
      if (!fields.back().empty() && fields.back().back() == '\r') fields.back().pop_back();
      // Offsets are relative to `text`; callers add the file offset they read from.
      taken = i + 1;
      records.emplace_back(std::move(fields), taken);
      fields.assign(1, std::string());
    } else {
      fields.back() += c;
    }
  }
  return taken;
}

// Compares the header's fields, not its bytes. The first line is split like any record and its
// fields rejoined with commas, so a header with every field quoted matches the plain form. The
// returned length includes the byte order mark, since it is an offset into the file.
std::string CheckHeader(std::string_view head, bool& withUnitId, std::size_t& length) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  const bool bom = head.substr(0, kBom.size()) == kBom;
  const std::string_view text = bom ? head.substr(kBom.size()) : head;
  std::vector<std::pair<std::vector<std::string>, std::size_t>> records;
  // The first line only: a record that a quote would carry on past it is
  // no header either.
  const std::size_t lineEnd = text.find('\n');
  // No line break in `head` means no complete first line. Only an empty file without a byte order
  // mark gets the "empty" message.
  if (lineEnd == std::string_view::npos)
    return text.empty() && !bom ? "empty, not a results log"
                                : "its first line is not a results log's header";
  SplitRecords(text.substr(0, lineEnd + 1), records);
  std::string joined;
  // Zero records here means a quote opened on the first line is still open at its line break.
  if (records.size() == 1)
    for (const std::string& field : records[0].first) joined += (joined.empty() ? "" : ",") + field;
  if (joined == kResultsHeader || joined == kResultsHeaderWithoutId) {
    withUnitId = joined == kResultsHeader;
    length = (bom ? kBom.size() : 0) + lineEnd + 1;
    return {};
  }
  return std::string("its first line is not a results log's header (") + kResultsHeader + ")" +
         (bom ? ", after its UTF-8 byte order mark" : "");
}

// Nine fields in the order time, location, serial, result, duration_ms, firmware, image hash,
// counter and reason, plus unit_id only in the form that has it. The count alone therefore rejects
// a row of the other form. String fields are copied before the checks, so on failure `out` holds a
// partial unit.
std::string ParseUnit(const std::vector<std::string>& fields, bool withUnitId, LoggedUnit& out) {
  const std::size_t want = withUnitId ? 10 : 9;
  if (fields.size() != want)
    return std::to_string(fields.size()) + " fields where the header has " + std::to_string(want);
  // Reset, so an empty counter field leaves `counter` unset instead of keeping a value from an
  // earlier unit.
  out = {};
  out.time = fields[0];
  out.location = fields[1];
  out.serial = fields[2];
  out.result = fields[3];
  out.firmware = fields[5];
  out.imageSha256 = fields[6];
  out.reason = fields[8];
  if (!IsIsoTime(out.time)) return "time '" + out.time + "' is not ISO 8601 with its UTC offset";
  if (out.result != "PASS" && out.result != "FAIL")
    return "result '" + out.result + "' is neither PASS nor FAIL";
  if (!Number(fields[4], out.durationMs) || out.durationMs < 0)
    return "duration_ms '" + fields[4] + "' is not a number of milliseconds";
  if (!fields[7].empty()) {
    int counter = 0;
    // Parsed as int, so a value such as 70000 parses and is then refused by the range check. An
    // empty field is allowed and leaves the optional empty.
    if (!Number(fields[7], counter) || counter < 0 || counter > 0xFFFF)
      return "counter '" + fields[7] + "' is not a value from 0 to 65535";
    out.counter = counter;
  }
  if (withUnitId && !fields[9].empty()) {
    if (!IsUnitId(fields[9])) return "unit_id '" + fields[9] + "' is not a UUID";
    out.unitId = fields[9];
  } else {
    // Without its own id (the earlier form, or an empty one): from the
    // fields that describe the unit, the same whichever form holds them.
    out.unitId = ContentUnitId({fields.begin(), fields.begin() + 9});
  }
  return {};
}

// Only the first 4096 bytes are read, so a header line longer than that has no line break in
// `head` and is refused. On failure `out` is unchanged, because CheckHeader sets withUnitId_ only
// on a match.
HidResult ResultsReader::Open(const std::string& path, ResultsReader& out) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return HidResult::Fail(path + ": cannot be opened");
  std::string head;
  if (!ReadAt(f.get(), 0, 4096, head)) return HidResult::Fail(path + ": cannot be read");
  std::size_t length = 0;
  if (std::string why = CheckHeader(head, out.withUnitId_, length); !why.empty())
    return HidResult::Fail(path + ": " + why);
  out.path_ = path;
  out.dataStart_ = length;
  return HidResult::Ok();
}

// Checks only the byte before `offset`. An offset past the end fails because that read returns
// nothing, while a line break inside a quoted field passes.
bool ResultsReader::RecordStartsAt(std::uint64_t offset) const {
  if (offset == dataStart_) return true;
  if (offset < dataStart_) return false;
  File f(std::fopen(path_.c_str(), "rb"));
  std::string before;
  return f && ReadAt(f.get(), offset - 1, 1, before) && before == "\n";
}

bool ResultsReader::UnitEndsAt(std::uint64_t offset, const std::string& unitId) const {
  if (offset <= dataStart_ || unitId.empty()) return false;
  File f(std::fopen(path_.c_str(), "rb"));
  // A row is a few hundred bytes; one longer than this is sent again
  // rather than searched for.
  constexpr std::uint64_t kWindow = 65536;
  // The window never reaches back before the data start, so the header is never parsed as a
  // record. With the data starting at 120, offset 70000 reads from 4464 and offset 500 reads from
  // 120.
  const std::uint64_t from = offset - std::min(offset - dataStart_, kWindow);
  std::string text;
  // A short read means `offset` lies past the end of the file, and the last byte must be the line
  // break that ends the record.
  if (!f || !ReadAt(f.get(), from, static_cast<std::size_t>(offset - from), text) ||
      text.size() != offset - from || text.back() != '\n')
    return false;
  // Each line start in the window, nearest first, may be the record's
  // start; a line inside a quoted field parses as something else, never as
  // a record of that unit ending there.
  for (std::size_t start = text.size() - 1; start-- > 0;) {
    // The last byte is the record's own line break, so the scan starts just before it. The
    // window's first byte counts as a start only when the window begins at the data start;
    // anywhere else it may be in the middle of a record.
    if (text[start] != '\n' && !(start == 0 && from == dataStart_)) continue;
    const std::size_t at = text[start] == '\n' ? start + 1 : 0;
    std::vector<std::pair<std::vector<std::string>, std::size_t>> records;
    // From a true start, the text splits into exactly one record that reaches the window's end. A
    // start inside another record gives several records, or leaves bytes over.
    if (SplitRecords(std::string_view(text).substr(at), records) != text.size() - at ||
        records.size() != 1)
      continue;
    LoggedUnit unit;
    // The nearest start that parses as this unit decides; candidates that fail ParseUnit are
    // passed over.
    if (ParseUnit(records[0].first, withUnitId_, unit).empty() && unit.unitId == unitId)
      return true;
  }
  return false;
}

std::uint64_t ResultsReader::LineOf(std::uint64_t offset) const {
  File f(std::fopen(path_.c_str(), "rb"));
  std::uint64_t line = 1;
  std::string text;
  for (std::uint64_t at = 0; f && at < offset; at += text.size()) {
    if (!ReadAt(f.get(), at,
                static_cast<std::size_t>(std::min<std::uint64_t>(offset - at, 1 << 20)), text) ||
        text.empty())
      break;
    line += static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  }
  return line;
}

// Reads from `from` at least 4096 bytes, doubling and reparsing until a complete record appears or
// the file ends. With maxBytes 1000 and a 10000-byte first record, it reads 4096, 8192, then 16384
// bytes. Only complete records are taken, so `next` stays on a record boundary.
HidResult ResultsReader::Read(std::uint64_t from, std::size_t maxBytes, ReadBatch& out) const {
  out = {};
  out.next = from;
  File f(std::fopen(path_.c_str(), "rb"));
  if (!f) return HidResult::Fail(path_ + ": cannot be opened");
  std::string text;
  std::vector<std::pair<std::vector<std::string>, std::size_t>> records;
  std::size_t taken = 0;
  bool atEnd = false;
  // A record longer than the piece read: read more, until it ends or the file does.
  for (std::size_t size = maxBytes < 4096 ? 4096 : maxBytes;; size *= 2) {
    if (!ReadAt(f.get(), from, size, text)) return HidResult::Fail(path_ + ": cannot be read");
    records.clear();
    taken = SplitRecords(text, records);
    // A short read means the end of the file; with no complete record it ends the loop, as for a
    // last line without its line break.
    atEnd = text.size() < size;
    if (taken > 0 || atEnd) break;
  }
  // Leftover bytes count as unended only when the file ends there; otherwise the piece size merely
  // cut them.
  out.unended = atEnd && taken < text.size();
  for (auto& [fields, end] : records) {
    // This record starts where the previous one ended, or at `from` for the first.
    const std::uint64_t at = out.next;
    out.next = from + end;
    // Skipped, but `next` has already moved past it, so it is not read again.
    if (fields.size() == 1 && fields[0].empty()) continue;  // an empty line
    LoggedUnit unit;
    if (std::string why = ParseUnit(fields, withUnitId_, unit); !why.empty())
      out.unreadable.push_back({at, std::move(why)});
    else {
      // The offset past its line break is the form that UnitEndsAt and RecordStartsAt take.
      out.units.emplace_back(std::move(unit), out.next);
      out.starts.push_back(at);
    }
  }
  return HidResult::Ok();
}

}  // namespace kbt
