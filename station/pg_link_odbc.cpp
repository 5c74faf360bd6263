// The link to the PostgreSQL server through ODBC, the database interface
// every Windows machine has (odbc32), with the server's own ODBC driver
// (psqlODBC, "PostgreSQL Unicode") on the station. The connection string is
// ODBC's (Driver={PostgreSQL Unicode};Server=...;Database=...;Uid=... or
// DSN=NAME); the statements are the same as through libpq: "$N" parameters
// become ODBC's "?", and BEGIN, COMMIT and ROLLBACK become the connection's
// own transaction calls, since the driver keeps its own idea of whether a
// transaction is open. Text goes both ways as UTF-16 (the W calls), so that
// no code page stands between the log's UTF-8 and the server's.
//
// Every statement is bounded: the driver is given the time left as its query
// timeout, and a watchdog cancels (SQLCancel) a statement still running at
// its deadline; the connection is then given up, as through libpq.
//
// The driver reports every failed login as SQLSTATE 08001; whether the
// server answered ("FATAL: ..." from the server itself) or nobody did tells a
// refusal from a server away.
#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/utf8.h"
#include "station/pg_link.h"

namespace kbt::pg {
namespace {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "ODBC's wide text is UTF-16");

std::u16string Utf16(const std::string& s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    std::size_t n;
    if (c < 0x80) {
      cp = c, n = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F, n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F, n = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07, n = 4;
    } else {
      cp = 0xFFFD, n = 1;
    }
    bool valid = i + n <= s.size();
    for (std::size_t k = 1; valid && k < n; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      valid = (d & 0xC0) == 0x80;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (!valid) cp = 0xFFFD, n = 1;
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf8(const char16_t* s, std::size_t length) {
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < length && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
    platform::AppendUtf8(out, cp);
  }
  return out;
}

SQLWCHAR* Wide(std::u16string& s) {
  return reinterpret_cast<SQLWCHAR*>(s.data());
}

// One environment for the process, made on first use.
SQLHENV Environment() {
  static SQLHENV env = [] {
    SQLHENV h = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h))) return SQLHENV{};
    SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return h;
  }();
  return env;
}

struct Diagnostic {
  std::string sqlstate;
  std::string text;
  std::string raw;  // every message as the driver gave it, one per line
};

// The first record's SQLSTATE and every record's message on one line, the
// driver's "[unixODBC]"-style prefixes and the server's "ERROR:" dropped.
Diagnostic Diagnose(SQLSMALLINT type, SQLHANDLE handle) {
  Diagnostic d;
  for (SQLSMALLINT i = 1;; ++i) {
    SQLWCHAR state[6] = {};
    SQLWCHAR message[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, handle, i, state, &native, message,
                                      static_cast<SQLSMALLINT>(std::size(message)), &length)))
      break;
    if (d.sqlstate.empty()) d.sqlstate = Utf8(reinterpret_cast<const char16_t*>(state), 5);
    std::string text = Utf8(reinterpret_cast<const char16_t*>(message),
                            std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(
                                                      length, 0)),
                                                  std::size(message) - 1));
    d.raw += text + "\n";
    while (!text.empty() && text.front() == '[') {
      const std::size_t close = text.find(']');
      if (close == std::string::npos) break;
      text.erase(0, close + 1);
    }
    // The driver's own trailers say nothing the server's message does not.
    for (const char* trailer : {"Error while executing the query", "Error while preparing parameters"})
      if (const std::size_t at = text.find(trailer); at != std::string::npos)
        text.erase(at, std::strlen(trailer));
    std::string line;
    for (char c : text) {
      if (c == '\n') {
        while (!line.empty() && (line.back() == ' ' || line.back() == ';')) line.pop_back();
        if (!line.empty()) line += "; ";
        continue;
      }
      if (c == '\r' || c == '\t') c = ' ';
      if (c == ' ' && (line.empty() || line.back() == ' ')) continue;
      line += c;
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == ';')) line.pop_back();
    for (const char* noise : {"connection to server ", "ERROR: ", "FATAL: "}) {
      if (line.rfind(noise, 0) != 0) continue;
      if (std::strcmp(noise, "connection to server ") == 0) {
        const std::size_t failed = line.find(" failed: ");
        if (failed != std::string::npos) line.erase(0, failed + 9);
      } else {
        line.erase(0, std::strlen(noise));
      }
    }
    if (const std::size_t fatal = line.find("FATAL: "); fatal == 0) line.erase(0, 7);
    if (!line.empty() && d.text.find(line) == std::string::npos)
      d.text += (d.text.empty() ? "" : "; ") + line;
  }
  return d;
}

// SQLSTATEs after which the connection is gone: connection exceptions, and
// a backend terminated, a server shutting down or not yet up.
bool ConnectionGone(const std::string& sqlstate) {
  return sqlstate.rfind("08", 0) == 0 || sqlstate == "57P01" || sqlstate == "57P02" ||
         sqlstate == "57P03" || sqlstate == "HYT00" || sqlstate == "HYT01" ||
         sqlstate == "HY008";
}

// key=value;key={value;with;semicolons};... as ODBC reads it.
struct Attribute {
  std::string key;  // as written
  std::string value;
  std::size_t valueStart = 0, valueEnd = 0;
};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trimmed(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

bool ParseAttributes(const std::string& s, std::vector<Attribute>& out) {
  out.clear();
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == ';' || s[i] == ' ') {
      ++i;
      continue;
    }
    const std::size_t eq = s.find('=', i);
    if (eq == std::string::npos) return false;
    Attribute a;
    a.key = Trimmed(s.substr(i, eq - i));
    i = eq + 1;
    while (i < s.size() && s[i] == ' ') ++i;
    a.valueStart = i;
    if (i < s.size() && s[i] == '{') {
      const std::size_t close = s.find('}', i);
      if (close == std::string::npos) return false;
      a.value = s.substr(i + 1, close - i - 1);
      i = close + 1;
      a.valueEnd = i;
      while (i < s.size() && s[i] != ';') ++i;
    } else {
      const std::size_t end = std::min(s.find(';', i), s.size());
      a.value = Trimmed(s.substr(i, end - i));
      a.valueEnd = end;
      i = end;
    }
    out.push_back(std::move(a));
  }
  return true;
}

std::string Value(const std::vector<Attribute>& attributes,
                  std::initializer_list<const char*> keys) {
  for (const Attribute& a : attributes)
    for (const char* k : keys)
      if (Lower(a.key) == k) return a.value;
  return {};
}

bool IsPasswordKey(const std::string& key) {
  const std::string k = Lower(key);
  return k == "pwd" || k == "password";
}

std::string Describe(const std::string& user, const std::string& host, const std::string& port,
                     const std::string& db) {
  std::string out;
  if (!user.empty()) out.append(user).push_back('@');
  out.append(host.empty() ? "localhost" : host);
  if (!port.empty()) out.append(":").append(port);
  out.append("/").append(db);
  return out;
}

// The statement with "$N" turned into "?", and the parameters in the order
// of their marks (a parameter used twice is bound twice).
std::string Marks(const char* sql, const Params& params, Params& ordered) {
  std::string out;
  ordered.clear();
  bool quoted = false;
  for (const char* p = sql; *p; ++p) {
    if (*p == '\'') quoted = !quoted;
    if (!quoted && *p == '$' && std::isdigit(static_cast<unsigned char>(p[1]))) {
      std::size_t n = 0;
      while (std::isdigit(static_cast<unsigned char>(p[1]))) n = n * 10 + static_cast<std::size_t>(*++p - '0');
      ordered.push_back(n >= 1 && n <= params.size() ? params[n - 1] : std::nullopt);
      out += '?';
    } else {
      out += *p;
    }
  }
  return out;
}

// Cancels the statement running on a connection when its deadline passes:
// one thread per connection, armed for each statement.
class Watchdog {
 public:
  Watchdog() : thread_([this] { Run(); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  void Arm(SQLHSTMT statement, Clock::time_point deadline) {
    std::lock_guard lock(mutex_);
    statement_ = statement;
    deadline_ = deadline;
    fired_ = false;
    changed_.notify_all();
  }
  // True when the statement was cancelled; it is not touched from here on.
  bool Disarm() {
    std::lock_guard lock(mutex_);
    statement_ = SQL_NULL_HSTMT;
    return fired_;
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
      if (statement_ == SQL_NULL_HSTMT) {
        changed_.wait(lock);
      } else if (Clock::now() >= deadline_) {
        // Under the lock, so that the statement is not freed meanwhile.
        SQLCancel(statement_);
        fired_ = true;
        statement_ = SQL_NULL_HSTMT;
      } else {
        changed_.wait_until(lock, deadline_);
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  SQLHSTMT statement_ = SQL_NULL_HSTMT;
  Clock::time_point deadline_{};
  bool fired_ = false;
  bool quit_ = false;
  std::thread thread_;
};

long SecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now() +
                                                                     std::chrono::milliseconds(999))
                        .count();
  return std::clamp<long>(static_cast<long>(left), 1, 3600);
}

class OdbcLink final : public Link {
 public:
  OdbcLink(SQLHDBC dbc, std::string server) : Link(std::move(server)), dbc_(dbc) {}
  ~OdbcLink() override {
    if (inTransaction_) SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  }

  // ODBC has no statement in flight that the caller could work beside:
  // Send runs it whole, Receive hands over what it did.
  Error Send(const char* sql, const Params& params, Clock::time_point deadline) override {
    if (Broken()) return LostError("connection lost");
    sentRows_.Clear();
    sent_ = Run(sql, params, deadline, sentRows_);
    // A lost connection is the caller's at once; the server's verdict on
    // the statement is Receive's, as through libpq.
    return sent_.kind == Error::Kind::Lost ? sent_ : Error{};
  }
  Error Receive(Clock::time_point, Rows* rows) override {
    if (rows) *rows = std::move(sentRows_);
    sentRows_.Clear();
    return std::exchange(sent_, Error{});
  }
  bool Copies() const override { return false; }
  Error SendCopy(const char*, const std::string&, Clock::time_point) override {
    return Error::Of(Error::Kind::Usage, "COPY is not available through ODBC");
  }
  bool Broken() const override { return broken_; }

 private:
  Error LostError(const std::string& what) {
    broken_ = true;
    return Error::Of(Error::Kind::Lost, Server() + ": " + what);
  }
  Error EndTransaction(SQLSMALLINT how);
  Error Run(const char* sql, const Params& params, Clock::time_point deadline, Rows& rows);

  SQLHDBC dbc_;
  bool broken_ = false;
  bool inTransaction_ = false;
  Watchdog watchdog_;
  Error sent_;
  Rows sentRows_;
};

Error OdbcLink::EndTransaction(SQLSMALLINT how) {
  const bool was = inTransaction_;
  inTransaction_ = false;
  if (was && !SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_, how))) {
    const Diagnostic d = Diagnose(SQL_HANDLE_DBC, dbc_);
    SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON),
                      0);
    if (ConnectionGone(d.sqlstate) || d.sqlstate.empty()) return LostError(d.text);
    return Error::Of(Error::Kind::Server, d.text, d.sqlstate);
  }
  SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  return {};
}

// BEGIN, COMMIT and ROLLBACK are the connection's own calls: the driver
// keeps its own idea of whether a transaction is open.
Error OdbcLink::Run(const char* sql, const Params& params, Clock::time_point deadline,
                    Rows& rows) {
  if (std::strcmp(sql, "BEGIN") == 0) {
    if (!SQL_SUCCEEDED(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                                         reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)))
      return LostError(Diagnose(SQL_HANDLE_DBC, dbc_).text);
    inTransaction_ = true;
    return {};
  }
  if (std::strcmp(sql, "COMMIT") == 0) return EndTransaction(SQL_COMMIT);
  if (std::strcmp(sql, "ROLLBACK") == 0) return EndTransaction(SQL_ROLLBACK);

  SQLHSTMT statement = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &statement)))
    return LostError(Diagnose(SQL_HANDLE_DBC, dbc_).text);
  std::unique_ptr<void, void (*)(void*)> freeStatement(
      statement, [](void* h) { SQLFreeHandle(SQL_HANDLE_STMT, static_cast<SQLHSTMT>(h)); });
  SQLSetStmtAttr(statement, SQL_ATTR_QUERY_TIMEOUT,
                 reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SecondsUntil(deadline))), 0);

  Params ordered;
  std::u16string text = Utf16(Marks(sql, params, ordered));
  std::vector<std::u16string> values(ordered.size());
  std::vector<SQLLEN> lengths(ordered.size());
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    if (ordered[i]) {
      values[i] = Utf16(*ordered[i]);
      lengths[i] = static_cast<SQLLEN>(values[i].size() * sizeof(char16_t));
    } else {
      lengths[i] = SQL_NULL_DATA;
    }
    const SQLULEN size = std::max<SQLULEN>(values[i].size(), 1);
    if (!SQL_SUCCEEDED(SQLBindParameter(statement, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT,
                                        SQL_C_WCHAR,
                                        size > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR, size, 0,
                                        Wide(values[i]),
                                        static_cast<SQLLEN>(values[i].size() * sizeof(char16_t)),
                                        &lengths[i])))
      return LostError(Diagnose(SQL_HANDLE_STMT, statement).text);
  }

  SQLRETURN r;
  bool cancelled;
  watchdog_.Arm(statement, deadline);
  r = SQLExecDirectW(statement, Wide(text), static_cast<SQLINTEGER>(text.size()));
  cancelled = watchdog_.Disarm();
  if (cancelled) {
    broken_ = true;
    return Error::Of(Error::Kind::Lost, Server() + ": no answer in time");
  }
  auto failed = [&](SQLSMALLINT type, SQLHANDLE handle) -> Error {
    const Diagnostic d = Diagnose(type, handle);
    if (ConnectionGone(d.sqlstate) || d.sqlstate.empty()) {
      broken_ = true;
      return Error::Of(Error::Kind::Lost, Server() + ": " + (d.text.empty() ? "connection lost" : d.text),
                       d.sqlstate);
    }
    return Error::Of(Error::Kind::Server, d.text, d.sqlstate);
  };
  if (r == SQL_NO_DATA) r = SQL_SUCCESS;  // an UPDATE or DELETE that touched nothing
  if (!SQL_SUCCEEDED(r)) return failed(SQL_HANDLE_STMT, statement);

  rows.Clear();
  // Several statements in one: each result in turn, the last one's rows
  // kept, the first error reported.
  for (;;) {
    SQLSMALLINT columns = 0;
    SQLNumResultCols(statement, &columns);
    if (columns > 0) {
      rows.Clear();
      std::vector<bool> bits(static_cast<std::size_t>(columns));
      for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
        SQLLEN concise = 0;
        SQLColAttributeW(statement, c, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &concise);
        bits[c - 1] = concise == SQL_BIT;
      }
      while (true) {
        const SQLRETURN f = SQLFetch(statement);
        if (f == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(f)) return failed(SQL_HANDLE_STMT, statement);
        std::vector<std::optional<std::string>> row;
        for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
          std::u16string cell;
          SQLWCHAR chunk[512];
          SQLLEN got = 0;
          bool null = false;
          for (;;) {
            const SQLRETURN g = SQLGetData(statement, c, SQL_C_WCHAR, chunk, sizeof chunk, &got);
            if (g == SQL_NO_DATA) break;
            if (!SQL_SUCCEEDED(g)) return failed(SQL_HANDLE_STMT, statement);
            if (got == SQL_NULL_DATA) {
              null = true;
              break;
            }
            const std::size_t units =
                (got == SQL_NO_TOTAL || got >= static_cast<SQLLEN>(sizeof chunk))
                    ? std::size(chunk) - 1
                    : static_cast<std::size_t>(got) / sizeof(SQLWCHAR);
            cell.append(reinterpret_cast<const char16_t*>(chunk), units);
            if (g == SQL_SUCCESS) break;
          }
          if (null) {
            row.emplace_back(std::nullopt);
          } else {
            std::string value = Utf8(cell.data(), cell.size());
            if (bits[c - 1]) value = std::string(1, value == "1" ? 't' : 'f');
            row.emplace_back(std::move(value));
          }
        }
        rows.Add(std::move(row));
      }
    } else {
      SQLLEN affected = 0;
      if (SQL_SUCCEEDED(SQLRowCount(statement, &affected)) && affected >= 0)
        rows.SetAffected(affected);
    }
    const SQLRETURN more = SQLMoreResults(statement);
    if (more == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(more)) return failed(SQL_HANDLE_STMT, statement);
  }
  return {};
}

}  // namespace

Error Link::Connect(const std::string& conninfo, Clock::time_point deadline,
                    std::unique_ptr<Link>& out) {
  std::vector<Attribute> attributes;
  if (!ParseAttributes(conninfo, attributes) || attributes.empty())
    return Error::Of(Error::Kind::Usage,
                     "connection string '" + MaskConninfo(conninfo) +
                         "': not an ODBC connection string (Driver={PostgreSQL Unicode};"
                         "Server=HOST;Port=5432;Database=NAME;Uid=USER, or DSN=NAME)");
  const SQLHENV env = Environment();
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!env || !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)))
    return Error::Of(Error::Kind::Usage, "the ODBC driver manager cannot be used");
  auto release = [&] { SQLFreeHandle(SQL_HANDLE_DBC, dbc); };
  SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SecondsUntil(deadline))), 0);
  // A dead peer noticed within about half a minute, where the string does
  // not say otherwise (the driver's keepalive settings, in seconds).
  std::string full = conninfo;
  if (Value(attributes, {"keepalivetime"}).empty()) full += ";KeepaliveTime=10";
  if (Value(attributes, {"keepaliveinterval"}).empty()) full += ";KeepaliveInterval=5";
  // Booleans as SQL_BIT, which Run gives as libpq does ("t", "f"), not as
  // the driver's default characters "1" and "0".
  if (Value(attributes, {"boolsaschar"}).empty()) full += ";BoolsAsChar=0";
  std::u16string wide = Utf16(full);
  const SQLRETURN r = SQLDriverConnectW(dbc, nullptr, Wide(wide), static_cast<SQLSMALLINT>(wide.size()),
                                        nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(r)) {
    const Diagnostic d = Diagnose(SQL_HANDLE_DBC, dbc);
    const std::string& raw = d.raw;
    release();
    const std::string server = ServerOf(conninfo);
    // No such DSN or driver, or a driver that cannot be loaded (unixODBC
    // says so as a warning state, Windows as IM003).
    if (d.sqlstate == "IM002" || d.sqlstate == "IM003" ||
        raw.find("Can't open lib") != std::string::npos)
      return Error::Of(Error::Kind::Usage,
                       "database " + server + ": " + d.text +
                           " (is PostgreSQL's ODBC driver psqlODBC installed (Debian: "
                           "odbc-postgresql), and the DSN or the Driver={...} name right?)");
    // The server answered and refused (a login, a database that is not
    // there), unless what it said is that it is starting or stopping.
    // SSL settings the server cannot meet (SSLmode=require against a server
    // without SSL, a certificate that does not match) are no outage either:
    // no retry mends them.
    const bool answered = (raw.find("FATAL:") != std::string::npos &&
                           raw.find("the database system is") == std::string::npos) ||
                          raw.find("does not support SSL") != std::string::npos ||
                          raw.find("certificate") != std::string::npos;
    const std::string text = d.text.empty() ? "connection failed" : d.text;
    // The reason alone, as through libpq: whoever shows it names the server.
    return Error::Of(answered ? Error::Kind::Refused : Error::Kind::Unreachable, text);
  }
  // The server as the driver has it: a DSN names it only there.
  auto info = [&](SQLUSMALLINT what) {
    SQLWCHAR buffer[256] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetInfoW(dbc, what, buffer, sizeof buffer, &length))) return std::string();
    return Utf8(reinterpret_cast<const char16_t*>(buffer),
                std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)) /
                                          sizeof(SQLWCHAR),
                                      std::size(buffer) - 1));
  };
  const std::string host = info(SQL_SERVER_NAME);
  const std::string db = info(SQL_DATABASE_NAME);
  const std::string user = info(SQL_USER_NAME);
  std::string port = Value(attributes, {"port"});
  out = std::make_unique<OdbcLink>(
      dbc, host.empty() ? ServerOf(conninfo) : Describe(user, host, port, db));
  return {};
}

const std::string& ClientMissing() {
  static const std::string none;
  return none;
}

const char* PasswordPlace() {
  return "the DSN's saved settings (odbcad32.exe) or %APPDATA%\\postgresql\\pgpass.conf";
}

std::string MaskConninfo(const std::string& conninfo) {
  std::vector<Attribute> attributes;
  if (!ParseAttributes(conninfo, attributes)) {
    // Unreadable: shown only up to a password key, if any.
    const std::string lower = Lower(conninfo);
    for (const char* key : {"pwd", "password"})
      if (const std::size_t at = lower.find(key); at != std::string::npos)
        return conninfo.substr(0, at) + key + "=***";
    return conninfo;
  }
  std::string out = conninfo;
  for (auto a = attributes.rbegin(); a != attributes.rend(); ++a)
    if (IsPasswordKey(a->key) && a->valueEnd > a->valueStart)
      out.replace(a->valueStart, a->valueEnd - a->valueStart, "***");
  return out;
}

std::string ServerOf(const std::string& conninfo) {
  std::vector<Attribute> attributes;
  if (!ParseAttributes(conninfo, attributes)) return "(unreadable connection string)";
  const std::string dsn = Value(attributes, {"dsn"});
  const std::string host = Value(attributes, {"server", "servername"});
  if (!dsn.empty() && host.empty()) return "DSN " + dsn;
  return Describe(Value(attributes, {"uid", "username", "user"}), host, Value(attributes, {"port"}),
                  Value(attributes, {"database"}));
}

}  // namespace kbt::pg
