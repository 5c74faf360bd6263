// The sender: one thread per station that reads the results log from where
// the database's confirmation ends and sends its rows, in order, one
// transaction per batch; it reconnects with a growing pause while the
// server is away. Its only state beside the log is LOG.dbsent, one line:
//   kbupdate-dbsent 2 DATABASE_ID OFFSET UNIT_ID
// the byte offset in the log up to which the database with that id has
// confirmed every row, and the id of the unit whose row ends there, which
// tells whether the offset still means that place: a log begun anew under
// the same name, or one with a row removed or added before it, fails the
// check, and then every row is sent again. It is renewed (written aside,
// then renamed) after each confirmed batch; if it is lost, older than the
// truth or of the earlier form (version 1, which kept the log's first unit
// id only), rows are sent again and the database keeps each once. Against
// another database (another id) every row of the log is sent.

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/file.h"
#include "platform/host_name.h"
#include "station/pg_link.h"
#include "station/results_log.h"
#include "station/results_reader.h"
#include "station/unit_store.h"
#include "station/unit_table.h"

namespace kbt {
namespace {

using pg::Clock;
using namespace std::chrono_literals;

// Rows per statement: a backlog of 100,000 rows is 10 statements (20 round
// trips by COPY: 0.4 s at a site 20 ms away), each about two megabytes.
constexpr std::size_t kBatchRows = 10000;
// Read ahead of the sending, at most: the next batch is read from the log
// while the server works on one.
constexpr std::size_t kMaxPendingRows = 2 * kBatchRows;
// Batches of fewer rows go by INSERT (one round trip), larger ones by COPY.
constexpr std::size_t kCopyRows = 64;
constexpr auto kStatementTime = 15s;
constexpr auto kConnectTime = 5s;
constexpr auto kFirstRetry = 500ms;
constexpr auto kLongestPause = 10s;
constexpr auto kIdleCheck = 20s;  // an idle connection is tried this often

class Sidecar {
 public:
  explicit Sidecar(std::string logPath) : path_(std::move(logPath) + ".dbsent") {}
  bool Load(std::string& databaseId, std::uint64_t& offset, std::string& lastUnit) const {
    std::ifstream in(path_);
    std::string magic;
    int version = 0;
    return static_cast<bool>(in >> magic >> version >> databaseId >> offset >> lastUnit) &&
           magic == "kbupdate-dbsent" && version == 2;
  }
  bool Save(const std::string& databaseId, std::uint64_t offset,
            const std::string& lastUnit) const {
    AtomicFile file;
    std::string error;
    return file.Create(platform::PathFromArgument(path_.c_str()), error) &&
           file.Write("kbupdate-dbsent 2 " + databaseId + " " + std::to_string(offset) + " " +
                          lastUnit + "\n",
                      error) &&
           file.Commit(error);
  }

 private:
  std::string path_;
};

// Connects and makes or checks the table.
pg::Error Open(const std::string& conninfo, bool create, Clock::time_point deadline,
               std::unique_ptr<pg::Link>& link, std::string& databaseId) {
  std::unique_ptr<pg::Link> opened;
  if (pg::Error e = pg::Link::Connect(conninfo, deadline, opened)) return e;
  if (pg::Error e = pg::PrepareTable(*opened, create, Clock::now() + kStatementTime, databaseId))
    return e;
  link = std::move(opened);
  return {};
}

struct PendingRow {
  LoggedUnit unit;
  std::uint64_t start = 0;  // where its record starts in the log
  std::uint64_t end = 0;    // past its line break
};
using Pending = std::deque<PendingRow>;

// What one statement did with the front of the queue.
struct BatchOutcome {
  std::size_t taken = 0;  // rows done with: in the database, or the one refused
  std::size_t added = 0;  // rows of them new to the database
  pg::Error refused;      // the server's reason, where it refused the front row alone
  pg::Error failed;       // any other fault (the connection's): nothing is known of the rows
};

// Sends the front of a queue of rows, many to a statement.
//
// How a batch goes in: COPY straight into the table is the server's
// cheapest way (psql's \copy is the same; rows go in a page at a time), and
// is one statement, so one transaction: the whole batch or none of it. It
// has no ON CONFLICT, though: a row the table has already (a confirmation
// that was lost, a log pushed twice) refuses the whole COPY, and that batch
// then goes as one INSERT ... SELECT FROM unnest(arrays) ON CONFLICT
// (unit_id) DO NOTHING, which keeps each row once and counts the new ones;
// batches go that way until one finds every row new. Measured against the
// other ways: a COPY into a temporary table followed by that INSERT does the
// INSERT's work on top of a COPY's, and the INSERT costs the server about
// 1.8 times the COPY's work (ON CONFLICT inserts row by row, speculatively);
// libpq's pipeline mode saves round trips but not the server's work per
// statement, nor the client's per row. A batch of a few rows (the live
// sender keeping up) goes by INSERT: one round trip where COPY takes two;
// so does every batch where the link has no COPY.
//
// A batch the server refuses (a row's data it does not take) puts nothing
// in, and is sent again in halves, and those again, down to the one row,
// which is then reported and passed over: a refused row among 10,000 costs
// some 28 statements, and each row that the server takes goes in once.
// After that row, and past the rows of the refused batch, batches are whole
// again.
class Batcher {
 public:
  // `meanwhile` runs while the server works on the statement (it may add
  // rows at the queue's back).
  BatchOutcome SendFront(pg::Link& link, const Pending& rows, const std::string& station,
                         const std::function<void()>& meanwhile) {
    BatchOutcome out;
    const std::size_t n = std::min(rows.size(), limit_);
    if (n == 0) return out;
    // A batch takes its time to cross a slow link as well: some 200 bytes a
    // row, at 100 kB/s at the least.
    const auto deadline = Clock::now() + kStatementTime + n * 2ms;
    const auto unitAt = [&](std::size_t i) -> const LoggedUnit& { return rows[i].unit; };
    bool overlapped = false;
    auto wait = [&](const pg::Error& e, pg::Rows& result) {
      if (!e && meanwhile && !overlapped) {
        overlapped = true;
        meanwhile();
      }
      return e ? e : link.Receive(deadline, &result);
    };
    pg::Rows result;
    pg::Error e;
    bool done = false;
    if (n >= kCopyRows && !inserting_ && link.Copies()) {
      e = wait(pg::CopyUnits(link, n, unitAt, station, deadline), result);
      inserting_ = pg::Duplicate(e);
      done = !inserting_;
    }
    if (!done) {
      e = wait(pg::SendUnits(link, n, unitAt, station, deadline), result);
      if (!e && static_cast<std::size_t>(result.Affected()) == n) inserting_ = false;
    }
    if (pg::RowRefused(e) && n > 1) {
      limit_ = (n + 1) / 2;
      narrowUntil_ = std::max(narrowUntil_, rows[n - 1].end);
      return out;
    }
    if (pg::RowRefused(e)) {
      out.refused = e;
      limit_ = kBatchRows;  // the rest of the refused batch whole again
    } else if (e) {
      out.failed = e;
      return out;
    } else {
      out.added = static_cast<std::size_t>(result.Affected());
    }
    out.taken = n;
    if (rows[n - 1].end >= narrowUntil_) limit_ = kBatchRows;
    return out;
  }

 private:
  std::size_t limit_ = kBatchRows;
  std::uint64_t narrowUntil_ = 0;  // past the last row of the latest batch refused
  bool inserting_ = false;         // the table had a row of the latest COPY
};

class PgUnitStore final : public UnitStore {
 public:
  PgUnitStore(UnitStoreOptions options, ResultsReader reader)
      : options_(std::move(options)), reader_(std::move(reader)), sidecar_(reader_.Path()) {}

  ~PgUnitStore() override { Finish(0ms); }

  // The first connection, on the caller's thread: a refusal stops the start.
  pg::Error Begin() {
    logId_ = LogIdentity();
    std::string confirmedBy, lastUnit;
    std::uint64_t offset = 0;
    // The offset stands after the unit it was saved with, or the log has
    // changed before it since, and every row of it is for the database.
    if (sidecar_.Load(confirmedBy, offset, lastUnit) && reader_.UnitEndsAt(offset, lastUnit)) {
      confirmed_ = offset;
      confirmedBy_ = confirmedBy;
    } else {
      confirmed_ = reader_.DataStart();
    }
    status_.server = pg::ServerOf(options_.conninfo);
    status_.awaySince = std::chrono::system_clock::now();
    status_.reason = "not connected yet";
    Restart(confirmed_);
    const pg::Error e = Connect(Clock::now() + options_.firstConnect);
    if (e.kind == pg::Error::Kind::Usage || e.kind == pg::Error::Kind::Refused) return e;
    if (e) Pause();
    thread_ = std::thread([this] { Run(); });
    return {};
  }

  void Added() override {
    std::lock_guard lock(mutex_);
    added_ = true;
    changed_.notify_all();
  }

  UnitStoreStatus Status() const override {
    std::lock_guard lock(mutex_);
    return status_;
  }

  void Finish(std::chrono::milliseconds grace) override {
    {
      std::lock_guard lock(mutex_);
      if (!stopping_) stopDeadline_ = Clock::now() + grace;
      stopping_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Note(const std::string& line) {
    if (options_.note) options_.note(line);
  }

  // The identity of the file at the log's path (device and inode, volume
  // and file index on Windows); zeros where nothing is there.
  std::pair<std::uint64_t, std::uint64_t> LogIdentity() const {
    platform::FolderKey key;
    if (!platform::FileKeyAt(platform::PathFromArgument(reader_.Path().c_str()), key)) return {};
    return {key.volume, key.index};
  }

  // Reads the log again from `from`: the rows to send are those after it.
  void Restart(std::uint64_t from) {
    pending_.clear();
    readTo_ = from;
    beyond_ = 0;
    ReadMore(true);
  }

  // Takes the log's new rows into the queue, up to its bound; rows beyond it
  // are counted, to be read when the queue has room.
  void ReadMore(bool countAll) {
    std::size_t appended = 0;
    if (pending_.size() >= kMaxPendingRows && !countAll) {
      std::lock_guard lock(mutex_);
      status_.waiting = pending_.size() + beyond_;
      return;
    }
    while (pending_.size() < kMaxPendingRows) {
      ReadBatch batch;
      if (HidResult r = reader_.Read(readTo_, 1 << 20, batch); !r) {
        Note("database: " + r.error);
        break;
      }
      for (const UnreadableRow& bad : batch.unreadable) {
        Note("database: " + reader_.Path() + ": line " +
             std::to_string(reader_.LineOf(bad.offset)) + " is not sent: " + bad.reason);
        std::lock_guard lock(mutex_);
        ++status_.unreadable;
      }
      for (std::size_t i = 0; i < batch.units.size(); ++i)
        pending_.push_back(
            {std::move(batch.units[i].first), batch.starts[i], batch.units[i].second});
      appended += batch.units.size() + batch.unreadable.size();
      if (batch.next == readTo_) break;
      readTo_ = batch.next;
    }
    if (pending_.size() >= kMaxPendingRows && countAll) {
      beyond_ = reader_.RecordsFrom(readTo_);
    } else if (pending_.size() < kMaxPendingRows) {
      beyond_ = 0;  // the whole log is read
    } else {
      beyond_ -= std::min(beyond_, appended);
    }
    std::lock_guard lock(mutex_);
    status_.waiting = pending_.size() + beyond_;
  }

  void Away(const std::string& reason,
            UnitStoreStatus::State state = UnitStoreStatus::State::Away) {
    std::lock_guard lock(mutex_);
    if (status_.state == UnitStoreStatus::State::Connected)
      status_.awaySince = std::chrono::system_clock::now();
    status_.state = state;
    status_.reason = reason;
  }

  pg::Error Connect(Clock::time_point deadline) {
    std::string databaseId;
    const pg::Error e = Open(options_.conninfo, true, deadline, link_, databaseId);
    if (e) {
      link_.reset();
      Away(e.text, e.kind == pg::Error::Kind::Refused ? UnitStoreStatus::State::Refused
                                                      : UnitStoreStatus::State::Away);
      return e;
    }
    if (databaseId != confirmedBy_) {
      // Another database than the one that confirmed: all of the log is for it.
      confirmedBy_ = databaseId;
      confirmed_ = reader_.DataStart();
      Restart(confirmed_);
    }
    pause_ = kFirstRetry;
    std::lock_guard lock(mutex_);
    status_.state = UnitStoreStatus::State::Connected;
    status_.server = link_->Server();
    status_.reason.clear();
    return {};
  }

  // The next connection after a pause that grows while the server stays away.
  void Pause() {
    nextTry_ = Clock::now() + pause_;
    pause_ = std::min<Clock::duration>(pause_ * 2, kLongestPause);
  }

  void Lost(const pg::Error& e) {
    if (pg::Forbidden(e)) {
      // The rows wait, and the server is asked again now and then: a grant
      // given meanwhile lets them go.
      Away(link_->Server() + ": " + e.text, UnitStoreStatus::State::Refused);
      pause_ = kLongestPause;
    } else {
      Away(e.text);
    }
    link_.reset();
    Pause();
  }

  // One statement; while the server works on it, the log is read ahead.
  void SendBatch() {
    const BatchOutcome sent =
        batcher_.SendFront(*link_, pending_, options_.station, [this] { ReadMore(false); });
    if (sent.failed) {
      Lost(sent.failed);
      return;
    }
    if (sent.taken == 0) return;  // refused whole: sent again in halves
    if (sent.refused)
      Note("database: " + link_->Server() + " refused the unit " + pending_.front().unit.unitId +
           " (" + reader_.Path() + ": line " +
           std::to_string(reader_.LineOf(pending_.front().start)) + "): " + sent.refused.text +
           "; it stays in the log only");
    confirmed_ = pending_[sent.taken - 1].end;
    const std::string lastUnit = pending_[sent.taken - 1].unit.unitId;
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(sent.taken));
    if (!sidecar_.Save(confirmedBy_, confirmed_, lastUnit) && !sidecarNoted_) {
      sidecarNoted_ = true;
      Note("database: cannot write " + reader_.Path() +
           ".dbsent; a restart sends the log's rows again (the database keeps each once)");
    }
    const std::size_t refused = sent.refused ? 1 : 0;
    std::lock_guard lock(mutex_);
    status_.sent += sent.taken - refused;
    status_.refused += refused;
    status_.waiting = pending_.size() + beyond_;
  }

  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      const bool added = std::exchange(added_, false);
      const bool stopping = stopping_;
      const auto stopAt = stopDeadline_;
      lock.unlock();
      // A row beyond the queue's bound is counted now and read later.
      if (added && pending_.size() >= kMaxPendingRows) ++beyond_;
      // The log deleted or replaced: what is at its path now is not this
      // station's record, and is never sent as it. The rows read before go.
      if (!logMoved_ && LogIdentity() != logId_) {
        logMoved_ = true;
        Note("database: " + reader_.Path() +
             " is no longer the log this station opened (deleted or replaced); no more rows "
             "are read from it");
      }
      if (!logMoved_) ReadMore(false);
      const auto now = Clock::now();
      if (stopping && (pending_.empty() || !link_ || now >= stopAt)) return;
      if (!link_ && now >= nextTry_) {
        if (Connect(now + kConnectTime)) Pause();
      } else if (link_ && !pending_.empty()) {
        SendBatch();
      } else if (link_ && now >= nextCheck_) {
        // An idle connection is tried now and then, so that what is shown
        // stays true while no unit ends.
        nextCheck_ = now + kIdleCheck;
        if (pg::Error e = link_->Exec("SELECT 1", {}, now + kStatementTime)) Lost(e);
      }
      lock.lock();
      // Stopping, each round sends or ends: the grace is a bound on the
      // sending, never a wait once nothing is left.
      if (added_ || stopping_ || (link_ && !pending_.empty())) continue;
      const auto wake = link_ ? nextCheck_ : nextTry_;
      changed_.wait_until(lock, stopping_ ? std::min(wake, stopDeadline_) : wake,
                          [&] { return added_ || stopping_ != stopping; });
    }
  }

  const UnitStoreOptions options_;
  const ResultsReader reader_;
  const Sidecar sidecar_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  UnitStoreStatus status_;  // under mutex_
  bool added_ = false;      // under mutex_
  bool stopping_ = false;   // under mutex_
  Clock::time_point stopDeadline_{};

  // The sender's own (the caller's before the thread starts).
  std::unique_ptr<pg::Link> link_;
  Pending pending_;
  Batcher batcher_;
  std::uint64_t readTo_ = 0;
  std::size_t beyond_ = 0;
  std::uint64_t confirmed_ = 0;
  std::string confirmedBy_;
  Clock::duration pause_ = kFirstRetry;
  Clock::time_point nextTry_{};
  Clock::time_point nextCheck_{};
  bool sidecarNoted_ = false;
  std::pair<std::uint64_t, std::uint64_t> logId_{};  // the log's identity at the start
  bool logMoved_ = false;
  std::thread thread_;
};

StoreRefusal RefusalOf(const pg::Error& e) {
  switch (e.kind) {
    case pg::Error::Kind::Usage:
      return StoreRefusal::Usage;
    case pg::Error::Kind::Unreachable:
    case pg::Error::Kind::Lost:
      return StoreRefusal::Unreachable;
    default:
      return StoreRefusal::Refused;
  }
}

// A server's name leads every line about it.
std::string Named(const std::string& conninfo, const pg::Error& e) {
  const std::string server = pg::ServerOf(conninfo);
  if (e.kind == pg::Error::Kind::Usage || e.text.rfind(server, 0) == 0) return e.text;
  return "database " + server + ": " + e.text;
}

// The caller's time zone as the server reads it: TZ where set (a name, or a
// POSIX rule), else the system's (/etc/localtime's link into the zone
// database); empty where neither says.
std::string CallerTimeZone() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) return tz[0] == ':' ? tz + 1 : tz;
  std::error_code error;
  const std::filesystem::path target = std::filesystem::read_symlink("/etc/localtime", error);
  const std::string text = error ? std::string() : target.generic_string();
  const std::size_t at = text.find("zoneinfo/");
  return at == std::string::npos ? std::string() : text.substr(at + 9);
}

// The session reads and shows times in the caller's zone, as the rest of
// kbupdate does, not in the server's; where the server does not know the
// zone's name, the caller's offset now stands for it.
void UseCallerTimeZone(pg::Link& link) {
  const auto deadline = Clock::now() + kStatementTime;
  const std::string zone = CallerTimeZone();
  if (!zone.empty() && !link.Exec("SELECT set_config('TimeZone', $1, false)", {zone}, deadline))
    return;
  const std::string now = IsoTime(std::chrono::system_clock::now());  // ...+09:00
  if (now.size() == 25)
    (void)link.Exec("SELECT set_config('TimeZone', $1, false)",
                    {"UTC" + std::string(1, now[19] == '+' ? '-' : '+') + now.substr(20)},
                    deadline);
}

}  // namespace

const char* MissingDatabaseSupport() {
  return nullptr;
}

std::string HostName() {
  return platform::HostName();
}

std::string MaskedConninfo(const std::string& conninfo) {
  return pg::MaskConninfo(conninfo);
}

std::string HideConninfoPasswords(int argc, char** argv) {
  bool hidden = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    char* value = arg == "--db" && i + 1 < argc ? argv[++i]
                  : arg.rfind("--db=", 0) == 0  ? argv[i] + 5
                                                : nullptr;
    if (!value || pg::MaskConninfo(value) == value) continue;
    for (char* c = value; *c; ++c) *c = '*';
    hidden = true;
  }
  if (!hidden) return {};
  return std::string("--db holds a password, which others may read from the shell's history or "
                     "the process list; keep it in ") +
         pg::PasswordPlace() + " instead";
}

std::unique_ptr<UnitStore> StartUnitStore(const UnitStoreOptions& options,
                                          const std::string& logPath, std::string& error,
                                          StoreRefusal& refusal) {
  ResultsReader reader;
  if (HidResult r = ResultsReader::Open(logPath, reader); !r) {
    error = r.error;
    refusal = StoreRefusal::Refused;
    return nullptr;
  }
  auto store = std::make_unique<PgUnitStore>(options, std::move(reader));
  if (const pg::Error e = store->Begin()) {
    error = Named(options.conninfo, e);
    refusal = RefusalOf(e);
    return nullptr;
  }
  refusal = StoreRefusal::None;
  return store;
}

std::string PushLog(const UnitStoreOptions& options, const std::string& logPath, PushCounts& counts,
                    StoreRefusal& refusal, const std::function<void(std::size_t done)>& progress) {
  counts = {};
  ResultsReader reader;
  if (HidResult r = ResultsReader::Open(logPath, reader); !r) {
    refusal = StoreRefusal::Usage;
    return r.error;
  }
  std::unique_ptr<pg::Link> link;
  std::string databaseId;
  if (pg::Error e = Open(options.conninfo, true, Clock::now() + kConnectTime, link, databaseId)) {
    refusal = RefusalOf(e);
    return Named(options.conninfo, e);
  }
  auto note = [&](const std::string& line) {
    if (options.note) options.note(line);
  };
  auto lineOf = [&](std::uint64_t offset) {
    return logPath + ": line " + std::to_string(reader.LineOf(offset));
  };
  auto failed = [&](const pg::Error& e) {
    refusal = e.kind == pg::Error::Kind::Lost ? StoreRefusal::Unreachable : StoreRefusal::Refused;
    return Named(options.conninfo, e) + " (" + std::to_string(counts.sent) +
           " rows were sent before; pushing again sends the rest)";
  };
  // Every row, whatever LOG.dbsent says: the counts tell what was new. The
  // log is read ahead while the server works on a batch.
  std::uint64_t at = reader.DataStart();
  Pending rows;
  bool ended = false;
  std::string readError;
  auto readUpTo = [&](std::size_t target) {
    while (!ended && rows.size() < target) {
      ReadBatch batch;
      if (HidResult r = reader.Read(at, 1 << 20, batch); !r) {
        readError = r.error;
        ended = true;
        return;
      }
      for (const UnreadableRow& bad : batch.unreadable) {
        ++counts.unreadable;
        note(lineOf(bad.offset) + " is not sent: " + bad.reason);
      }
      for (std::size_t i = 0; i < batch.units.size(); ++i)
        rows.push_back({std::move(batch.units[i].first), batch.starts[i], batch.units[i].second});
      if (batch.next == at) {
        ended = true;
        if (batch.unended) {
          ++counts.unreadable;
          note(lineOf(at) + ", the last, is cut off (no line break ends it); not sent");
        }
      }
      at = batch.next;
    }
  };
  Batcher batcher;
  std::uint64_t lastEnd = 0;
  std::string lastUnit;
  for (;;) {
    // A batch before the first statement; the rest while statements run.
    if (rows.size() < kBatchRows) readUpTo(kBatchRows);
    if (!readError.empty()) {
      refusal = StoreRefusal::Usage;
      return readError;
    }
    if (rows.empty()) break;
    const BatchOutcome sent =
        batcher.SendFront(*link, rows, options.station, [&] { readUpTo(kMaxPendingRows); });
    if (sent.failed) return failed(sent.failed);
    if (sent.taken == 0) continue;  // refused whole: sent again in halves
    if (sent.refused) {
      ++counts.refused;
      note(lineOf(rows.front().start) + ": the database refused unit " + rows.front().unit.unitId +
           ": " + sent.refused.text + "; not sent");
    } else if (sent.added < sent.taken) {
      // Rows the table has already are compared with it, so that a log that
      // contradicts itself or the table says where.
      std::vector<std::pair<std::size_t, std::string>> differing;
      if (pg::Error e = pg::DifferingUnits(
              *link, sent.taken, [&](std::size_t i) -> const LoggedUnit& { return rows[i].unit; },
              options.station, Clock::now() + kStatementTime, differing))
        return failed(e);
      for (const auto& [i, columns] : differing) {
        ++counts.differing;
        note(lineOf(rows[i].start) + ": unit " + rows[i].unit.unitId +
             " is in the database already with another " + columns +
             "; the database's row is kept");
      }
    }
    counts.sent += sent.added;
    counts.already += sent.taken - sent.added - (sent.refused ? 1 : 0);
    lastEnd = rows[sent.taken - 1].end;
    lastUnit = rows[sent.taken - 1].unit.unitId;
    rows.erase(rows.begin(), rows.begin() + static_cast<long>(sent.taken));
    if (progress) progress(counts.sent + counts.already);
  }
  if (!lastUnit.empty()) (void)Sidecar(logPath).Save(databaseId, lastEnd, lastUnit);
  refusal = StoreRefusal::None;
  return {};
}

std::string CheckLog(const UnitStoreOptions& options, const std::string& logPath,
                     CheckCounts& counts, StoreRefusal& refusal) {
  counts = {};
  ResultsReader reader;
  if (HidResult r = ResultsReader::Open(logPath, reader); !r) {
    refusal = StoreRefusal::Usage;
    return r.error;
  }
  auto note = [&](std::uint64_t offset, const std::string& text) {
    if (options.note)
      options.note(logPath + ": line " + std::to_string(reader.LineOf(offset)) + ": " + text);
  };
  std::unique_ptr<pg::Link> link;
  std::string databaseId;
  pg::Rows present;
  pg::Error e = pg::Link::Connect(options.conninfo, Clock::now() + kConnectTime, link);
  if (!e)
    e = link->Exec("SELECT to_regclass('kbupdate_units') IS NOT NULL", {},
                   Clock::now() + kStatementTime, &present);
  const bool table = !e && present.At(0, 0) == "t";
  if (!e && table) e = pg::PrepareTable(*link, false, Clock::now() + kStatementTime, databaseId);
  if (e) {
    refusal = RefusalOf(e);
    return Named(options.conninfo, e);
  }
  for (std::uint64_t at = reader.DataStart();;) {
    ReadBatch batch;
    if (HidResult r = reader.Read(at, 1 << 20, batch); !r) {
      refusal = StoreRefusal::Usage;
      return r.error;
    }
    for (const UnreadableRow& bad : batch.unreadable) {
      ++counts.unreadable;
      note(bad.offset, "not a unit: " + bad.reason);
    }
    for (std::size_t i = 0; i < batch.units.size(); ++i) {
      const LoggedUnit& unit = batch.units[i].first;
      bool found = false;
      std::string columns;
      if (table) {
        if (pg::Error d = pg::DifferingColumns(*link, unit, options.station,
                                               Clock::now() + kStatementTime, columns, &found)) {
          refusal = RefusalOf(d);
          return Named(options.conninfo, d);
        }
      }
      if (!found) {
        ++counts.missing;
        note(batch.starts[i], "unit " + unit.unitId + " is not in the database");
      } else if (!columns.empty()) {
        ++counts.differing;
        note(batch.starts[i],
             "unit " + unit.unitId + " differs from the database's row in " + columns);
      } else {
        ++counts.same;
      }
    }
    if (batch.next == at) {
      if (batch.unended) {
        ++counts.unreadable;
        note(at, "the last line is cut off (no line break ends it)");
      }
      break;
    }
    at = batch.next;
  }
  refusal = StoreRefusal::None;
  return {};
}

std::string Summarize(const std::string& conninfo, const std::string& since,
                      const std::string& until, std::vector<SummaryRow>& rows,
                      StoreRefusal& refusal) {
  rows.clear();
  std::unique_ptr<pg::Link> link;
  std::string databaseId;
  pg::Rows present;
  pg::Error e = pg::Link::Connect(conninfo, Clock::now() + kConnectTime, link);
  // A database no station has used yet holds no units; that is no fault.
  if (!e)
    e = link->Exec("SELECT to_regclass('kbupdate_units') IS NULL", {},
                   Clock::now() + kStatementTime, &present);
  if (!e && present.At(0, 0) == "t") {
    refusal = StoreRefusal::None;
    return {};
  }
  if (!e) e = pg::PrepareTable(*link, false, Clock::now() + kStatementTime, databaseId);
  if (!e) UseCallerTimeZone(*link);
  if (e) {
    refusal = RefusalOf(e);
    return Named(conninfo, e);
  }
  // Each bound read by the server on its own, so that one it cannot read
  // as a time (22xxx) is named.
  for (const auto& [option, bound] : {std::pair{"--since", &since}, std::pair{"--until", &until}}) {
    if (bound->empty()) continue;
    if (e = link->Exec("SELECT $1::timestamptz", {*bound}, Clock::now() + kStatementTime); e) {
      refusal = pg::RowRefused(e) ? StoreRefusal::Usage : RefusalOf(e);
      return refusal == StoreRefusal::Usage ? std::string(option) + " '" + *bound + "': " + e.text
                                            : Named(conninfo, e);
    }
  }
  auto bound = [](const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
  };
  // Per image as well as per file name: two builds both called firmware.hex
  // are two lines.
  pg::Rows found;
  e = link->Exec(
      "SELECT station, firmware, image_sha256, count(*),"
      " count(*) FILTER (WHERE result = 'PASS'), count(*) FILTER (WHERE result = 'FAIL'),"
      " extract(epoch FROM min(\"time\" - duration_ms * interval '1 millisecond')),"
      " extract(epoch FROM min(\"time\")), extract(epoch FROM max(\"time\"))"
      " FROM kbupdate_units WHERE ($1::timestamptz IS NULL OR \"time\" >= $1::timestamptz)"
      " AND ($2::timestamptz IS NULL OR \"time\" < $2::timestamptz)"
      " GROUP BY station, firmware, image_sha256 ORDER BY station, firmware, min(\"time\")",
      {bound(since), bound(until)}, Clock::now() + kStatementTime, &found);
  if (e) {
    refusal = RefusalOf(e);
    return Named(conninfo, e);
  }
  auto at = [](const std::string& epoch) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double>(std::stod(epoch))));
  };
  for (int i = 0; i < found.Count(); ++i) {
    SummaryRow r;
    r.station = found.At(i, 0);
    r.firmware = found.At(i, 1);
    r.imageSha256 = found.At(i, 2);
    r.units = std::stoll(found.At(i, 3));
    r.passed = std::stoll(found.At(i, 4));
    r.failed = std::stoll(found.At(i, 5));
    const double began = std::stod(found.At(i, 6));
    r.first = at(found.At(i, 7));
    r.last = at(found.At(i, 8));
    const double hours = (std::stod(found.At(i, 8)) - began) / 3600.0;
    r.unitsPerHour = hours > 0 ? static_cast<double>(r.units) / hours : 0.0;
    rows.push_back(std::move(r));
  }
  refusal = StoreRefusal::None;
  return {};
}

}  // namespace kbt
