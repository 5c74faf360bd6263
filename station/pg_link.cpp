#include "station/pg_link.h"

#include <libpq-fe.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kbt::pg {
namespace {

// Where neither the connection string, the environment nor a service file
// says otherwise: a dead peer is noticed within about half a minute.
constexpr int kKeepaliveIdleS = 10;
constexpr int kKeepaliveIntervalS = 5;
constexpr int kKeepaliveCount = 3;
constexpr unsigned kUserTimeoutMs = 20000;

// libpq's messages run over several lines, hints indented; ours are one
// line, and where the server is named already, "connection to server on
// socket ... failed: FATAL:" says nothing more.
std::string OneLine(const char* text) {
  std::string out;
  std::string line;
  auto flush = [&] {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.rfind("connection to server ", 0) == 0) {
      if (const std::size_t failed = line.find(" failed: "); failed != std::string::npos)
        line.erase(0, failed + 9);
    }
    for (const char* level : {"FATAL: ", "ERROR: "})
      if (line.rfind(level, 0) == 0) line.erase(0, std::strlen(level));
    if (!line.empty()) out += (out.empty() ? "" : "; ") + line;
    line.clear();
  };
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == '\n') {
      flush();
    } else if (*p == '\t' || *p == '\r' || *p == ' ') {
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += *p;
    }
  }
  flush();
  return out;
}

std::string Describe(const char* user, const char* host, const char* port, const char* db) {
  // Appended piece by piece: `"x" + std::string` trips GCC 12's -Wrestrict
  // false alarm at -O3 (the Release build).
  auto given = [](const char* s) { return s && *s; };
  std::string out;
  if (given(user)) out.append(user).push_back('@');
  out.append(given(host) ? host : "localhost");
  if (given(port)) out.append(":").append(port);
  out.append("/").append(db ? db : "");
  return out;
}

std::string Describe(PGconn* conn) {
  return Describe(PQuser(conn), PQhost(conn), PQport(conn), PQdb(conn));
}

// The value of `keyword` in use on `conn`, empty when none was set.
std::string Setting(PGconn* conn, const char* keyword) {
  std::string out;
  if (PQconninfoOption* options = PQconninfo(conn)) {
    for (PQconninfoOption* o = options; o->keyword; ++o)
      if (std::strcmp(o->keyword, keyword) == 0 && o->val) out = o->val;
    PQconninfoFree(options);
  }
  return out;
}

// Keepalives on a TCP connection where libpq was told nothing about them.
void SetKeepalives(PGconn* conn) {
  const int fd = PQsocket(conn);
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
  if (address.ss_family != AF_INET && address.ss_family != AF_INET6) return;
  const int on = 1;
  if (Setting(conn, "keepalives").empty()) setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  if (Setting(conn, "keepalives_idle").empty())
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepaliveIdleS, sizeof kKeepaliveIdleS);
  if (Setting(conn, "keepalives_interval").empty())
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepaliveIntervalS, sizeof kKeepaliveIntervalS);
  if (Setting(conn, "keepalives_count").empty())
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepaliveCount, sizeof kKeepaliveCount);
  // Data sent and never acknowledged (a server gone mid-insert).
  if (Setting(conn, "tcp_user_timeout").empty())
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUserTimeoutMs, sizeof kUserTimeoutMs);
}

void NoNotices(void*, const char*) {}

int MsUntil(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 3600000));
}

// SQLSTATEs after which the connection is gone: connection exceptions, and
// a backend terminated, a server shutting down or not yet up.
bool ConnectionGone(const std::string& sqlstate) {
  return sqlstate.rfind("08", 0) == 0 || sqlstate == "57P01" || sqlstate == "57P02" ||
         sqlstate == "57P03";
}

std::string Masked(const std::string& s, std::vector<std::string>& secrets);

}  // namespace

namespace {

// The link through libpq: non-blocking, every wait a poll bounded by the
// deadline.
class LibpqLink final : public Link {
 public:
  explicit LibpqLink(PGconn* conn) : Link(Describe(conn)), conn_(conn) {}
  ~LibpqLink() override { PQfinish(conn_); }

  Error Send(const char* sql, const Params& params, Clock::time_point deadline) override;
  Error Receive(Clock::time_point deadline, Rows* rows) override;
  bool Copies() const override { return true; }
  Error SendCopy(const char* sql, const std::string& data, Clock::time_point deadline) override;
  bool Broken() const override { return !conn_ || PQstatus(conn_) != CONNECTION_OK; }

 private:
  Error Wait(bool write, Clock::time_point deadline);
  Error Flush(Clock::time_point deadline);
  Error LostError(const std::string& what);

  PGconn* conn_;
  std::shared_ptr<PGresult> pending_;  // a result SendCopy took that is Receive's
};

void Fill(PGresult* result, Rows& rows) {
  rows.Clear();
  const int columns = PQnfields(result);
  for (int r = 0; r < PQntuples(result); ++r) {
    std::vector<std::optional<std::string>> row;
    row.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c)
      row.push_back(PQgetisnull(result, r, c)
                        ? std::nullopt
                        : std::optional<std::string>(PQgetvalue(result, r, c)));
    rows.Add(std::move(row));
  }
  const char* n = PQcmdTuples(result);
  rows.SetAffected(*n ? std::atoll(n) : 0);
}

}  // namespace

Error Link::Connect(const std::string& conninfo, Clock::time_point deadline,
                    std::unique_ptr<Link>& out) {
  if (const std::string& missing = ClientMissing(); !missing.empty())
    return Error::Of(Error::Kind::Usage, missing);
  char* parseError = nullptr;
  if (PQconninfoOption* parsed = PQconninfoParse(conninfo.c_str(), &parseError)) {
    PQconninfoFree(parsed);
  } else {
    std::string why = parseError ? OneLine(parseError) : std::string("out of memory");
    PQfreemem(parseError);
    // libpq quotes the string, or the part it could not read: the password
    // too, which is never shown.
    std::vector<std::string> secrets;
    const std::string masked = Masked(conninfo, secrets);
    for (const std::string& secret : secrets)
      for (std::size_t at = why.find(secret); at != std::string::npos;
           at = why.find(secret, at + 3))
        why.replace(at, secret.size(), "***");
    return Error::Of(Error::Kind::Usage, "connection string '" + masked + "': " + why);
  }
  const char* keywords[] = {"dbname", nullptr};
  const char* values[] = {conninfo.c_str(), nullptr};
  std::unique_ptr<PGconn, void (*)(PGconn*)> conn(PQconnectStartParams(keywords, values, 1),
                                                  PQfinish);
  if (!conn) return Error::Of(Error::Kind::Unreachable, "out of memory");
  // The connection string's own connect_timeout (or PGCONNECT_TIMEOUT, or
  // the service file's) shortens the wait.
  if (const std::string t = Setting(conn.get(), "connect_timeout");
      !t.empty() && std::atoi(t.c_str()) > 0)
    deadline =
        std::min(deadline, Clock::now() + std::chrono::seconds(std::max(2, std::atoi(t.c_str()))));

  PostgresPollingStatusType poll = PGRES_POLLING_WRITING;
  while (PQstatus(conn.get()) != CONNECTION_BAD && poll != PGRES_POLLING_OK &&
         poll != PGRES_POLLING_FAILED) {
    pollfd p{PQsocket(conn.get()),
             static_cast<short>(poll == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    const int ready = p.fd < 0 ? 1 : ::poll(&p, 1, MsUntil(deadline));
    if (ready == 0)
      return Error::Of(Error::Kind::Unreachable,
                       Describe(conn.get()) + ": no answer within the connection's time");
    if (ready < 0 && errno != EINTR)
      return Error::Of(Error::Kind::Unreachable,
                       Describe(conn.get()) + ": " + std::strerror(errno));
    poll = PQconnectPoll(conn.get());
  }
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    const std::string why = OneLine(PQerrorMessage(conn.get()));
    // Whether the server is up and took against us, or not there at all:
    // libpq's ping says, without a login.
    const char* pingKeys[] = {"dbname", "connect_timeout", nullptr};
    const char* pingValues[] = {conninfo.c_str(), "3", nullptr};
    PGPing ping = PQpingParams(pingKeys, pingValues, 1);
    // No answer with the connection's own SSL settings, an answer without
    // them: the server is there and those settings can never work with it
    // (sslmode=require against a server without SSL, a certificate that
    // does not match), which no retry mends.
    if (ping == PQPING_NO_RESPONSE) {
      const char* plainKeys[] = {"dbname", "connect_timeout", "sslmode", "gssencmode", nullptr};
      const char* plainValues[] = {conninfo.c_str(), "3", "disable", "disable", nullptr};
      if (PQpingParams(plainKeys, plainValues, 1) == PQPING_OK) ping = PQPING_OK;
    }
    const Error::Kind kind = ping == PQPING_OK           ? Error::Kind::Refused
                             : ping == PQPING_NO_ATTEMPT ? Error::Kind::Usage
                                                         : Error::Kind::Unreachable;
    return Error::Of(kind, why.empty() ? Describe(conn.get()) + ": connection failed" : why);
  }
  PQsetNoticeProcessor(conn.get(), NoNotices, nullptr);
  SetKeepalives(conn.get());
  if (PQsetnonblocking(conn.get(), 1) != 0)
    return Error::Of(Error::Kind::Lost, OneLine(PQerrorMessage(conn.get())));
  out.reset(new LibpqLink(conn.release()));
  return {};
}

Error LibpqLink::LostError(const std::string& what) {
  std::string why = conn_ ? OneLine(PQerrorMessage(conn_)) : std::string();
  return Error::Of(Error::Kind::Lost, Server() + ": " + what + (why.empty() ? "" : ": " + why));
}

Error LibpqLink::Wait(bool write, Clock::time_point deadline) {
  pollfd p{PQsocket(conn_), static_cast<short>(write ? POLLIN | POLLOUT : POLLIN), 0};
  if (p.fd < 0) return LostError("no connection");
  for (;;) {
    const int ready = ::poll(&p, 1, MsUntil(deadline));
    if (ready > 0) return {};
    if (ready == 0) {
      // Nothing more can be told on this connection: the statement's fate
      // is unknown, which every caller can live with (its rows are sent
      // again and counted once).
      PQfinish(conn_);
      conn_ = nullptr;
      return Error::Of(Error::Kind::Lost, Server() + ": no answer in time");
    }
    if (errno != EINTR) return LostError(std::strerror(errno));
  }
}

Error LibpqLink::Send(const char* sql, const Params& params, Clock::time_point deadline) {
  if (Broken()) return LostError("connection lost");
  std::vector<const char*> values;
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  const int sent = params.empty() ? PQsendQuery(conn_, sql)
                                  : PQsendQueryParams(conn_, sql, static_cast<int>(values.size()),
                                                      nullptr, values.data(), nullptr, nullptr, 0);
  if (!sent) return LostError("sending failed");
  return Flush(deadline);
}

Error LibpqLink::Flush(Clock::time_point deadline) {
  for (;;) {
    const int flushed = PQflush(conn_);
    if (flushed < 0) return LostError("sending failed");
    if (flushed == 0) return {};
    if (Error e = Wait(true, deadline)) return e;
    if (!PQconsumeInput(conn_)) return LostError("connection lost");
  }
}

Error LibpqLink::SendCopy(const char* sql, const std::string& data, Clock::time_point deadline) {
  if (Error e = Send(sql, {}, deadline)) return e;
  // The server says it takes the data (or why not) before any is sent.
  while (PQisBusy(conn_)) {
    if (Error e = Wait(false, deadline)) return e;
    if (!PQconsumeInput(conn_)) return LostError("connection lost");
  }
  {
    std::shared_ptr<PGresult> ready(PQgetResult(conn_), PQclear);
    if (!ready) return LostError("no answer to COPY");
    if (PQresultStatus(ready.get()) != PGRES_COPY_IN) {
      // Refused before the data: the error is Receive's to tell, from the
      // results still to come and this one.
      pending_ = std::move(ready);
      return {};
    }
  }
  constexpr std::size_t kPiece = std::size_t{256} << 10;
  for (std::size_t at = 0; at < data.size();) {
    const int piece = static_cast<int>(std::min(kPiece, data.size() - at));
    const int put = PQputCopyData(conn_, data.data() + at, piece);
    if (put < 0) {
      // The server refused the data while it came (its error ended the
      // COPY): Receive tells it, or the connection is gone.
      return Broken() ? LostError("sending failed") : Error{};
    }
    if (put == 0) {
      if (Error e = Wait(true, deadline)) return e;
      if (!PQconsumeInput(conn_)) return LostError("connection lost");
      continue;
    }
    at += static_cast<std::size_t>(piece);
  }
  for (;;) {
    const int ended = PQputCopyEnd(conn_, nullptr);
    if (ended < 0) return Broken() ? LostError("sending failed") : Error{};
    if (ended > 0) break;
    if (Error e = Wait(true, deadline)) return e;
    if (!PQconsumeInput(conn_)) return LostError("connection lost");
  }
  return Flush(deadline);
}

Error LibpqLink::Receive(Clock::time_point deadline, Rows* rows) {
  if (!conn_) {
    pending_.reset();
    return LostError("connection lost");
  }
  Error error;
  for (;;) {
    while (PQisBusy(conn_)) {
      if (Error e = Wait(false, deadline)) return e;
      if (!PQconsumeInput(conn_)) return LostError("connection lost");
    }
    std::shared_ptr<PGresult> result =
        pending_ ? std::move(pending_) : std::shared_ptr<PGresult>(PQgetResult(conn_), PQclear);
    if (!result) break;
    const ExecStatusType status = PQresultStatus(result.get());
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
      if (rows) Fill(result.get(), *rows);
    } else if (!error) {
      const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
      const char* primary = PQresultErrorField(result.get(), PG_DIAG_MESSAGE_PRIMARY);
      error = Error::Of(Error::Kind::Server,
                        OneLine(primary ? primary : PQresultErrorMessage(result.get())),
                        state ? state : "");
    }
  }
  if (error && (ConnectionGone(error.sqlstate) || Broken())) {
    error.kind = Error::Kind::Lost;
    error.text = Server() + ": " + error.text;
  } else if (!error && Broken()) {
    return LostError("connection lost");
  }
  return error;
}

namespace {

// The connection string with each password value replaced by "***"; the
// values replaced go to `secrets`.
std::string Masked(const std::string& s, std::vector<std::string>& secrets) {
  auto hide = [&](std::string& out, std::size_t from, std::size_t count) {
    if (count == 0) return;
    secrets.push_back(out.substr(from, count));
    out.replace(from, count, "***");
  };
  const bool uri = s.rfind("postgresql://", 0) == 0 || s.rfind("postgres://", 0) == 0;
  if (uri) {
    std::string out = s;
    // postgresql://user:secret@host/db: the part of the authority before '@'.
    const std::size_t start = out.find("://") + 3;
    const std::size_t at = out.find('@', start);
    const std::size_t slash = out.find_first_of("/?", start);
    if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
      const std::size_t colon = out.find(':', start);
      if (colon != std::string::npos && colon < at) hide(out, colon + 1, at - colon - 1);
    }
    // ...?password=secret&...
    for (std::size_t q = out.find('?'); q != std::string::npos; q = out.find('&', q + 1)) {
      if (out.compare(q + 1, 9, "password=") != 0) continue;
      const std::size_t from = q + 10;
      const std::size_t to = std::min(out.find('&', from), out.size());
      hide(out, from, to - from);
    }
    return out;
  }
  // keyword = value, value 'quoted' with \' and \\ escapes or bare up to a blank.
  std::string out;
  std::size_t i = 0;
  auto blank = [&](std::size_t k) {
    return k < s.size() && std::isspace(static_cast<unsigned char>(s[k]));
  };
  while (i < s.size()) {
    const std::size_t keyStart = i;
    while (i < s.size() && s[i] != '=' && !blank(i)) ++i;
    const std::string key = s.substr(keyStart, i - keyStart);
    while (blank(i)) ++i;
    if (i >= s.size() || s[i] != '=') {
      out += s.substr(keyStart);
      return out;
    }
    ++i;
    while (blank(i)) ++i;
    const std::size_t valueStart = i;
    if (i < s.size() && s[i] == '\'') {
      for (++i; i < s.size() && s[i] != '\''; ++i)
        if (s[i] == '\\') ++i;
      if (i < s.size()) ++i;
    } else {
      while (i < s.size() && !blank(i)) ++i;
    }
    out += s.substr(keyStart, valueStart - keyStart);
    std::string value = s.substr(valueStart, i - valueStart);
    if (key == "password") hide(value, 0, value.size());
    out += value;
    while (blank(i)) out += s[i++];
  }
  return out;
}

}  // namespace

const char* PasswordPlace() {
  return "~/.pgpass (or PGPASSFILE, or a service file)";
}

std::string MaskConninfo(const std::string& conninfo) {
  std::vector<std::string> secrets;
  return Masked(conninfo, secrets);
}

std::string ServerOf(const std::string& conninfo) {
  std::string user, host, port, db;
  auto take = [&](PQconninfoOption* options) {
    for (PQconninfoOption* o = options; o && o->keyword; ++o) {
      if (!o->val || !*o->val) continue;
      const std::string k = o->keyword;
      if (k == "user") user = o->val;
      if (k == "host") host = o->val;
      if (k == "port") port = o->val;
      if (k == "dbname") db = o->val;
    }
  };
  if (PQconninfoOption* defaults = PQconndefaults()) {
    take(defaults);
    PQconninfoFree(defaults);
  }
  if (PQconninfoOption* parsed = PQconninfoParse(conninfo.c_str(), nullptr)) {
    take(parsed);
    PQconninfoFree(parsed);
  }
  if (db.empty()) db = user;
  return Describe(user.c_str(), host.c_str(), port.c_str(), db.c_str());
}

}  // namespace kbt::pg
