#include "postgres_session.h"

#include <libpq-fe.h>
#include <openssl/crypto.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "postgres_scan.h"

namespace server {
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
// How many runs of a save are sent ahead of their outcomes: each a few
// hundred bytes each way, well within the sockets' buffers, so that neither
// side waits for the other to read.
constexpr std::size_t kPipelineDepth = 128;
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
  // The bytes go into the parameter's own buffer (its storage reused), with
  // the checks of bind().
  Status bind_bytes(int index, std::string_view bytes, bool blob) override {
    if (index < 1 || index > parameter_count()) {
      return Status::failed("cannot bind parameter " + std::to_string(index) + ": the statement has " +
                            std::to_string(parameter_count()));
    }
    if (!blob && bytes.find('\0') != std::string_view::npos) {
      return Status::invalid("cannot bind parameter " + std::to_string(index) +
                             ": PostgreSQL text cannot hold a NUL character");
    }
    Param& p = params_[static_cast<std::size_t>(index - 1)];
    p.null = false;
    p.binary = blob;
    p.value.assign(bytes);
    return Status::success();
  }
  bool readonly() const override { return p_->readonly; }
  std::vector<ColumnInfo> columns() const override { return p_->columns; }
  int column_count() const override { return static_cast<int>(p_->columns.size()); }
  Status step(bool& has_row) override;
  Status send() override;
  Status receive(bool& has_row) override;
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
    for (int i = 0, count = res_ ? PQnfields(res_) : 0; i < count; ++i) n += cell_bytes(i);
    return n;
  }
  std::size_t cell_bytes(int i) const override {
    if (!res_) return 0;
    auto bytes = static_cast<std::size_t>(PQgetlength(res_, row_, i));
    return p_->types[static_cast<std::size_t>(i)] == kBytea ? bytes / 2 : bytes;
  }
  // As the defaults do, without their calls through the interface.
  Text text_within(int i, std::size_t& room, std::string_view& out) const override {
    const std::size_t held = cell_bytes(i);
    if (held > room) return Text::longer;
    if (!text_or_null(i, out)) return Text::null;
    room -= held;
    return Text::read;
  }
  void look(int i, std::size_t& room, Cell& out) const override {
    out.kind = kind(i);
    out.longer = false;
    if (out.kind == SqlValue::Kind::integer) out.integer = as_integer(i);
    if (out.kind == SqlValue::Kind::text) out.longer = text_within(i, room, out.text) == Text::longer;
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
  // The bound values as libpq takes them (pointing into params_).
  Status arrays(std::vector<const char*>& values, std::vector<int>& lengths, std::vector<int>& formats) const;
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
  // The arrays of the values of a run sent ahead, reused.
  std::vector<const char*> values_;
  std::vector<int> lengths_, formats_;
  std::int64_t changes_ = 0;
  mutable std::vector<std::string> decoded_;
};

void drop_notice(void*, const char*) {}

}  // namespace

PGconn* pg_connect(const PgTarget& t, const std::string& password) {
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

namespace {

class PgSession final : public PgPooledSession {
 public:
  PgSession(PGconn* conn, PgTarget target) : conn_(conn), target_(std::move(target)) {}
  ~PgSession() override {
    forget_password();
    PQfinish(conn_);
  }

  PGconn* conn() const override { return conn_; }

  // The request's password, kept while the request runs.
  void hold_password(const std::string& password) override {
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
  bool start_reset() override {
    forget_password();
    if (PQpipelineStatus(conn_) != PQ_PIPELINE_OFF) (void)end_pipeline();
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
  bool finish_reset() override {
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
    if (PQpipelineStatus(conn_) != PQ_PIPELINE_OFF) (void)end_pipeline();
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
    // The old statement may be gone already; the new name does not depend on it.
    (void)run_simple("DEALLOCATE " + p.name, "", false);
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
    // A rollback that fails leaves no transaction to undo: the connection is gone.
    if (t == PQTRANS_INTRANS || t == PQTRANS_INERROR) (void)run_simple("ROLLBACK", "", false);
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

  // A pipeline of libpq's pipeline mode: runs sent ahead, their outcomes
  // read in order, a sync at the end (which does not end the transaction).
  std::size_t pipeline_depth() const override { return kPipelineDepth; }
  Status begin_pipeline() override {
    if (streaming_) end_stream();
    if (broken_) return Status::failed("[08006] the database connection was given up", packed_sqlstate("08006"));
    if (must_stop()) return stopped(*this, "");
    if (!PQenterPipelineMode(conn_)) return pg_error(conn_, nullptr);
    begin_run(true);
    unflushed_ = false;
    return Status::success();
  }
  // A run was sent ahead, still in libpq's buffer.
  void unflushed() { unflushed_ = true; }
  // Sends what the pipeline holds and has the database send its outcomes
  // without waiting for a sync.
  Status flush_pipeline() {
    if (!unflushed_) return Status::success();
    unflushed_ = false;
    if (!PQsendFlushRequest(conn_) || PQflush(conn_) != 0) return pg_error(conn_, nullptr);
    return Status::success();
  }
  Status end_pipeline() override {
    if (PQpipelineStatus(conn_) == PQ_PIPELINE_OFF) return Status::success();
    Status s = Status::success();
    if (!PQpipelineSync(conn_)) {
      s = pg_error(conn_, nullptr);
    } else {
      // The outcomes not received, up to the sync's.
      bool synced = false;
      int nulls = 0;
      while (s && !synced && nulls < 2) {
        PGresult* r = nullptr;
        s = next_result(r);
        if (!r) {
          // One null ends each run's results; two in a row: nothing is left.
          ++nulls;
          continue;
        }
        nulls = 0;
        synced = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
        PQclear(r);
      }
      if (s && !synced) s = Status::failed("[08006] the pipeline ended without its sync", packed_sqlstate("08006"));
    }
    if (!PQexitPipelineMode(conn_)) {
      // A connection left in pipeline mode takes no other statement.
      broken_ = true;
      if (s) s = pg_error(conn_, nullptr);
    }
    return s;
  }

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
    PGconn* other = pg_connect(target_, password_);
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
    // Statements that do not drop stay unused on the server until it closes.
    if (!sql.empty()) (void)run_simple(sql, "", false);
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
  bool unflushed_ = false;  // runs sent ahead that libpq still holds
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

Status PgStatementImpl::arrays(std::vector<const char*>& values, std::vector<int>& lengths,
                               std::vector<int>& formats) const {
  const std::size_t n = params_.size();
  values.resize(n);
  lengths.resize(n);
  formats.resize(n);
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
  return Status::success();
}

Status PgStatementImpl::execute() {
  const std::size_t n = params_.size();
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  if (Status s = arrays(values, lengths, formats); !s) return s;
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

Status PgStatementImpl::send() {
  clear_result();
  changes_ = 0;
  if (Status s = arrays(values_, lengths_, formats_); !s) return s;
  // In a pipeline the run is queued in libpq's buffer, the values copied.
  if (!PQsendQueryPrepared(session_.conn(), p_->name.c_str(), static_cast<int>(values_.size()), values_.data(),
                           lengths_.data(), formats_.data(), 0))
    return pg_error(session_.conn(), nullptr);
  session_.unflushed();
  return Status::success();
}

Status PgStatementImpl::receive(bool& has_row) {
  has_row = false;
  clear_result();
  changes_ = 0;
  if (Status s = session_.flush_pipeline(); !s) return s;
  // The results of one run, up to the null one: its rows whole (a run sent
  // ahead is one row of a save), or its failure.
  PGresult* failure = nullptr;
  PGresult* r = nullptr;
  Status s = session_.next_result(r);
  while (s && r) {
    const ExecStatusType t = PQresultStatus(r);
    if (!succeeded(r)) {
      if (!failure) {
        failure = r;
      } else {
        PQclear(r);
      }
    } else {
      const char* tuples = PQcmdTuples(r);
      changes_ = tuples && *tuples ? std::strtoll(tuples, nullptr, 10) : 0;
      if (t == PGRES_TUPLES_OK && PQntuples(r) > 0 && !res_) {
        res_ = r;
        row_ = 0;
      } else {
        PQclear(r);
      }
    }
    s = session_.next_result(r);
  }
  if (s && failure) {
    s = PQresultStatus(failure) == PGRES_PIPELINE_ABORTED
            ? Status::failed("[25P02] skipped: an earlier statement of the transaction failed",
                             packed_sqlstate("25P02"))
        : session_.run_cancelled() ? stopped(session_, "")
                                   : pg_error(session_.conn(), failure);
  }
  if (failure) PQclear(failure);
  if (!s) {
    clear_result();
    return s;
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

Status PgSession::prepare_call(const std::string& name, int arguments, std::unique_ptr<Statement>& out) {
  out.reset();
  std::vector<std::string> parts;
  if (!pg_split_name(name, parts) || parts.size() > 2) {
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
  for (std::size_t i = 0; i < parts.size(); ++i) qualified += (i ? "." : "") + pg_quote_part(parts[i]);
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

}  // namespace

bool PgSession::is_complete(const std::string& text) const { return pg_text_complete(text); }

std::unique_ptr<PgPooledSession> pg_new_session(PGconn* conn, PgTarget target) {
  return std::make_unique<PgSession>(conn, std::move(target));
}

}  // namespace server
