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

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/file.h"
#include "station/pg_link.h"
#include "station/results_log.h"
#include "station/results_reader.h"
#include "station/unit_store.h"
#include "station/unit_table.h"

namespace kbt {
namespace {

using pg::Clock;
using namespace std::chrono_literals;

constexpr std::size_t kBatchRows = 100;
constexpr std::size_t kMaxPendingRows = 5000;  // read ahead of the sending, at most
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

  // The device and inode at the log's path; zeros where nothing is there.
  std::pair<dev_t, ino_t> LogIdentity() const {
    struct stat st {};
    if (::stat(reader_.Path().c_str(), &st) != 0) return {};
    return {st.st_dev, st.st_ino};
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
      for (auto& unit : batch.units) pending_.push_back(std::move(unit));
      appended += batch.units.size();
      if (batch.next == readTo_) break;
      readTo_ = batch.next;
    }
    if (pending_.size() >= kMaxPendingRows && countAll) {
      ReadBatch rest;
      for (std::uint64_t at = readTo_; reader_.Read(at, 1 << 20, rest) && rest.next != at;
           at = rest.next)
        beyond_ += rest.units.size();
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

  // One batch in one transaction; rows whose data the server refuses are
  // then sent one by one and those refused skipped (with a note).
  void SendBatch() {
    const std::size_t n = std::min(pending_.size(), kBatchRows);
    std::size_t refused = 0;
    pg::Error e = link_->Exec("BEGIN", {}, Clock::now() + kStatementTime);
    for (std::size_t i = 0; i < n && !e; ++i) {
      bool added = false;
      e = pg::InsertUnit(*link_, pending_[i].first, options_.station, Clock::now() + kStatementTime,
                         added);
    }
    if (!e) e = link_->Exec("COMMIT", {}, Clock::now() + kStatementTime);
    if (e && pg::RowRefused(e)) {
      e = link_->Exec("ROLLBACK", {}, Clock::now() + kStatementTime);
      for (std::size_t i = 0; i < n && !e; ++i) {
        bool added = false;
        e = pg::InsertUnit(*link_, pending_[i].first, options_.station,
                           Clock::now() + kStatementTime, added);
        if (pg::RowRefused(e)) {
          Note("database: " + link_->Server() + " refused the unit " + pending_[i].first.unitId +
               ": " + e.text + "; it stays in the log only");
          ++refused;
          e = {};
        }
      }
    }
    if (e) {
      if (e.kind == pg::Error::Kind::Server) (void)link_->Exec("ROLLBACK", {}, Clock::now() + 2s);
      Lost(e);
      return;
    }
    confirmed_ = pending_[n - 1].second;
    const std::string lastUnit = pending_[n - 1].first.unitId;
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(n));
    if (!sidecar_.Save(confirmedBy_, confirmed_, lastUnit) && !sidecarNoted_) {
      sidecarNoted_ = true;
      Note("database: cannot write " + reader_.Path() +
           ".dbsent; a restart sends the log's rows again (the database keeps each once)");
    }
    std::lock_guard lock(mutex_);
    status_.sent += n - refused;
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
  std::deque<std::pair<LoggedUnit, std::uint64_t>> pending_;
  std::uint64_t readTo_ = 0;
  std::size_t beyond_ = 0;
  std::uint64_t confirmed_ = 0;
  std::string confirmedBy_;
  Clock::duration pause_ = kFirstRetry;
  Clock::time_point nextTry_{};
  Clock::time_point nextCheck_{};
  bool sidecarNoted_ = false;
  std::pair<dev_t, ino_t> logId_{};  // the log's identity at the start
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
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return "station";
  return name;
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
  return "--db holds a password, which others may read from the shell's history or the "
         "process list; keep it in ~/.pgpass (or PGPASSFILE, or a service file) instead";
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
  // One row; a row the table has already is compared with it, so that a
  // log that contradicts itself or the table says where.
  auto send = [&](const LoggedUnit& unit, std::uint64_t start, std::size_t& added,
                  std::size_t& differing) -> pg::Error {
    bool fresh = false;
    if (pg::Error e =
            pg::InsertUnit(*link, unit, options.station, Clock::now() + kStatementTime, fresh))
      return e;
    if (fresh) {
      ++added;
      return {};
    }
    std::string columns;
    if (pg::Error e = pg::DifferingColumns(*link, unit, options.station,
                                           Clock::now() + kStatementTime, columns))
      return e;
    if (!columns.empty()) {
      ++differing;
      note(lineOf(start) + ": unit " + unit.unitId + " is in the database already with another " +
           columns + "; the database's row is kept");
    }
    return {};
  };
  // Every row, whatever LOG.dbsent says: the counts tell what was new.
  std::uint64_t at = reader.DataStart();
  std::uint64_t lastEnd = 0;
  std::string lastUnit;
  for (;;) {
    ReadBatch batch;
    if (HidResult r = reader.Read(at, 1 << 20, batch); !r) {
      refusal = StoreRefusal::Usage;
      return r.error;
    }
    for (const UnreadableRow& bad : batch.unreadable) {
      ++counts.unreadable;
      note(lineOf(bad.offset) + " is not sent: " + bad.reason);
    }
    if (!batch.units.empty()) {
      const std::vector<std::uint64_t>& starts = batch.starts;
      std::size_t added = 0, differing = 0, refused = 0;
      pg::Error e = link->Exec("BEGIN", {}, Clock::now() + kStatementTime);
      for (std::size_t i = 0; i < batch.units.size() && !e; ++i)
        e = send(batch.units[i].first, starts[i], added, differing);
      if (!e) e = link->Exec("COMMIT", {}, Clock::now() + kStatementTime);
      if (e && pg::RowRefused(e)) {
        // A row whose data the server does not take: the batch again row
        // by row, each in a transaction of its own, that row left out.
        added = differing = 0;
        e = link->Exec("ROLLBACK", {}, Clock::now() + kStatementTime);
        for (std::size_t i = 0; i < batch.units.size() && !e; ++i) {
          e = send(batch.units[i].first, starts[i], added, differing);
          if (pg::RowRefused(e)) {
            ++refused;
            note(lineOf(starts[i]) + ": the database refused unit " + batch.units[i].first.unitId +
                 ": " + e.text + "; not sent");
            e = {};
          }
        }
      }
      if (e) {
        refusal =
            e.kind == pg::Error::Kind::Lost ? StoreRefusal::Unreachable : StoreRefusal::Refused;
        return Named(options.conninfo, e) + " (" + std::to_string(counts.sent) +
               " rows were sent before; pushing again sends the rest)";
      }
      counts.sent += added;
      counts.refused += refused;
      counts.differing += differing;
      counts.already += batch.units.size() - added - refused;
      lastEnd = batch.units.back().second;
      lastUnit = batch.units.back().first.unitId;
      if (progress) progress(counts.sent + counts.already);
    }
    if (batch.next == at) {
      if (batch.unended) {
        ++counts.unreadable;
        note(lineOf(at) + ", the last, is cut off (no line break ends it); not sent");
      }
      break;
    }
    at = batch.next;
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
