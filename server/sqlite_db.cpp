#include "sqlite_db.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <map>
#include <string_view>
#include <thread>

#include "platform/text.h"

namespace server {
namespace {

Status db_error(sqlite3* db, const Session& session, const std::string& prefix = "") {
  int code = sqlite3_extended_errcode(db);
  // A statement stopped, or a wait for a lock given up, because the request
  // must end.
  if (code == SQLITE_INTERRUPT || ((code & 0xff) == SQLITE_BUSY && session.must_stop()))
    return Status::failed(prefix + "stopped: " + session.stop_reason(), code);
  return Status::failed(prefix + sqlite3_errmsg(db), code);
}

class SqliteStatement final : public Statement {
 public:
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt, const Session& session) : db_(db), stmt_(stmt), session_(session) {}
  ~SqliteStatement() override { sqlite3_finalize(stmt_); }

  int parameter_count() const override { return sqlite3_bind_parameter_count(stmt_); }
  int parameter_index(const std::string& name) const override {
    return sqlite3_bind_parameter_index(stmt_, name.c_str());
  }
  std::string parameter_name(int index) const override {
    const char* n = sqlite3_bind_parameter_name(stmt_, index);
    return n ? n : "";
  }
  Status bind(int index, const SqlValue& v) override {
    int rc = SQLITE_OK;
    switch (v.kind) {
      case SqlValue::Kind::null: rc = sqlite3_bind_null(stmt_, index); break;
      case SqlValue::Kind::integer: rc = sqlite3_bind_int64(stmt_, index, v.i); break;
      case SqlValue::Kind::real:
        // SQLite keeps no NaN: it would bind NULL, store NULL and match NULL.
        if (std::isnan(v.d)) {
          return Status::invalid("cannot bind parameter " + std::to_string(index) +
                                 ": SQLite cannot store or compare NaN (it would take it for NULL)");
        }
        rc = sqlite3_bind_double(stmt_, index, v.d);
        break;
      case SqlValue::Kind::text:
        rc = sqlite3_bind_text64(stmt_, index, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      case SqlValue::Kind::blob:
        rc = sqlite3_bind_blob64(stmt_, index, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT);
        break;
    }
    if (rc != SQLITE_OK) return db_error(db_, session_, "cannot bind parameter " + std::to_string(index) + ": ");
    return Status::success();
  }
  Status bind_bytes(int index, std::string_view bytes, bool blob) override {
    const int rc = blob ? sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_STATIC)
                        : sqlite3_bind_text64(stmt_, index, bytes.data(), bytes.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (rc != SQLITE_OK) return db_error(db_, session_, "cannot bind parameter " + std::to_string(index) + ": ");
    return Status::success();
  }
  bool readonly() const override { return sqlite3_stmt_readonly(stmt_) != 0; }
  std::vector<ColumnInfo> columns() const override {
    std::vector<ColumnInfo> out;
    int n = sqlite3_column_count(stmt_);
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      auto s = [](const char* p) { return p ? std::string(p) : std::string(); };
      out.push_back({s(sqlite3_column_name(stmt_, i)), s(sqlite3_column_decltype(stmt_, i)),
                     s(sqlite3_column_table_name(stmt_, i)), s(sqlite3_column_origin_name(stmt_, i))});
    }
    return out;
  }
  int column_count() const override { return sqlite3_column_count(stmt_); }
  Status step(bool& has_row) override {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
      ++row_;
      has_row = true;
      return Status::success();
    }
    has_row = false;
    if (rc == SQLITE_DONE) {
      changes_ = sqlite3_changes64(db_);
      return Status::success();
    }
    return db_error(db_, session_);
  }
  SqlValue value(int i) const override {
    switch (sqlite3_column_type(stmt_, i)) {
      case SQLITE_INTEGER: return SqlValue::integer(sqlite3_column_int64(stmt_, i));
      case SQLITE_FLOAT: return SqlValue::real(sqlite3_column_double(stmt_, i));
      case SQLITE_TEXT: return SqlValue::text(std::string(as_text(i)));
      case SQLITE_BLOB: {
        const void* p = sqlite3_column_blob(stmt_, i);
        int n = sqlite3_column_bytes(stmt_, i);
        return SqlValue::blob(p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n))
                                : std::string());
      }
      default: return SqlValue::null();
    }
  }
  SqlValue::Kind kind(int i) const override {
    switch (sized(i) ? types_[static_cast<std::size_t>(i)] : sqlite3_column_type(stmt_, i)) {
      case SQLITE_INTEGER: return SqlValue::Kind::integer;
      case SQLITE_FLOAT: return SqlValue::Kind::real;
      case SQLITE_TEXT: return SqlValue::Kind::text;
      case SQLITE_BLOB: return SqlValue::Kind::blob;
      default: return SqlValue::Kind::null;
    }
  }
  std::int64_t as_integer(int i) const override { return sqlite3_column_int64(stmt_, i); }
  double as_real(int i) const override { return sqlite3_column_double(stmt_, i); }
  std::string_view as_text(int i) const override {
    const unsigned char* p = sqlite3_column_text(stmt_, i);
    int n = sqlite3_column_bytes(stmt_, i);
    return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string_view();
  }
  bool text_or_null(int i, std::string_view& out) const override {
    const unsigned char* p = sqlite3_column_text(stmt_, i);
    if (!p) return false;
    const bool known = sized(i) && types_[static_cast<std::size_t>(i)] == SQLITE_TEXT;
    out = std::string_view(
        reinterpret_cast<const char*>(p),
        known ? sizes_[static_cast<std::size_t>(i)] : static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
    return true;
  }
  // Keeps each column's type and size for the current row, so that reading
  // the row after sizing it asks SQLite for neither again.
  std::size_t row_bytes() const override {
    const int count = sqlite3_data_count(stmt_);
    types_.resize(static_cast<std::size_t>(count));
    sizes_.resize(static_cast<std::size_t>(count));
    std::size_t n = 0;
    for (int i = 0; i < count; ++i) {
      const int t = sqlite3_column_type(stmt_, i);
      const std::size_t bytes =
          t == SQLITE_TEXT || t == SQLITE_BLOB ? static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)) : 0;
      types_[static_cast<std::size_t>(i)] = t;
      sizes_[static_cast<std::size_t>(i)] = bytes;
      n += bytes;
    }
    sized_row_ = row_;
    return n;
  }
  std::size_t cell_bytes(int i) const override {
    if (sized(i)) return sizes_[static_cast<std::size_t>(i)];
    const int t = sqlite3_column_type(stmt_, i);
    return t == SQLITE_TEXT || t == SQLITE_BLOB ? static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)) : 0;
  }
  // Through the column's value: the connection belongs to one thread, so
  // its value needs no lock, and each access is a plain read.
  Text text_within(int i, std::size_t& room, std::string_view& out) const override {
    sqlite3_value* v = sqlite3_column_value(stmt_, i);
    const int t = sqlite3_value_type(v);
    if (t == SQLITE_NULL) return Text::null;
    // Sized before anything is converted: a blob becomes text in place.
    const std::size_t held =
        t == SQLITE_TEXT || t == SQLITE_BLOB ? static_cast<std::size_t>(sqlite3_value_bytes(v)) : 0;
    if (held > room) return Text::longer;
    const unsigned char* p = sqlite3_value_text(v);
    if (!p) return Text::null;  // out of memory, as sqlite3_column_text reads it
    // Text keeps its size; a number's or blob's text form is sized anew.
    const std::size_t n = t == SQLITE_TEXT ? held : static_cast<std::size_t>(sqlite3_value_bytes(v));
    out = std::string_view(reinterpret_cast<const char*>(p), n);
    room -= held;
    return Text::read;
  }
  void look(int i, std::size_t& room, Cell& out) const override {
    sqlite3_value* v = sqlite3_column_value(stmt_, i);
    const int t = sqlite3_value_type(v);
    out.longer = false;
    switch (t) {
      case SQLITE_INTEGER:
        out.kind = SqlValue::Kind::integer;
        out.integer = sqlite3_value_int64(v);
        return;
      case SQLITE_TEXT: {
        out.kind = SqlValue::Kind::text;
        const std::size_t held = static_cast<std::size_t>(sqlite3_value_bytes(v));
        const unsigned char* p = held > room ? nullptr : sqlite3_value_text(v);
        if (!p) {
          out.longer = held > room;
          if (!out.longer) out.kind = SqlValue::Kind::null;  // out of memory, as text_within() reads it
          return;
        }
        out.text = std::string_view(reinterpret_cast<const char*>(p), held);
        room -= held;
        return;
      }
      case SQLITE_FLOAT: out.kind = SqlValue::Kind::real; return;
      case SQLITE_BLOB: out.kind = SqlValue::Kind::blob; return;
      default: out.kind = SqlValue::Kind::null; return;
    }
  }
  std::int64_t changes() const override { return changes_; }
  void reset() override {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    changes_ = 0;
  }

 private:
  // True when row_bytes() has sized column i of the current row.
  bool sized(int i) const { return sized_row_ == row_ && static_cast<std::size_t>(i) < types_.size(); }

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  const Session& session_;  // whose request's end stops the statement
  std::int64_t changes_ = 0;
  std::uint64_t row_ = 0;  // counts the rows stepped to
  mutable std::uint64_t sized_row_ = ~std::uint64_t{0};
  mutable std::vector<int> types_;
  mutable std::vector<std::size_t> sizes_;
};

// Pragmas that only read, whatever their argument (a table or index name).
constexpr std::array<std::string_view, 10> kReadingPragmas = {
    "foreign_key_check", "foreign_key_list", "index_info", "index_list", "index_xinfo",
    "integrity_check",   "quick_check",      "table_info", "table_list", "table_xinfo"};
// Pragmas that only read when they are given no value.
constexpr std::array<std::string_view, 16> kQueryPragmas = {
    "application_id", "collation_list", "compile_options", "data_version", "encoding",   "foreign_keys",
    "freelist_count", "function_list",  "journal_mode",    "module_list",  "page_count", "page_size",
    "pragma_list",    "schema_version", "synchronous",     "user_version"};

bool listed(std::string_view name, const auto& list) { return std::find(list.begin(), list.end(), name) != list.end(); }

// Refuses ATTACH and DETACH, every pragma that is not known to only read, and
// fts3_tokenizer() (it hands out and takes function pointers); marks the
// connection when a statement changes what the connection itself keeps
// (temporary objects), so that it is closed when the request ends.
int authorize(void* user, int action, const char* arg1, const char* arg2, const char*, const char*) {
  switch (action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH: return SQLITE_DENY;
    case SQLITE_PRAGMA: {
      std::string name = platform::lower(arg1 ? arg1 : "");
      if (listed(name, kReadingPragmas) || (!arg2 && listed(name, kQueryPragmas))) return SQLITE_OK;
      return SQLITE_DENY;
    }
    case SQLITE_FUNCTION:
      if (arg2 && platform::iequals(arg2, "fts3_tokenizer")) return SQLITE_DENY;
      return SQLITE_OK;
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_CREATE_TEMP_VIEW: *static_cast<bool*>(user) = true; return SQLITE_OK;
    default: return SQLITE_OK;
  }
}

class SqliteSession final : public Session {
 public:
  SqliteSession(sqlite3* db, int busy_timeout_ms) : db_(db), busy_timeout_ms_(busy_timeout_ms) {
    sqlite3_set_authorizer(db_, authorize, &tainted_);
    sqlite3_progress_handler(db_, 1000, on_progress, this);
    sqlite3_busy_handler(db_, on_busy, this);
  }
  // True once a statement changed the connection's own settings or objects.
  bool tainted() const { return tainted_; }
  ~SqliteSession() override {
    rollback();
    sqlite3_close_v2(db_);
  }

  Status prepare(std::string_view sql, std::unique_ptr<Statement>& out, std::string_view& tail) override {
    out.reset();
    sqlite3_stmt* stmt = nullptr;
    const char* end = nullptr;
    if (sql.size() > static_cast<std::size_t>(sqlite3_limit(db_, SQLITE_LIMIT_SQL_LENGTH, -1))) {
      tail = {};
      return Status::failed("the SQL text is too long", SQLITE_TOOBIG);
    }
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &end);
    if (rc != SQLITE_OK) {
      tail = {};
      return db_error(db_, *this);
    }
    tail = sql.substr(static_cast<std::size_t>(end - sql.data()));
    if (stmt) out = std::make_unique<SqliteStatement>(db_, stmt, *this);
    return Status::success();
  }

  bool in_transaction() const override { return sqlite3_get_autocommit(db_) == 0; }
  // SQLite names the INTEGER PRIMARY KEY as the origin of a selected rowid,
  // and only that column (not one declared "INTEGER PRIMARY KEY DESC", nor
  // any of a table without rowid, where the select does not prepare).
  std::string row_id_column(const std::string& table) override {
    std::unique_ptr<Statement> st;
    if (!prepare_one("SELECT rowid FROM " + table, st) || !st || st->column_count() != 1) return {};
    const std::vector<ColumnInfo> columns = st->columns();
    return platform::iequals(columns[0].origin, "rowid") ? std::string() : columns[0].origin;
  }
  std::int64_t last_row_id() const override { return sqlite3_last_insert_rowid(db_); }
  Status begin_write() override {
    rollback();
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return db_error(db_, *this, "cannot start a transaction: ");
    }
    return Status::success();
  }
  Status commit() override {
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      Status s = db_error(db_, *this, "cannot commit: ");
      rollback();
      return s;
    }
    return Status::success();
  }
  void rollback() override {
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  bool is_syntax_error(const Status& s) const override {
    const std::string& m = s.message();
    return m.find("syntax error") != std::string::npos || m.find("incomplete input") != std::string::npos ||
           m.find("unrecognized token") != std::string::npos;
  }

 private:
  // Stops a running statement when its request must end.
  static int on_progress(void* self) { return static_cast<const SqliteSession*>(self)->must_stop() ? 1 : 0; }
  // Waits for a lock in short steps, up to the busy timeout, and not past the
  // request's end.
  static int on_busy(void* self, int count) {
    constexpr int kStepMs = 5;
    const auto& session = *static_cast<const SqliteSession*>(self);
    if (session.must_stop()) return 0;
    if (static_cast<long long>(count) * kStepMs >= session.busy_timeout_ms_) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
    return 1;
  }

  sqlite3* db_;
  int busy_timeout_ms_;
  bool tainted_ = false;
};

bool has_ending(std::string_view name, std::string_view ending) {
  return name.size() >= ending.size() && platform::iequals(name.substr(name.size() - ending.size()), ending);
}

// Before SQLite's first use in the process: no memory statistics, which
// would take one process-wide lock on every allocation of every connection.
void configure_sqlite_once() {
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);  // too late once SQLite runs: then it stays on
    return true;
  }();
  (void)configured;
}

// Whether `path` holds a SQLite database (SQLite checks its header): refused
// for anything SQLite does not read as one; a database that another
// connection's writing keeps busy is waited for (up to `busy_timeout_ms`)
// and never taken for something else. The file is read through SQLite,
// never through a descriptor of our own: closing any descriptor of the file
// drops every POSIX lock this process holds on it, those of the open
// connections included, and another process could then change the file
// under them. SQLite keeps such a close back until its locks are gone.
Status check_sqlite_file(const std::filesystem::path& path, const std::string& name, int busy_timeout_ms) {
  configure_sqlite_once();
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  Status not_sqlite = Status::invalid("the file \"" + name + "\" in the server's data folder is not a SQLite database");
  if (ec || size < 100) return not_sqlite;  // shorter than SQLite's header
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(db, busy_timeout_ms);
    rc = sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr);
  }
  Status result = Status::success();
  if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
    result = Status::failed("the database \"" + name + "\" is busy: " + std::string(sqlite3_errmsg(db)), rc);
  } else if (rc != SQLITE_OK) {
    result = not_sqlite;
  }
  sqlite3_close_v2(db);
  return result;
}

}  // namespace

Status Session::prepare_one(std::string_view sql, std::unique_ptr<Statement>& out) {
  std::string_view tail;
  Status s = prepare(sql, out, tail);
  if (!s) return s;
  if (!out) return Status::invalid("the SQL text holds no statement");
  std::unique_ptr<Statement> extra;
  std::string_view rest;
  Status more = prepare(tail, extra, rest);
  if (!more || extra) {
    out.reset();
    return Status::invalid("the SQL text must hold exactly one statement");
  }
  return Status::success();
}

bool is_safe_database_name(std::string_view name) {
  if (name.empty() || name.size() > 128 || name.front() == '.') return false;
  if (name.find("..") != std::string_view::npos) return false;
  // The log, shared-memory and journal files of a database are not databases.
  for (std::string_view ending : {"-wal", "-shm", "-journal"})
    if (has_ending(name, ending)) return false;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || c == '_' || c == '-' || c == '.')) return false;
  }
  return true;
}

SqliteBackend::SqliteBackend(std::filesystem::path data_dir, int busy_timeout_ms, std::size_t max_value_bytes)
    : data_dir_(std::move(data_dir)), busy_timeout_ms_(busy_timeout_ms), max_value_bytes_(max_value_bytes) {}

Status SqliteBackend::open_file(const std::filesystem::path& path, bool create, int busy_timeout_ms,
                                std::shared_ptr<Session>& out, std::size_t max_value_bytes) {
  configure_sqlite_once();
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  if (create) flags |= SQLITE_OPEN_CREATE;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Status s =
        Status::failed(std::string("cannot open the database: ") + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)), rc);
    sqlite3_close_v2(db);
    return s;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, busy_timeout_ms);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  if (max_value_bytes > 0) {
    const int current = sqlite3_limit(db, SQLITE_LIMIT_LENGTH, -1);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, static_cast<int>(std::min<std::size_t>(max_value_bytes, current)));
  }
  char* err = nullptr;
  rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;", nullptr, nullptr,
                    &err);
  if (rc != SQLITE_OK) {
    Status s = Status::failed(std::string("cannot set up the database: ") + (err ? err : sqlite3_errstr(rc)), rc);
    sqlite3_free(err);
    sqlite3_close_v2(db);
    return s;
  }
  out = std::make_shared<SqliteSession>(db, busy_timeout_ms);
  return Status::success();
}

Status SqliteBackend::open(const ConnectRequest& request, std::shared_ptr<Session>& out) {
  if (!is_safe_database_name(request.database)) {
    return Status::invalid("the database name \"" + request.database +
                           "\" is not allowed: give the name of a database file in the server's data folder, "
                           "without a path");
  }
  std::filesystem::path path = data_dir_ / request.database;
  if (!request.context) return open_checked(path, request.database, out);
  // One connection per worker and database file.
  auto& cache = request.context->worker.sqlite_sessions;
  std::string key = path.string();
  auto it = cache.find(key);
  if (it != cache.end()) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) {
      out = it->second;
      out->set_deadline(&request.context->deadline);
      return Status::success();
    }
    cache.erase(it);
  }
  Status s = open_checked(path, request.database, out);
  if (!s) return s;
  if (cache.size() >= 16) cache.clear();
  cache[key] = out;
  out->set_deadline(&request.context->deadline);
  return Status::success();
}

Status SqliteBackend::open_checked(const std::filesystem::path& path, const std::string& name,
                                   std::shared_ptr<Session>& out) const {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    return Status::invalid("the database \"" + name + "\" does not exist in the server's data folder");
  }
  if (Status file = check_sqlite_file(path, name, busy_timeout_ms_); !file) return file;
  return open_file(path, false, busy_timeout_ms_, out, max_value_bytes_);
}

void SqliteBackend::end_request(WorkerContext& worker) {
  auto& cache = worker.sqlite_sessions;
  for (auto it = cache.begin(); it != cache.end();) {
    if (static_cast<SqliteSession&>(*it->second).tainted()) {
      it = cache.erase(it);
    } else {
      ++it;
    }
  }
}

Status exec_script(Session& session, std::string_view sql) {
  while (true) {
    std::unique_ptr<Statement> st;
    std::string_view tail;
    Status s = session.prepare(sql, st, tail);
    if (!s) return s;
    if (!st) return Status::success();
    bool row = true;
    while (row) {
      s = st->step(row);
      if (!s) return s;
    }
    sql = tail;
  }
}

}  // namespace server
