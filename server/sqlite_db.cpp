#include "server/sqlite_db.h"

#include <sqlite3.h>

#include <cctype>
#include <map>

namespace quill::server {
namespace {

Status db_error(sqlite3* db, const std::string& prefix = "") {
  return Status::failed(prefix + sqlite3_errmsg(db), sqlite3_extended_errcode(db));
}

class SqliteStatement final : public Statement {
 public:
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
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
      case SqlValue::Kind::real: rc = sqlite3_bind_double(stmt_, index, v.d); break;
      case SqlValue::Kind::text:
        rc = sqlite3_bind_text64(stmt_, index, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      case SqlValue::Kind::blob:
        rc = sqlite3_bind_blob64(stmt_, index, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT);
        break;
    }
    if (rc != SQLITE_OK) return db_error(db_, "cannot bind parameter " + std::to_string(index) + ": ");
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
      has_row = true;
      return Status::success();
    }
    has_row = false;
    if (rc == SQLITE_DONE) {
      changes_ = sqlite3_changes64(db_);
      return Status::success();
    }
    return db_error(db_);
  }
  SqlValue value(int i) const override {
    switch (sqlite3_column_type(stmt_, i)) {
      case SQLITE_INTEGER: return SqlValue::integer(sqlite3_column_int64(stmt_, i));
      case SQLITE_FLOAT: return SqlValue::real(sqlite3_column_double(stmt_, i));
      case SQLITE_TEXT: return SqlValue::text(std::string(as_text(i)));
      case SQLITE_BLOB: {
        const void* p = sqlite3_column_blob(stmt_, i);
        int n = sqlite3_column_bytes(stmt_, i);
        return SqlValue::blob(p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string());
      }
      default: return SqlValue::null();
    }
  }
  SqlValue::Kind kind(int i) const override {
    switch (sqlite3_column_type(stmt_, i)) {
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
    out = std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
    return true;
  }
  std::int64_t changes() const override { return changes_; }
  void reset() override {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    changes_ = 0;
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  std::int64_t changes_ = 0;
};

// Refuses ATTACH and DETACH; marks the connection when a statement changes
// what the connection itself keeps (pragmas, temporary objects), so that it
// is not handed to the next request.
int authorize(void* user, int action, const char*, const char*, const char*, const char*) {
  switch (action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      return SQLITE_DENY;
    case SQLITE_PRAGMA:
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_CREATE_TEMP_VIEW:
      *static_cast<bool*>(user) = true;
      return SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

class SqliteSession final : public Session {
 public:
  explicit SqliteSession(sqlite3* db) : db_(db) { sqlite3_set_authorizer(db_, authorize, &tainted_); }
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
      return db_error(db_);
    }
    tail = sql.substr(static_cast<std::size_t>(end - sql.data()));
    if (stmt) out = std::make_unique<SqliteStatement>(db_, stmt);
    return Status::success();
  }

  Status begin_write() override {
    rollback();
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return db_error(db_, "cannot start a transaction: ");
    }
    return Status::success();
  }
  Status commit() override {
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      Status s = db_error(db_, "cannot commit: ");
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
  sqlite3* db_;
  bool tainted_ = false;
};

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
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || c == '_' || c == '-' || c == '.')) return false;
  }
  return true;
}

SqliteBackend::SqliteBackend(std::filesystem::path data_dir, int busy_timeout_ms)
    : data_dir_(std::move(data_dir)), busy_timeout_ms_(busy_timeout_ms) {}

Status SqliteBackend::open_file(const std::filesystem::path& path, bool create, int busy_timeout_ms,
                                std::shared_ptr<Session>& out) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  if (create) flags |= SQLITE_OPEN_CREATE;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Status s = Status::failed(std::string("cannot open the database: ") + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)), rc);
    sqlite3_close_v2(db);
    return s;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, busy_timeout_ms);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  char* err = nullptr;
  rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;", nullptr,
                    nullptr, &err);
  if (rc != SQLITE_OK) {
    Status s = Status::failed(std::string("cannot set up the database: ") + (err ? err : sqlite3_errstr(rc)), rc);
    sqlite3_free(err);
    sqlite3_close_v2(db);
    return s;
  }
  out = std::make_shared<SqliteSession>(db);
  return Status::success();
}

Status SqliteBackend::open(const ConnectRequest& request, std::shared_ptr<Session>& out) {
  if (!is_safe_database_name(request.database)) {
    return Status::invalid("the database name \"" + request.database +
                         "\" is not allowed: give the name of a database file in the server's data folder, "
                         "without a path");
  }
  std::filesystem::path path = data_dir_ / request.database;
  // One connection per worker thread and database file.
  thread_local std::map<std::string, std::shared_ptr<Session>> cache;
  std::string key = path.string();
  auto it = cache.find(key);
  if (it != cache.end()) {
    std::error_code ec;
    if (!static_cast<SqliteSession&>(*it->second).tainted() && std::filesystem::is_regular_file(path, ec)) {
      out = it->second;
      return Status::success();
    }
    cache.erase(it);
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    return Status::invalid("the database \"" + request.database + "\" does not exist in the server's data folder");
  }
  Status s = open_file(path, false, busy_timeout_ms_, out);
  if (!s) return s;
  if (cache.size() >= 16) cache.clear();
  cache[key] = out;
  return Status::success();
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

}  // namespace quill::server
