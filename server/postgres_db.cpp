#include "server/postgres_db.h"

#include <libpq-fe.h>
#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "platform/text.h"

namespace quill::server {
namespace {

// Type OIDs of PostgreSQL's built-in types (stable across versions).
enum : Oid {
  kBool = 16,
  kBytea = 17,
  kChar = 18,
  kName = 19,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kText = 25,
  kOid = 26,
  kFloat4 = 700,
  kFloat8 = 701,
  kBpchar = 1042,
  kVarchar = 1043,
  kDate = 1082,
  kTime = 1083,
  kTimestamp = 1114,
  kTimestamptz = 1184,
  kTimetz = 1266,
  kNumeric = 1700,
};

constexpr std::size_t kMaxCachedStatements = 200;
constexpr std::size_t kMaxIdlePerKey = 64;
// How often a running command asks whether its request must end.
constexpr int kWaitStepMs = 50;
// How long a cancelled command may take to end before its connection is
// given up.
constexpr auto kCancelWait = std::chrono::seconds(10);
// Rows of a statement that its reader no longer wants which are read and
// dropped before its command is cancelled instead.
constexpr std::size_t kRestRows = 1000;
// Results read between two looks at the deadline while none is awaited.
constexpr std::uint32_t kDeadlineEvery = 256;
// How long the database may take to end a backend that a cancel did not stop.
constexpr int kTerminateWaitMs = 5000;
// statement_timeout is this much above the request time limit.
constexpr int kTimeoutMarginMs = 1000;

bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || (c & 0x80); }
bool ident_char(char c) { return ident_start(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '$'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

Status incomplete(const std::string& what) {
  return Status::failed("[42601] incomplete input: the SQL text ends inside " + what);
}

// The numeric code of a SQLSTATE: its five characters, six bits each, as
// PostgreSQL itself packs them.
int packed_sqlstate(const std::string& code) {
  int packed = 0;
  for (std::size_t i = 0; i < code.size() && i < 5; ++i) packed |= ((code[i] - '0') & 0x3F) << (6 * i);
  return packed;
}

// SQLSTATE and message of a failed result, as one Status.
Status pg_error(PGconn* conn, const PGresult* res, const std::string& prefix = "") {
  const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  const char* primary = res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  std::string text = primary ? primary : (conn ? PQerrorMessage(conn) : "the database connection failed");
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::string code = state ? state : (conn && PQstatus(conn) == CONNECTION_BAD ? "08006" : "XX000");
  return Status::failed(prefix + "[" + code + "] " + text, packed_sqlstate(code));
}

// A command stopped because its request must end, worded as SQLite's backend
// words it.
Status stopped(const Session& session, const std::string& prefix) {
  return Status::failed(prefix + "stopped: " + session.stop_reason(), packed_sqlstate("57014"));
}

bool succeeded(const PGresult* r) {
  ExecStatusType t = PQresultStatus(r);
  return t == PGRES_COMMAND_OK || t == PGRES_TUPLES_OK;
}

bool sqlstate_is(const Status& s, const char* state) {
  return s.message().find(std::string("[") + state + "]") != std::string::npos;
}

std::string upper_word(std::string_view w) {
  std::string u(w);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// bytea's text output ("\x" and hex digits) as bytes.
void decode_bytea(const char* p, int n, std::string& out) {
  out.clear();
  if (n >= 2 && p[0] == '\\' && p[1] == 'x') {
    out.reserve(static_cast<std::size_t>(n - 2) / 2);
    for (int i = 2; i + 1 < n; i += 2) {
      int hi = hex_value(p[i]), lo = hex_value(p[i + 1]);
      if (hi < 0 || lo < 0) break;
      out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return;
  }
  // The older escape format.
  std::size_t len = 0;
  unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(p), &len);
  if (raw) {
    out.assign(reinterpret_cast<const char*>(raw), len);
    PQfreemem(raw);
  }
}

std::string decl_type_of(Oid type, int mod) {
  switch (type) {
    case kInt2: return "SMALLINT";
    case kInt4:
    case kOid: return "INTEGER";
    case kInt8: return "BIGINT";
    case kFloat4: return "REAL";
    case kFloat8: return "DOUBLE PRECISION";
    case kBool: return "BOOLEAN";
    case kBytea: return "BYTEA";
    case kNumeric:
      if (mod >= 4) {
        int p = ((mod - 4) >> 16) & 0xFFFF, s = (mod - 4) & 0xFFFF;
        return "NUMERIC(" + std::to_string(p) + "," + std::to_string(s) + ")";
      }
      return "NUMERIC";
    case kVarchar: return mod >= 4 ? "VARCHAR(" + std::to_string(mod - 4) + ")" : "VARCHAR";
    case kBpchar: return mod >= 4 ? "CHAR(" + std::to_string(mod - 4) + ")" : "CHAR(1)";
    case kChar: return "CHAR(1)";
    case kText:
    case kName: return "TEXT";
    case kDate: return "DATE";
    case kTime:
    case kTimetz: return "TIME";
    case kTimestamp:
    case kTimestamptz: return "TIMESTAMP";
    default: return "";  // read by its first value, as text
  }
}

SqlValue::Kind kind_of(Oid type) {
  switch (type) {
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid:
    case kBool: return SqlValue::Kind::integer;
    case kFloat4:
    case kFloat8:
    case kNumeric: return SqlValue::Kind::real;
    case kBytea: return SqlValue::Kind::blob;
    default: return SqlValue::Kind::text;
  }
}

// One statement prepared on one connection, shared by the Statement objects
// of its text.
struct Prepared {
  std::string name;
  std::string text;
  std::vector<std::string> param_names;
  std::vector<ColumnInfo> columns;
  std::vector<Oid> types;
  std::vector<Oid> param_types;
  bool readonly = false;
};

class PgSession;

class PgStatementImpl final : public Statement {
 public:
  PgStatementImpl(PgSession& session, std::shared_ptr<Prepared> p);
  ~PgStatementImpl() override;

  int parameter_count() const override { return static_cast<int>(p_->param_names.size()); }
  int parameter_index(const std::string& name) const override {
    for (std::size_t i = 0; i < p_->param_names.size(); ++i)
      if (p_->param_names[i] == name) return static_cast<int>(i + 1);
    return 0;
  }
  std::string parameter_name(int index) const override {
    if (index < 1 || index > parameter_count()) return "";
    return p_->param_names[static_cast<std::size_t>(index - 1)];
  }
  Status bind(int index, const SqlValue& v) override {
    if (index < 1 || index > parameter_count()) {
      return Status::failed("cannot bind parameter " + std::to_string(index) + ": the statement has " +
                            std::to_string(parameter_count()));
    }
    auto i = static_cast<std::size_t>(index - 1);
    Param& p = params_[i];
    p.null = false;
    p.binary = false;
    switch (v.kind) {
      case SqlValue::Kind::null: p.null = true; break;
      case SqlValue::Kind::integer: p.value = std::to_string(v.i); break;
      case SqlValue::Kind::real:
        if (std::isnan(v.d)) {
          p.value = "NaN";
        } else if (std::isinf(v.d)) {
          p.value = v.d > 0 ? "Infinity" : "-Infinity";
        } else {
          char buf[40];
          std::snprintf(buf, sizeof buf, "%.17g", v.d);
          p.value = buf;
        }
        break;
      case SqlValue::Kind::text:
        if (v.bytes.find('\0') != std::string::npos) {
          return Status::invalid("cannot bind parameter " + std::to_string(index) +
                                 ": PostgreSQL text cannot hold a NUL character");
        }
        p.value = v.bytes;
        break;
      case SqlValue::Kind::blob:
        p.value = v.bytes;
        p.binary = true;
        break;
    }
    return Status::success();
  }
  bool readonly() const override { return p_->readonly; }
  std::vector<ColumnInfo> columns() const override { return p_->columns; }
  int column_count() const override { return static_cast<int>(p_->columns.size()); }
  Status step(bool& has_row) override;
  SqlValue value(int i) const override {
    switch (kind(i)) {
      case SqlValue::Kind::null: return SqlValue::null();
      case SqlValue::Kind::integer: return SqlValue::integer(as_integer(i));
      case SqlValue::Kind::real: return SqlValue::real(as_real(i));
      case SqlValue::Kind::blob: return SqlValue::blob(std::string(as_text(i)));
      case SqlValue::Kind::text: return SqlValue::text(std::string(as_text(i)));
    }
    return SqlValue::null();
  }
  SqlValue::Kind kind(int i) const override {
    if (!res_ || PQgetisnull(res_, row_, i)) return SqlValue::Kind::null;
    return kind_of(p_->types[static_cast<std::size_t>(i)]);
  }
  std::int64_t as_integer(int i) const override {
    if (!res_ || PQgetisnull(res_, row_, i)) return 0;
    const char* t = PQgetvalue(res_, row_, i);
    Oid type = p_->types[static_cast<std::size_t>(i)];
    if (type == kBool) return t[0] == 't' ? 1 : 0;
    if (kind_of(type) == SqlValue::Kind::real) return static_cast<std::int64_t>(std::strtod(t, nullptr));
    return std::strtoll(t, nullptr, 10);
  }
  double as_real(int i) const override {
    if (!res_ || PQgetisnull(res_, row_, i)) return 0;
    const char* t = PQgetvalue(res_, row_, i);
    if (p_->types[static_cast<std::size_t>(i)] == kBool) return t[0] == 't' ? 1 : 0;
    return std::strtod(t, nullptr);
  }
  std::string_view as_text(int i) const override {
    std::string_view out;
    text_or_null(i, out);
    return out;
  }
  bool text_or_null(int i, std::string_view& out) const override {
    if (!res_ || PQgetisnull(res_, row_, i)) {
      out = {};
      return false;
    }
    const char* t = PQgetvalue(res_, row_, i);
    int n = PQgetlength(res_, row_, i);
    Oid type = p_->types[static_cast<std::size_t>(i)];
    if (type == kBool) {
      out = t[0] == 't' ? "1" : "0";
    } else if (type == kBytea) {
      std::string& buf = decoded_[static_cast<std::size_t>(i)];
      decode_bytea(t, n, buf);
      out = buf;
    } else {
      out = std::string_view(t, static_cast<std::size_t>(n));
    }
    return true;
  }
  std::size_t row_bytes() const override {
    std::size_t n = 0;
    for (int i = 0, count = res_ ? PQnfields(res_) : 0; i < count; ++i) {
      auto bytes = static_cast<std::size_t>(PQgetlength(res_, row_, i));
      n += p_->types[static_cast<std::size_t>(i)] == kBytea ? bytes / 2 : bytes;
    }
    return n;
  }
  std::int64_t changes() const override { return changes_; }
  void reset() override;
  // Drops the current row (its command goes on without this statement).
  void clear_result() {
    if (res_) PQclear(res_);
    res_ = nullptr;
  }

 private:
  struct Param {
    bool null = true;
    bool binary = false;
    std::string value;
  };
  Status execute();
  // Reads the next result of the statement's command into res_: a row, or
  // the end (res_ null).
  Status fetch();
  std::string param_type_name(std::size_t i) const {
    const Oid t = i < p_->param_types.size() ? p_->param_types[i] : 0;
    std::string name = decl_type_of(t, -1);
    return name.empty() ? "OID " + std::to_string(t) : name;
  }

  PgSession& session_;
  std::shared_ptr<Prepared> p_;
  std::vector<Param> params_;
  // The current row: rows come one result each (libpq's single-row mode), so
  // that a result of any length is never held whole.
  PGresult* res_ = nullptr;
  int row_ = 0;
  bool ran_ = false;
  std::int64_t changes_ = 0;
  mutable std::vector<std::string> decoded_;
};

// Where a connection goes: what a second connection of the same login needs
// but the password.
struct PgTarget {
  std::string host;
  std::string port;
  std::string database;
  std::string user;
  std::string options;  // the server settings of the session ("-c ...")
};

void drop_notice(void*, const char*) {}

// A new connection to `t` with `password`; null when out of memory. The
// database's notices are dropped: they are the statements' own texts, which
// must not reach the server's output.
PGconn* connect_to(const PgTarget& t, const std::string& password) {
  const char* keys[] = {
      "host",    "port", "dbname", "user", "password", "application_name", "client_encoding", "connect_timeout",
      "options", nullptr};
  const char* values[] = {
      t.host.c_str(), t.port.c_str(), t.database.c_str(), t.user.c_str(), password.c_str(), "quill_server",
      "UTF8",         "10",           t.options.c_str(),  nullptr};
  PGconn* conn = PQconnectdbParams(keys, values, 0);
  if (!conn) return nullptr;
  // libpq keeps the password for reconnecting, which the server never asks
  // of it: wipe that copy.
  if (char* kept = PQpass(conn); kept && *kept) OPENSSL_cleanse(kept, std::strlen(kept));
  PQsetNoticeProcessor(conn, drop_notice, nullptr);
  return conn;
}

class PgSession final : public Session {
 public:
  PgSession(PGconn* conn, PgTarget target) : conn_(conn), target_(std::move(target)) {}
  ~PgSession() override {
    forget_password();
    PQfinish(conn_);
  }

  PGconn* conn() const { return conn_; }
  std::chrono::steady_clock::time_point idle_since;

  // The request's password, kept while the request runs.
  void hold_password(const std::string& password) {
    forget_password();
    password_ = password;
  }
  void forget_password() {
    if (!password_.empty()) OPENSSL_cleanse(password_.data(), password_.size());
    password_.clear();
  }

  // Makes the connection fit for the next request as the common poolers do,
  // in one round trip: the request's transaction rolled back, then what
  // DISCARD ALL does (settings with role and session authorization, cursors,
  // LISTEN, advisory locks, temporary objects, sequences, prepared
  // statements) but for the statements this session prepared itself through
  // the protocol, which no SQL text can make or change: they are kept while
  // the database holds exactly them, else all are dropped. start_reset()
  // sends it when the request ends, finish_reset() reads its outcome when the
  // connection is taken again, so that no request waits for it. False when
  // the connection must be closed instead: the reset failed, or a statement
  // was cancelled (a cancel that reaches the database late would stop the
  // next request's statement).
  bool start_reset() {
    forget_password();
    if (cancelled_ || broken_ || PQstatus(conn_) != CONNECTION_OK) return false;
    std::string sql = PQtransactionStatus(conn_) == PQTRANS_IDLE ? "" : "ROLLBACK; ";
    sql +=
        "CLOSE ALL; SET SESSION AUTHORIZATION DEFAULT; RESET ALL; UNLISTEN *; "
        "SELECT pg_catalog.pg_advisory_unlock_all(); DISCARD TEMP; DISCARD SEQUENCES; "
        "SELECT count(*) FILTER (WHERE from_sql), count(*) FILTER (WHERE NOT from_sql) "
        "FROM pg_catalog.pg_prepared_statements";
    reset_pending_ = PQsendQuery(conn_, sql.c_str()) != 0;
    return reset_pending_;
  }
  bool finish_reset() {
    if (!reset_pending_) return false;
    reset_pending_ = false;
    PGresult* r = nullptr;
    if (!collect(false, r, "")) return false;
    const bool exact = PQntuples(r) == 1 && PQnfields(r) == 2 && std::strcmp(PQgetvalue(r, 0, 0), "0") == 0 &&
                       std::strtoull(PQgetvalue(r, 0, 1), nullptr, 10) == cache_.size();
    PQclear(r);
    if (!exact) {
      if (!run_simple("DEALLOCATE ALL", "", false)) return false;
      cache_.clear();
    }
    return !cancelled_ && !broken_ && PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE;
  }

  // Runs one command that `send` starts (a PQsend... call) and reads its
  // results as they come: `out` receives the result (the caller clears it)
  // when every result succeeded, else the first failure is returned. A
  // guarded command obeys the request's deadline: it does not start once the
  // request must end, and is cancelled when the request must end while it
  // runs (the database then rolls back what it did).
  Status command(const std::function<int(PGconn*)>& send, bool guarded, PGresult*& out,
                 const std::string& prefix = "") {
    out = nullptr;
    Status s = start(send, guarded, prefix);
    if (!s) return s;
    return collect_results(out, prefix);
  }

  // Reads every result of the running command, as command() describes.
  Status collect_results(PGresult*& out, const std::string& prefix) {
    out = nullptr;
    PGresult* kept = nullptr;  // the first failure, else the last result
    while (true) {
      PGresult* r = nullptr;
      Status s = next_result(r, prefix);
      if (!s) {
        if (kept) PQclear(kept);
        return s;
      }
      if (!r) break;
      if (kept && !succeeded(kept)) {
        PQclear(r);
      } else {
        if (kept) PQclear(kept);
        kept = r;
      }
    }
    if (kept && succeeded(kept)) {
      out = kept;
      return Status::success();
    }
    Status s = run_cancelled_ ? stopped(*this, prefix) : pg_error(conn_, kept, prefix);
    if (kept) PQclear(kept);
    return s;
  }

  // Starts one command (`send` is a PQsend... call) whose results the caller
  // then reads with next_result() up to the null one; `guarded` as for
  // command(). A statement whose rows are still being read is ended first.
  Status start(const std::function<int(PGconn*)>& send, bool guarded, const std::string& prefix = "") {
    if (streaming_) end_stream();
    if (broken_)
      return Status::failed(prefix + "[08006] the database connection was given up", packed_sqlstate("08006"));
    if (guarded && must_stop()) return stopped(*this, prefix);
    begin_run(guarded);
    if (!send(conn_)) return pg_error(conn_, nullptr, prefix);
    return Status::success();
  }

  // Reads the results of the command sent last, as command() describes.
  Status collect(bool guarded, PGresult*& out, const std::string& prefix) {
    begin_run(guarded);
    return collect_results(out, prefix);
  }

  // The next result of the running command, waiting for it; null once the
  // command has ended. Fails only when the connection is given up (a
  // cancelled command that did not end in time, COPY data).
  Status next_result(PGresult*& out, const std::string& prefix = "") {
    out = nullptr;
    // Rows that keep coming never make the reader wait, so the deadline is
    // also asked every so many results.
    if (run_guarded_ && !run_cancelled_ && ++results_ % kDeadlineEvery == 0 && must_stop()) {
      stop_running(std::chrono::steady_clock::now());
    }
    while (true) {
      while (!PQisBusy(conn_)) {
        PGresult* r = PQgetResult(conn_);
        if (!r) return Status::success();
        ExecStatusType t = PQresultStatus(r);
        if (t == PGRES_COPY_IN) {
          // The server sends no COPY data: the database ends the command
          // with an error.
          PQclear(r);
          PQputCopyEnd(conn_, "the data server sends no COPY data");
          continue;
        }
        if (t == PGRES_COPY_OUT || t == PGRES_COPY_BOTH) {
          PQclear(r);
          broken_ = true;
          return Status::failed(prefix + "[0A000] the data server does not take COPY data", packed_sqlstate("0A000"));
        }
        out = r;
        return Status::success();
      }
      const auto now = std::chrono::steady_clock::now();
      if (run_guarded_ && !run_cancelled_ && must_stop()) stop_running(now);
      if (now >= give_up_) {
        // The command did not end (it may catch the cancel): end its backend
        // before the connection is given up, so that it holds no locks and no
        // connection slot of the database.
        broken_ = true;
        terminate_backend();
        return stopped(*this, prefix);
      }
      pollfd p{PQsocket(conn_), POLLIN, 0};
      poll(&p, 1, kWaitStepMs);
      PQconsumeInput(conn_);
    }
  }

  // True when the running command was cancelled.
  bool run_cancelled() const { return run_cancelled_; }

  // The statement whose rows are read one at a time, until it ends.
  void set_streaming(PgStatementImpl* st) { streaming_ = st; }
  PgStatementImpl* streaming() const { return streaming_; }

  // Ends the command of the statement whose rows are being read: a short
  // rest is read and dropped, a longer one is cancelled (the connection is
  // then not used again, as for every cancel).
  void end_stream();

  Status prepare(std::string_view sql, std::unique_ptr<Statement>& out, std::string_view& tail) override {
    out.reset();
    std::size_t pos = 0;
    while (true) {
      if (pos >= sql.size()) {
        tail = {};
        return Status::success();
      }
      PgStatement st;
      std::size_t used = 0;
      Status s = scan_pg_statement(sql.substr(pos), st, used);
      if (!s) {
        tail = {};
        return s;
      }
      pos += used;
      if (st.blank) continue;
      std::shared_ptr<Prepared> p;
      s = prepared(st, p);
      if (!s) {
        tail = {};
        return s;
      }
      tail = sql.substr(pos);
      out = std::make_unique<PgStatementImpl>(*this, std::move(p));
      return Status::success();
    }
  }

  // The prepared statement of `st`'s text on this connection (prepared now
  // when it is not yet).
  Status prepared(const PgStatement& st, std::shared_ptr<Prepared>& out) {
    auto it = cache_.find(st.text);
    if (it != cache_.end()) {
      out = it->second;
      return Status::success();
    }
    if (cache_.size() >= kMaxCachedStatements) evict();
    auto p = std::make_shared<Prepared>();
    p->name = "q" + std::to_string(++serial_);
    p->text = st.text;
    p->param_names = st.param_names;
    p->readonly = st.readonly;
    Status s = server_prepare(*p);
    if (!s) return s;
    cache_.emplace(st.text, p);
    out = std::move(p);
    return Status::success();
  }

  // Prepares `p` on the server again (after the database dropped it or its
  // result type changed).
  Status reprepare(Prepared& p) {
    run_simple("DEALLOCATE " + p.name, "", false);
    p.name = "q" + std::to_string(++serial_);
    return server_prepare(p);
  }

  Status begin_write() override {
    rollback();
    return run_simple("BEGIN", "cannot start a transaction: ");
  }
  Status begin_read() override {
    rollback();
    return run_simple("BEGIN READ ONLY", "cannot start a transaction: ");
  }
  bool in_transaction() const override {
    PGTransactionStatusType t = PQtransactionStatus(conn_);
    return t == PQTRANS_INTRANS || t == PQTRANS_INERROR;
  }
  bool ends_transaction(std::string_view sql) const override {
    PgStatement st;
    std::size_t used = 0;
    return scan_pg_statement(sql, st, used) && st.ends_transaction;
  }
  bool is_complete(const std::string& text) const override;
  Status commit() override {
    if (streaming_) end_stream();
    if (PQtransactionStatus(conn_) == PQTRANS_INERROR) {
      rollback();
      return Status::failed("cannot commit: a statement of the transaction failed");
    }
    PGresult* r = nullptr;
    Status s = command([](PGconn* c) { return PQsendQuery(c, "COMMIT"); }, true, r, "cannot commit: ");
    if (s && std::strcmp(PQcmdStatus(r), "ROLLBACK") == 0) {
      s = Status::failed("cannot commit: the transaction was rolled back");
    }
    if (r) PQclear(r);
    if (!s) rollback();
    return s;
  }
  void rollback() override {
    if (streaming_) end_stream();
    PGTransactionStatusType t = PQtransactionStatus(conn_);
    if (t == PQTRANS_INTRANS || t == PQTRANS_INERROR) run_simple("ROLLBACK", "", false);
  }
  bool is_syntax_error(const Status& s) const override { return sqlstate_is(s, "42601"); }
  bool is_incomplete_input(const Status& s) const override {
    return sqlstate_is(s, "42601") && (s.message().find("at end of input") != std::string::npos ||
                                       s.message().find("incomplete input") != std::string::npos);
  }
  std::string quote_name(const std::string& name) const override { return pg_quote_name(name); }
  const char* null_safe_equal() const override { return "IS NOT DISTINCT FROM"; }
  const char* inserted_row_condition() const override { return ""; }  // RETURNING
  bool has_procedures() const override { return true; }
  Status prepare_call(const std::string& name, int arguments, std::unique_ptr<Statement>& out) override;

  // Runs `sql` (one or more statements without parameters); `guarded` as for
  // command().
  Status run_simple(const std::string& sql, const std::string& prefix = "", bool guarded = true) {
    PGresult* r = nullptr;
    Status s = command([&](PGconn* c) { return PQsendQuery(c, sql.c_str()); }, guarded, r, prefix);
    if (r) PQclear(r);
    return s;
  }

 private:
  // A new command runs: not cancelled, never given up.
  void begin_run(bool guarded) {
    run_guarded_ = guarded;
    run_cancelled_ = false;
    give_up_ = std::chrono::steady_clock::time_point::max();
  }

  // Cancels the running command; it has kCancelWait to end.
  void stop_running(std::chrono::steady_clock::time_point now) {
    cancel();
    run_cancelled_ = true;
    give_up_ = now + kCancelWait;
  }

  // Ends this connection's backend from a second connection of the same
  // login, waiting a while for it to go.
  void terminate_backend() {
    const int pid = PQbackendPID(conn_);
    if (pid <= 0 || password_.empty()) return;
    PGconn* other = connect_to(target_, password_);
    if (!other) return;
    if (PQstatus(other) == CONNECTION_OK) {
      const std::string id = std::to_string(pid), wait = std::to_string(kTerminateWaitMs);
      const char* values[2] = {id.c_str(), wait.c_str()};
      PGresult* r = PQexecParams(other, "SELECT pg_catalog.pg_terminate_backend($1::int, $2::bigint)", 2, nullptr,
                                 values, nullptr, nullptr, 0);
      if (PQresultStatus(r) != PGRES_TUPLES_OK) {
        // Before PostgreSQL 14 the function takes no wait.
        PQclear(r);
        r = PQexecParams(other, "SELECT pg_catalog.pg_terminate_backend($1::int)", 1, nullptr, values, nullptr, nullptr,
                         0);
      }
      PQclear(r);
    }
    PQfinish(other);
  }

  // Sends the cancel request of the running command to the database.
  void cancel() {
    cancelled_ = true;
    if (PGcancel* c = PQgetCancel(conn_)) {
      char error[256];
      PQcancel(c, error, sizeof error);
      PQfreeCancel(c);
    }
  }

  Status server_prepare(Prepared& p) {
    PGresult* r = nullptr;
    Status s =
        command([&](PGconn* c) { return PQsendPrepare(c, p.name.c_str(), p.text.c_str(), 0, nullptr); }, true, r);
    if (!s) return s;
    PQclear(r);
    s = command([&](PGconn* c) { return PQsendDescribePrepared(c, p.name.c_str()); }, true, r);
    if (!s) return s;
    const int np = PQnparams(r);
    if (static_cast<std::size_t>(np) > p.param_names.size()) p.param_names.resize(static_cast<std::size_t>(np));
    p.param_types.clear();
    for (int i = 0; i < np; ++i) p.param_types.push_back(PQparamtype(r, i));
    const int nf = PQnfields(r);
    p.columns.clear();
    p.types.clear();
    for (int i = 0; i < nf; ++i) {
      Oid type = PQftype(r, i);
      p.types.push_back(type);
      p.columns.push_back({PQfname(r, i), decl_type_of(type, PQfmod(r, i)), "", ""});
    }
    PQclear(r);
    return Status::success();
  }

  // Drops the statements that no Statement object uses.
  void evict() {
    std::string sql;
    for (auto it = cache_.begin(); it != cache_.end();) {
      if (it->second.use_count() == 1) {
        sql += "DEALLOCATE " + it->second->name + ";";
        it = cache_.erase(it);
      } else {
        ++it;
      }
    }
    if (!sql.empty()) run_simple(sql, "", false);
  }

  PGconn* conn_;
  PgTarget target_;
  std::string password_;  // while a request runs
  bool reset_pending_ = false;
  bool cancelled_ = false;  // a command was cancelled
  bool broken_ = false;     // a command did not end: the connection is unusable
  // The running command: guarded, cancelled, when it is given up.
  bool run_guarded_ = false;
  bool run_cancelled_ = false;
  std::uint32_t results_ = 0;  // results read by next_result
  std::chrono::steady_clock::time_point give_up_ = std::chrono::steady_clock::time_point::max();
  PgStatementImpl* streaming_ = nullptr;
  std::unordered_map<std::string, std::shared_ptr<Prepared>> cache_;
  std::uint64_t serial_ = 0;
};

PgStatementImpl::PgStatementImpl(PgSession& session, std::shared_ptr<Prepared> p)
    : session_(session), p_(std::move(p)), params_(p_->param_names.size()), decoded_(p_->columns.size()) {}

PgStatementImpl::~PgStatementImpl() {
  if (session_.streaming() == this) session_.end_stream();
  clear_result();
}

void PgStatementImpl::reset() {
  if (session_.streaming() == this) session_.end_stream();
  clear_result();
  for (auto& p : params_) p = Param{};
  changes_ = 0;
  ran_ = false;
}

Status PgStatementImpl::execute() {
  const std::size_t n = params_.size();
  std::vector<const char*> values(n);
  std::vector<int> lengths(n), formats(n);
  for (std::size_t i = 0; i < n; ++i) {
    values[i] = params_[i].null ? nullptr : params_[i].value.c_str();
    lengths[i] = static_cast<int>(params_[i].value.size());
    // Raw bytes go in binary form only to a bytea parameter; any other type
    // reads them as its text form.
    const bool bytea = i < p_->param_types.size() && p_->param_types[i] == kBytea;
    formats[i] = params_[i].binary && bytea ? 1 : 0;
    if (params_[i].binary && !bytea && params_[i].value.find('\0') != std::string::npos) {
      return Status::invalid("cannot bind parameter " + std::to_string(i + 1) + ": binary data with NUL bytes fits " +
                             "only a bytea column, not one of type " + param_type_name(i));
    }
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    clear_result();
    Status s = session_.start(
        [&](PGconn* c) {
          if (!PQsendQueryPrepared(c, p_->name.c_str(), static_cast<int>(n), values.data(), lengths.data(),
                                   formats.data(), 0)) {
            return 0;
          }
          PQsetSingleRowMode(c);
          return 1;
        },
        true);
    if (!s) return s;
    session_.set_streaming(this);
    s = fetch();
    if (s) return s;
    // The database dropped the statement (DEALLOCATE, DISCARD) or its result
    // type changed (the table was altered): prepare it again, once, when no
    // transaction is in the way.
    bool retry = attempt == 0 && (sqlstate_is(s, "26000") || sqlstate_is(s, "0A000")) &&
                 PQtransactionStatus(session_.conn()) == PQTRANS_IDLE;
    if (!retry) return s;
    Status r = session_.reprepare(*p_);
    if (!r) return r;
    decoded_.assign(p_->columns.size(), std::string());
  }
  return Status::success();
}

Status PgStatementImpl::fetch() {
  clear_result();
  PGresult* r = nullptr;
  Status s = session_.next_result(r);
  if (s && r && PQresultStatus(r) == PGRES_SINGLE_TUPLE) {
    res_ = r;
    return s;
  }
  // The command ends: with its last result (the row count or a failure),
  // then the null one.
  session_.set_streaming(nullptr);
  PGresult* failure = nullptr;
  while (s && r) {
    if (!succeeded(r) && !failure) {
      failure = r;
    } else {
      if (succeeded(r)) {
        const char* tuples = PQcmdTuples(r);
        changes_ = tuples && *tuples ? std::strtoll(tuples, nullptr, 10) : 0;
      }
      PQclear(r);
    }
    s = session_.next_result(r);
  }
  if (s && failure) s = session_.run_cancelled() ? stopped(session_, "") : pg_error(session_.conn(), failure);
  if (failure) PQclear(failure);
  return s;
}

Status PgStatementImpl::step(bool& has_row) {
  has_row = false;
  if (!ran_) {
    ran_ = true;
    changes_ = 0;
    Status s = execute();
    if (!s) return s;
  } else if (res_) {
    Status s = fetch();
    if (!s) return s;
  }
  has_row = res_ != nullptr;
  return Status::success();
}

void PgSession::end_stream() {
  PgStatementImpl* st = streaming_;
  streaming_ = nullptr;
  st->clear_result();
  std::size_t rows = 0;
  while (true) {
    PGresult* r = nullptr;
    if (!next_result(r) || !r) return;
    if (PQresultStatus(r) == PGRES_SINGLE_TUPLE && !run_cancelled_ && ++rows > kRestRows) {
      stop_running(std::chrono::steady_clock::now());
    }
    PQclear(r);
  }
}

// A dot-separated name's parts as PostgreSQL reads them: unquoted parts in
// lower case, quoted parts as written.
bool split_name(const std::string& name, std::vector<std::string>& parts) {
  parts.clear();
  std::size_t i = 0;
  while (i <= name.size()) {
    std::string part;
    if (i < name.size() && name[i] == '"') {
      ++i;
      while (true) {
        if (i >= name.size()) return false;
        if (name[i] == '"') {
          if (i + 1 < name.size() && name[i + 1] == '"') {
            part += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        part += name[i++];
      }
    } else {
      while (i < name.size() && name[i] != '.') {
        part += static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
        ++i;
      }
    }
    if (part.empty()) return false;
    parts.push_back(std::move(part));
    if (i >= name.size()) break;
    if (name[i] != '.') return false;
    ++i;
  }
  return !parts.empty();
}

std::string quote_part(const std::string& part) {
  std::string out = "\"";
  for (char c : part) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

Status PgSession::prepare_call(const std::string& name, int arguments, std::unique_ptr<Statement>& out) {
  out.reset();
  std::vector<std::string> parts;
  if (!split_name(name, parts) || parts.size() > 2) {
    return Status::invalid("\"" + name + "\" is not a procedure name");
  }
  // Procedure or function: the catalog tells, by name (and schema).
  const char* lookup =
      "SELECT DISTINCT p.prokind FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace "
      "WHERE p.proname = $1 AND (($2::text IS NULL AND pg_catalog.pg_function_is_visible(p.oid)) OR n.nspname = $2)";
  const char* values[2] = {parts.back().c_str(), parts.size() == 2 ? parts[0].c_str() : nullptr};
  PGresult* r = nullptr;
  Status found = command(
      [&](PGconn* c) { return PQsendQueryParams(c, lookup, 2, nullptr, values, nullptr, nullptr, 0); }, true, r);
  if (!found) return found;
  bool procedure = false, function = false;
  for (int i = 0; i < PQntuples(r); ++i) {
    char k = PQgetvalue(r, i, 0)[0];
    procedure = procedure || k == 'p';
    function = function || k == 'f';
  }
  PQclear(r);
  if (!procedure && !function) return Status::invalid("there is no procedure or function named " + name);
  if (procedure && function) {
    return Status::invalid("both a procedure and a function are named " + name + ": the call is ambiguous");
  }
  std::string qualified;
  for (std::size_t i = 0; i < parts.size(); ++i) qualified += (i ? "." : "") + quote_part(parts[i]);
  std::string args;
  for (int i = 1; i <= arguments; ++i) args += (i > 1 ? ", $" : "$") + std::to_string(i);
  PgStatement st;
  st.text = procedure ? "CALL " + qualified + "(" + args + ")" : "SELECT * FROM " + qualified + "(" + args + ")";
  st.param_names.assign(static_cast<std::size_t>(arguments), "");
  st.keyword = procedure ? "CALL" : "SELECT";
  st.blank = false;
  std::shared_ptr<Prepared> p;
  Status s = prepared(st, p);
  if (!s) return s;
  out = std::make_unique<PgStatementImpl>(*this, std::move(p));
  return Status::success();
}

using Digest = std::array<unsigned char, 32>;

}  // namespace

// --- The scanner. ---

namespace {

// The index of the quote that closes the quoted run opened at `open`; a
// doubled quote stands for one, and with `escapes` a backslash takes the next
// character. npos when the text ends first.
std::size_t closing_quote(std::string_view sql, std::size_t open, char quote, bool escapes) {
  std::size_t j = open + 1;
  while (j < sql.size()) {
    if (escapes && sql[j] == '\\') {
      j += 2;
    } else if (sql[j] != quote) {
      ++j;
    } else if (j + 1 < sql.size() && sql[j + 1] == quote) {
      j += 2;
    } else {
      return j;
    }
  }
  return std::string_view::npos;
}

}  // namespace

Status scan_pg_statement(std::string_view sql, PgStatement& out, std::size_t& consumed) {
  out = PgStatement{};
  std::string& text = out.text;
  text.reserve(sql.size());
  std::vector<std::string> words;  // the first few words, upper case
  bool writes = false, into = false;
  int next_bare = 0;  // highest parameter number so far
  auto use_param = [&](int index, const std::string& name) {
    if (static_cast<std::size_t>(index) > out.param_names.size())
      out.param_names.resize(static_cast<std::size_t>(index));
    if (!name.empty()) out.param_names[static_cast<std::size_t>(index - 1)] = name;
    next_bare = std::max(next_bare, index);
    text += "$" + std::to_string(index);
  };
  std::map<std::string, int> named;
  std::size_t i = 0;
  const std::size_t n = sql.size();
  bool ended = false;
  while (i < n && !ended) {
    char c = sql[i];
    if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      // A line comment ends at CR or LF.
      std::size_t e = sql.find_first_of("\r\n", i);
      if (e == std::string_view::npos) e = n;
      text.append(sql.substr(i, e - i));
      i = e;
      continue;
    }
    if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      int depth = 0;
      std::size_t j = i;
      while (j < n) {
        if (sql[j] == '/' && j + 1 < n && sql[j + 1] == '*') {
          ++depth;
          j += 2;
        } else if (sql[j] == '*' && j + 1 < n && sql[j + 1] == '/') {
          j += 2;
          if (--depth == 0) break;
        } else {
          ++j;
        }
      }
      if (depth != 0) return incomplete("a comment");
      text.append(sql.substr(i, j - i));
      i = j;
      continue;
    }
    if (c != ';' && !std::isspace(static_cast<unsigned char>(c))) out.blank = false;
    if (c == '\'') {
      // E'...' strings take backslash escapes.
      bool escapes = !text.empty() && (text.back() == 'E' || text.back() == 'e') &&
                     (text.size() < 2 || !ident_char(text[text.size() - 2]));
      const std::size_t j = closing_quote(sql, i, '\'', escapes);
      if (j == std::string_view::npos) return incomplete("a string");
      text.append(sql.substr(i, j + 1 - i));
      i = j + 1;
      continue;
    }
    if (c == '"') {
      const std::size_t j = closing_quote(sql, i, '"', false);
      if (j == std::string_view::npos) return incomplete("a quoted name");
      text.append(sql.substr(i, j + 1 - i));
      i = j + 1;
      continue;
    }
    if (c == '$' && !(!text.empty() && ident_char(text.back()))) {
      if (i + 1 < n && is_digit(sql[i + 1])) {
        std::size_t j = i + 1;
        while (j < n && is_digit(sql[j])) ++j;
        int index = std::atoi(std::string(sql.substr(i + 1, j - i - 1)).c_str());
        if (index < 1 || index > 65535)
          return Status::invalid("the parameter $" + std::to_string(index) + " is out of range");
        use_param(index, "?" + std::to_string(index));
        i = j;
        continue;
      }
      std::size_t j = i + 1;
      while (j < n && (ident_char(sql[j]) && sql[j] != '$')) ++j;
      if (j < n && sql[j] == '$' && (j == i + 1 || ident_start(sql[i + 1]))) {
        std::string_view tag = sql.substr(i, j + 1 - i);
        std::size_t close = sql.find(tag, j + 1);
        if (close == std::string_view::npos) return incomplete("a dollar-quoted string");
        text.append(sql.substr(i, close + tag.size() - i));
        i = close + tag.size();
        continue;
      }
    }
    if (c == ':' && i + 1 < n && sql[i + 1] == ':') {
      text += "::";
      i += 2;
      continue;
    }
    if (c == ':' && i + 1 < n && ident_start(sql[i + 1])) {
      std::size_t j = i + 1;
      while (j < n && (ident_char(sql[j]) && sql[j] != '$')) ++j;
      std::string name(sql.substr(i, j - i));
      auto it = named.find(name);
      int index = it != named.end() ? it->second : next_bare + 1;
      named[name] = index;
      use_param(index, name);
      i = j;
      continue;
    }
    if (c == '?') {
      std::size_t j = i + 1;
      while (j < n && is_digit(sql[j])) ++j;
      int index = j > i + 1 ? std::atoi(std::string(sql.substr(i + 1, j - i - 1)).c_str()) : next_bare + 1;
      if (index < 1 || index > 65535)
        return Status::invalid("the parameter ?" + std::to_string(index) + " is out of range");
      use_param(index, j > i + 1 ? "?" + std::to_string(index) : "");
      i = j;
      continue;
    }
    if (c == ';') {
      ended = true;
      ++i;
      continue;
    }
    if (ident_start(c)) {
      std::size_t j = i;
      while (j < n && ident_char(sql[j])) ++j;
      std::string word = upper_word(sql.substr(i, j - i));
      if (words.size() < 3) words.push_back(word);
      if (word == "INSERT" || word == "UPDATE" || word == "DELETE" || word == "MERGE") writes = true;
      if (word == "INTO") into = true;
      text.append(sql.substr(i, j - i));
      i = j;
      continue;
    }
    text += c;
    ++i;
  }
  consumed = i;
  if (!words.empty()) out.keyword = words[0];
  const std::string& k = out.keyword;
  std::string second = words.size() > 1 ? words[1] : "";
  std::string third = words.size() > 2 ? words[2] : "";
  out.readonly =
      ((k == "SELECT" || k == "VALUES" || k == "TABLE" || k == "SHOW") && !into) || (k == "WITH" && !writes && !into);
  out.ends_transaction =
      k == "BEGIN" || k == "START" || k == "COMMIT" || k == "END" || k == "ABORT" ||
      (k == "ROLLBACK" && second != "TO" && !((second == "TRANSACTION" || second == "WORK") && third == "TO")) ||
      (k == "PREPARE" && second == "TRANSACTION");
  return Status::success();
}

namespace {

// True when `text` ends with a statement ended by ';' and not inside a
// quote, a comment or a dollar quote: blanks and comments may follow.
bool pg_text_complete(std::string_view text) {
  bool ended = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    PgStatement st;
    std::size_t used = 0;
    if (!scan_pg_statement(text.substr(pos), st, used)) return false;
    const bool semicolon = used > 0 && text[pos + used - 1] == ';';
    if (!st.blank) {
      ended = semicolon;
    } else if (!semicolon && used == text.size() - pos) {
      break;  // trailing blanks and comments
    }
    if (used == 0) break;
    pos += used;
  }
  return ended;
}

}  // namespace

bool PgSession::is_complete(const std::string& text) const { return pg_text_complete(text); }

bool parse_pg_server(std::string_view text, std::pair<std::string, int>& out) {
  std::string t = platform::trim(std::string(text));
  if (t.empty()) return false;
  std::string host;
  std::string port;
  if (t.front() == '[') {
    auto close = t.find(']');
    if (close == std::string::npos) return false;
    host = t.substr(1, close - 1);
    std::string rest = t.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
  } else {
    auto colon = t.find(':');
    if (colon != std::string::npos && t.find(':', colon + 1) != std::string::npos) {
      host = t;  // a bare IPv6 address
    } else if (colon != std::string::npos) {
      host = t.substr(0, colon);
      port = t.substr(colon + 1);
    } else {
      host = t;
    }
  }
  if (host.empty()) return false;
  for (char c : host) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '_')) return false;
  }
  int p = kPostgresDefaultPort;
  if (!port.empty()) {
    if (port.size() > 5) return false;
    for (char c : port)
      if (!is_digit(c)) return false;
    p = std::atoi(port.c_str());
    if (p < 1 || p > 65535) return false;
  }
  out = {platform::lower(host), p};
  return true;
}

std::string pg_quote_name(const std::string& name) {
  std::vector<std::string> parts;
  if (!split_name(name, parts)) return quote_part(name);
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "." : "") + quote_part(parts[i]);
  return out;
}

// --- The pool. ---

struct PostgresBackend::Pool {
  explicit Pool(std::chrono::milliseconds idle) : idle_timeout(idle) {
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) throw std::runtime_error("no secure random source");
    sweeper = std::thread([this] { sweep_loop(); });
  }
  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(mu);
      stopping = true;
    }
    wake.notify_all();
    sweeper.join();
  }

  Digest digest(const ConnectRequest& r, const std::string& host, int port) const {
    std::string msg = host + '\0' + std::to_string(port) + '\0' + r.database + '\0' + r.logid + '\0' + r.logpass;
    Digest d{};
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(msg.data()),
         msg.size(), d.data(), &len);
    OPENSSL_cleanse(msg.data(), msg.size());
    return d;
  }

  // An idle session of `k`, or null.
  std::unique_ptr<PgSession> take(const Digest& k) {
    std::unique_ptr<PgSession> found;
    std::vector<std::unique_ptr<PgSession>> expired;
    {
      std::lock_guard<std::mutex> lock(mu);
      auto it = idle.find(k);
      if (it == idle.end()) return nullptr;
      auto now = std::chrono::steady_clock::now();
      auto& list = it->second;
      while (!list.empty()) {
        std::unique_ptr<PgSession> s = std::move(list.back());
        list.pop_back();
        if (now - s->idle_since > idle_timeout) {
          expired.push_back(std::move(s));
          continue;
        }
        found = std::move(s);
        break;
      }
      if (list.empty()) idle.erase(it);
    }
    if (found && !found->finish_reset()) found.reset();
    // A connection that the database closed meanwhile shows as readable.
    if (found) {
      pollfd p{PQsocket(found->conn()), POLLIN, 0};
      if (poll(&p, 1, 0) != 0) {
        PQconsumeInput(found->conn());
        if (PQstatus(found->conn()) != CONNECTION_OK) found.reset();
      }
    }
    return found;
  }

  void give_back(const Digest& k, std::unique_ptr<PgSession> s) {
    if (!s->start_reset()) return;
    s->idle_since = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mu);
    auto& list = idle[k];
    if (list.size() < kMaxIdlePerKey) list.push_back(std::move(s));
  }

  // Closes the connections idle for longer than the idle timeout, whether
  // or not their key is used again.
  void sweep_loop() {
    const auto period = std::clamp<std::chrono::milliseconds>(idle_timeout / 4, std::chrono::milliseconds(100),
                                                              std::chrono::milliseconds(10'000));
    std::unique_lock<std::mutex> lock(mu);
    while (!stopping) {
      wake.wait_for(lock, period);
      if (stopping) break;
      std::vector<std::unique_ptr<PgSession>> expired;
      const auto now = std::chrono::steady_clock::now();
      for (auto it = idle.begin(); it != idle.end();) {
        auto& list = it->second;
        for (auto& s : list) {
          if (now - s->idle_since > idle_timeout) expired.push_back(std::move(s));
        }
        list.erase(std::remove(list.begin(), list.end(), nullptr), list.end());
        it = list.empty() ? idle.erase(it) : std::next(it);
      }
      lock.unlock();
      expired.clear();  // closes them, outside the lock
      lock.lock();
    }
  }

  const std::chrono::milliseconds idle_timeout;
  std::array<unsigned char, 32> key{};
  std::mutex mu;
  std::condition_variable wake;
  bool stopping = false;
  std::map<Digest, std::vector<std::unique_ptr<PgSession>>> idle;
  std::thread sweeper;
};

PostgresBackend::PostgresBackend(std::vector<std::string> servers, PgPoolOptions options)
    : pool_(std::make_shared<Pool>(options.idle_timeout)) {
  for (const auto& s : servers) {
    std::pair<std::string, int> hp;
    if (parse_pg_server(s, hp)) servers_.push_back(hp);
  }
  session_options_ = "-c DateStyle=ISO,YMD";
  if (options.request_timeout_ms > 0) {
    session_options_ += " -c statement_timeout=" +
                        std::to_string(static_cast<long long>(options.request_timeout_ms) + kTimeoutMarginMs);
  }
}

PostgresBackend::~PostgresBackend() = default;

bool PostgresBackend::server_of(const ConnectRequest& request, std::pair<std::string, int>& out) const {
  if (platform::trim(request.server).empty()) {
    if (servers_.empty()) return false;
    out = servers_.front();
    return true;
  }
  if (!parse_pg_server(request.server, out)) return false;
  for (const auto& s : servers_)
    if (s == out) return true;
  return false;
}

Status PostgresBackend::open(const ConnectRequest& request, std::shared_ptr<Session>& out) {
  PgLogin login = PgLogin::none;
  return open(request, out, login);
}

Status PostgresBackend::open(const ConnectRequest& request, std::shared_ptr<Session>& out, PgLogin& login) {
  login = PgLogin::none;
  std::pair<std::string, int> hp;
  if (!server_of(request, hp)) {
    if (platform::trim(request.server).empty()) {
      return Status::invalid("this data server may reach no PostgreSQL server (postgres_servers)");
    }
    if (!parse_pg_server(request.server, hp)) {
      return Status::invalid("the PostgreSQL server \"" + request.server + "\" does not read as host or host:port");
    }
    return Status::invalid("the PostgreSQL server \"" + request.server +
                           "\" is not one that this data server may reach (postgres_servers)");
  }
  if (platform::trim(request.database).empty()) return Status::invalid("the settings name no database");
  if (platform::trim(request.logid).empty()) return Status::invalid("the settings name no login");
  Digest k = pool_->digest(request, hp.first, hp.second);
  std::unique_ptr<PgSession> session = pool_->take(k);
  if (session) {
    login = PgLogin::pooled;
  } else {
    PgTarget target{hp.first, std::to_string(hp.second), request.database, request.logid, session_options_};
    PGconn* conn = connect_to(target, request.logpass);
    if (!conn) return Status::failed("cannot connect to PostgreSQL: out of memory");
    if (PQstatus(conn) != CONNECTION_OK) {
      // The database asked for the password and refused the login (or the
      // database named): a failed login.
      if (PQconnectionUsedPassword(conn) || PQconnectionNeedsPassword(conn)) login = PgLogin::refused;
      std::string m = PQerrorMessage(conn);
      PQfinish(conn);
      while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
      // libpq's text names the server; it never holds the password.
      return Status::failed("cannot connect to PostgreSQL: " + m);
    }
    login = PgLogin::accepted;
    session = std::make_unique<PgSession>(conn, std::move(target));
  }
  session->hold_password(request.logpass);
  if (request.context) session->set_deadline(&request.context->deadline);
  std::shared_ptr<Pool> pool = pool_;
  PgSession* raw = session.release();
  out = std::shared_ptr<Session>(raw, [pool, k](Session* s) {
    s->set_deadline(nullptr);
    pool->give_back(k, std::unique_ptr<PgSession>(static_cast<PgSession*>(s)));
  });
  return Status::success();
}

}  // namespace quill::server
