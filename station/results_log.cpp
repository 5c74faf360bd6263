// The results log's rules, the same on every system: the CSV bytes, the
// header, the cut-short last line. The file calls, the lock, the local time
// and the image's hash are the system's (results_log_platform.h).
#include "station/results_log.h"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "station/results_log_platform.h"
#include "station/results_reader.h"
#include "station/unit_id.h"

namespace kbt {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // Shifts January and February into the previous year so the year runs from March and any leap
  // day falls at its end. Trace for 1970-01-01: year 1969, era 4, yoe 369, doy 306, doe 135080,
  // and 4*146097 + 135080 - 719468 = 0.
  year -= month <= 2;
  // Rounds toward minus infinity for negative years: year -1 gives (-400)/400 = -1, not 0.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<unsigned>(year - era * 400);
  // Day of the year counted from March 1: month 3 gives 0, and month 4 gives (153+2)/5 = 31.
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in a 400-year era; subtracting 719468 makes 1970-01-01 come out
  // as 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Seconds are left out, so the difference of two results is a whole number of minutes.
std::int64_t MinutesOf(const std::tm& t) {
  const std::int64_t days = DaysFromCivil(t.tm_year + 1900LL, static_cast<unsigned>(t.tm_mon + 1),
                                          static_cast<unsigned>(t.tm_mday));
  return (days * 24 + t.tm_hour) * 60 + t.tm_min;
}

}  // namespace

std::string CsvField(std::string_view text) {
  // Text without a comma, quote, CR or LF is returned as it is. Otherwise it is wrapped in quotes
  // and each quote is doubled: say "hi" becomes "say ""hi""".
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string IsoTime(std::chrono::system_clock::time_point time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  std::tm utc{};
  // An empty field is written when the system cannot break the time down.
  if (!LocalAndUtcTime(t, local, utc)) return {};
  // The offset from the two calendars, not strftime's %z: Windows' C
  // library puts the zone's name there, not its offset.
  const std::int64_t offset = MinutesOf(local) - MinutesOf(utc);
  // The magnitude is split into hours and minutes: an offset of -330 gives size 330, written as
  // -05:30.
  const std::int64_t size = offset < 0 ? -offset : offset;
  char text[128];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                offset < 0 ? '-' : '+', static_cast<int>(size / 60), static_cast<int>(size % 60));
  return text;
}

std::string ResultsLine(const StationUnitResult& r, const std::string& firmware,
                        const std::string& imageSha256, const std::string& unitId) {
  std::string line;
  // Columns follow kResultsHeader's order. The counter is empty when absent, and the reason is
  // written only for a FAIL.
  line += CsvField(IsoTime(r.ended)) + ',';
  line += CsvField(r.location) + ',';
  line += CsvField(r.serial) + ',';
  line += std::string(r.pass ? "PASS" : "FAIL") + ',';
  line += std::to_string(r.durationMs) + ',';
  line += CsvField(firmware) + ',';
  line += CsvField(imageSha256) + ',';
  line += (r.counter ? std::to_string(*r.counter) : std::string()) + ',';
  line += CsvField(r.pass ? std::string() : r.reason);
  // The unit id is appended unquoted, and only for logs that have the column.
  if (!unitId.empty()) line += ',' + unitId;
  return line;
}

ResultsLog::ResultsLog(std::unique_ptr<LogFile> file, std::string path, std::string firmware,
                       std::string imageSha256)
    : file_(std::move(file)),
      path_(std::move(path)),
      firmware_(std::move(firmware)),
      sha256_(std::move(imageSha256)) {}

ResultsLog::~ResultsLog() = default;

HidResult ResultsLog::Open(const std::string& path, std::string firmware, std::string imageSha256,
                           std::unique_ptr<ResultsLog>& out) {
  std::unique_ptr<LogFile> file;
  if (HidResult r = LogFile::Open(path, file); !r) return HidResult::Fail(path + ": " + r.error);
  LogFile& f = *file;
  // `f` still refers to the same LogFile after the move, because moving the unique_ptr moves only
  // the pointer.
  std::unique_ptr<ResultsLog> log(
      new ResultsLog(std::move(file), path, std::move(firmware), std::move(imageSha256)));
  auto failed = [&path](const HidResult& r) { return HidResult::Fail(path + ": " + r.error); };

  std::uint64_t size = 0;
  if (HidResult r = f.Size(size); !r) return failed(r);
  if (size == 0) {
    // Append writes the header and also runs its StillAt check.
    if (HidResult r = log->Append(std::string(kResultsHeader) + "\r\n"); !r) return r;
    out = std::move(log);
    return HidResult::Ok();
  }

  // The first line must be our header (with either line ending).
  std::string first;
  char buffer[512];
  std::uint64_t at = 0;
  // Reads until the first line break, giving up once 4096 bytes have been gathered without one.
  while (first.find('\n') == std::string::npos && first.size() < 4096) {
    std::size_t n = 0;
    if (HidResult r = f.ReadAt(at, buffer, sizeof buffer, n); !r) return failed(r);
    if (n == 0) break;
    first.append(buffer, n);
    at += n;
  }
  std::size_t length = 0;
  // CheckHeader decides withUnitId_, which chooses whether each later record carries an id.
  if (std::string why = CheckHeader(first, log->withUnitId_, length); !why.empty())
    return HidResult::Fail(path + ": " + why + "; give another --log file");

  char last = '\n';
  std::size_t n = 0;
  // Reads only the file's last byte. If it is not LF, a CRLF ends the cut-short line.
  if (HidResult r = f.ReadAt(size - 1, &last, 1, n); !r) return failed(r);
  if (n != 1) return HidResult::Fail(path + ": the file ended while it was read");
  if (last != '\n')
    if (HidResult r = log->Append("\r\n"); !r) return r;
  out = std::move(log);
  return HidResult::Ok();
}

HidResult ResultsLog::Append(const std::string& bytes) {
  // The identity check and the write happen under the same lock, so records from runs ending on
  // different threads never interleave.
  std::lock_guard lock(mutex_);
  // A line is written only where the log will be found: a unit written into
  // a file deleted or replaced meanwhile is lost with it.
  if (HidResult r = file_->StillAt(path_); !r)
    return HidResult::Fail(path_ + ": " + r.error + "; not recorded");
  if (HidResult r = file_->AppendDurably(bytes); !r) return HidResult::Fail(path_ + ": " + r.error);
  return HidResult::Ok();
}

HidResult ResultsLog::Record(const StationUnitResult& result) {
  // A new id is drawn for each record, but only when the log has the unit_id column.
  return Append(ResultsLine(result, firmware_, sha256_, withUnitId_ ? NewUnitId() : std::string()) +
                "\r\n");
}

std::string HexDigest(const unsigned char* digest, std::size_t size) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    // Each byte becomes two digits, high nibble first: 0xA5 gives "a5".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0F];
  }
  return out;
}

}  // namespace kbt
