// One connection to a PostgreSQL server, thin: a handle that closes itself,
// statements only with their parameters apart, results copied out, and
// every wait bounded by a deadline, so that a server that stops answering
// costs a bounded wait and never a hang. Link is the whole face of it; the
// client library behind it is the build's: ODBC on Windows
// (pg_link_odbc.cpp, psqlODBC behind odbc32), libpq elsewhere (pg_link.cpp), whose
// connection string, PG* environment variables and service file mean
// exactly what libpq makes of them; only where none of them sets the TCP
// keepalives or the user timeout does the link set its own. libpq is opened
// on the first call into it (pg_loader.cpp), not at the program's start.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kbt::pg {

using Clock = std::chrono::steady_clock;

struct Error {
  enum class Kind {
    None,
    Usage,        // the connection string does not parse, or libpq cannot be loaded
    Unreachable,  // no server answered (in time), or it is starting or stopping
    Refused,      // the server answered and refused the connection
    Lost,         // the connection broke, or a statement ran out of time
    Server,       // the server refused a statement; sqlstate says why
  };
  Kind kind = Kind::None;
  std::string text;  // one line, no password in it
  std::string sqlstate;
  explicit operator bool() const { return kind != Kind::None; }
  static Error Of(Kind kind, std::string text, std::string sqlstate = {}) {
    return {kind, std::move(text), std::move(sqlstate)};
  }
};

// What a statement returned, copied out of the client library's result.
class Rows {
 public:
  int Count() const { return static_cast<int>(cells_.size()); }
  std::string At(int row, int column) const {
    return Null(row, column) ? std::string() : *cells_[row][column];
  }
  bool Null(int row, int column) const {
    return row >= Count() || column >= static_cast<int>(cells_[row].size()) || !cells_[row][column];
  }
  // Rows an INSERT, UPDATE, DELETE or COPY touched.
  std::int64_t Affected() const { return affected_; }

  // Filled by the link.
  void Clear() {
    cells_.clear();
    affected_ = 0;
  }
  void Add(std::vector<std::optional<std::string>> row) { cells_.push_back(std::move(row)); }
  void SetAffected(std::int64_t affected) { affected_ = affected; }

 private:
  std::vector<std::vector<std::optional<std::string>>> cells_;
  std::int64_t affected_ = 0;
};

using Params = std::vector<std::optional<std::string>>;  // nullopt: SQL NULL

// The seam between the shared record's logic (the table, the sender, push
// and summary) and the client library that reaches the server: libpq in
// pg_link.cpp, or ODBC in pg_link_odbc.cpp. The logic asks no more of a
// link than this.
class Link {
 public:
  virtual ~Link() = default;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Connects, at the latest by `deadline` (sooner where connect_timeout says).
  static Error Connect(const std::string& conninfo, Clock::time_point deadline,
                       std::unique_ptr<Link>& out);
  // One statement (several with no parameters), done by `deadline`; a
  // statement still running then loses the connection.
  Error Exec(const char* sql, const Params& params, Clock::time_point deadline,
             Rows* rows = nullptr) {
    if (Error e = Send(sql, params, deadline)) return e;
    return Receive(deadline, rows);
  }
  // Exec in two halves, so that the caller can work while the server does:
  // Send hands the statement over (done once the last byte is out), Receive
  // waits for its outcome. Nothing else is sent between the two.
  virtual Error Send(const char* sql, const Params& params, Clock::time_point deadline) = 0;
  virtual Error Receive(Clock::time_point deadline, Rows* rows = nullptr) = 0;
  // Whether SendCopy can be used: COPY ... FROM STDIN is a protocol of its
  // own, which not every client library speaks.
  virtual bool Copies() const = 0;
  // A COPY ... FROM STDIN (`sql`) with `data` in the form the statement
  // names, handed over like Send, its outcome by Receive (Affected(): the
  // rows copied). A server that refuses the data refuses it whole.
  virtual Error SendCopy(const char* sql, const std::string& data, Clock::time_point deadline) = 0;
  // user@host:port/database.
  const std::string& Server() const { return server_; }
  virtual bool Broken() const = 0;

 protected:
  explicit Link(std::string server) : server_(std::move(server)) {}

 private:
  std::string server_;
};

// Why libpq cannot be used in this process (one line naming the library and
// its Debian package); empty where it can. The first call opens it.
const std::string& ClientMissing();

// Where the link's client reads a password from, for advice: libpq's
// ~/.pgpass, or the ODBC driver's DSN and pgpass file.
const char* PasswordPlace();

// The connection string as it may be shown: the value of any password in
// key=value form or in a URI replaced by "***".
std::string MaskConninfo(const std::string& conninfo);
// The server a connection string names, as far as can be told without
// connecting (libpq's defaults for what it leaves out).
std::string ServerOf(const std::string& conninfo);

}  // namespace kbt::pg
