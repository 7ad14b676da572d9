// The database layer of the data server: a backend opens sessions, a session
// prepares statements, a statement binds values and steps through rows.
//
// Every value that comes from a request is bound as a parameter; SQL text is
// only ever the text that an operation is meant to run. A Session belongs to
// one thread at a time; a Backend may be shared by all threads. The SQLite
// backend (SqliteBackend, server/sqlite_db.h) is the embedded default; other
// databases plug in as further implementations of Backend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "server/request.h"
#include "server/settings.h"

namespace server {

using platform::Status;

// One value going into or coming out of the database.
struct SqlValue {
  enum class Kind { null, integer, real, text, blob };
  Kind kind = Kind::null;
  std::int64_t i = 0;
  double d = 0;
  std::string bytes;  // text (UTF-8) or blob bytes

  static SqlValue null() { return {}; }
  static SqlValue integer(std::int64_t v) {
    SqlValue x;
    x.kind = Kind::integer;
    x.i = v;
    return x;
  }
  static SqlValue real(double v) {
    SqlValue x;
    x.kind = Kind::real;
    x.d = v;
    return x;
  }
  static SqlValue text(std::string v) {
    SqlValue x;
    x.kind = Kind::text;
    x.bytes = std::move(v);
    return x;
  }
  static SqlValue blob(std::string v) {
    SqlValue x;
    x.kind = Kind::blob;
    x.bytes = std::move(v);
    return x;
  }
};

// A result column as the database describes it.
struct ColumnInfo {
  std::string name;       // the column's name in the result
  std::string decl_type;  // declared type of the source column ("" for expressions)
  std::string table;      // source table ("" for expressions)
  std::string origin;     // source column name ("" for expressions)
};

class Statement {
 public:
  virtual ~Statement() = default;

  // Parameters, numbered from 1. parameter_index gives 0 for an unknown name.
  virtual int parameter_count() const = 0;
  virtual int parameter_index(const std::string& name) const = 0;
  virtual std::string parameter_name(int index) const = 0;
  virtual Status bind(int index, const SqlValue& value) = 0;
  // Binds text (or, with `blob`, blob) bytes that stay valid and unchanged
  // until the statement has run and is reset or bound again, so that a
  // database may use them in place. The default copies them through bind().
  virtual Status bind_bytes(int index, std::string_view bytes, bool blob) {
    const std::string copy(bytes);
    return bind(index, blob ? SqlValue::blob(copy) : SqlValue::text(copy));
  }

  // True when the statement cannot change the database.
  virtual bool readonly() const = 0;
  virtual std::vector<ColumnInfo> columns() const = 0;
  virtual int column_count() const = 0;

  // Runs to the next row: `has_row` is true when a row is ready to be read.
  virtual Status step(bool& has_row) = 0;
  // The value of column `i` (0-based) of the current row.
  virtual SqlValue value(int i) const = 0;
  // Fast access to the current row: the kind and the text form of column i.
  virtual SqlValue::Kind kind(int i) const = 0;
  virtual std::int64_t as_integer(int i) const = 0;
  virtual double as_real(int i) const = 0;
  virtual std::string_view as_text(int i) const = 0;  // valid until the next step
  // The text form of column i, or false for null: one call where kind() and
  // as_text() would take two.
  virtual bool text_or_null(int i, std::string_view& out) const = 0;

  // The bytes of the text and blob values of the current row, as the
  // database holds them: what reading the row will copy.
  virtual std::size_t row_bytes() const = 0;
  // What row_bytes() counts for column i.
  virtual std::size_t cell_bytes(int i) const = 0;
  // The text form of column i, read only when its value takes at most
  // `room` bytes as cell_bytes() counts them; `room` is then reduced by
  // them. `longer`: nothing was read or converted, `room` is unchanged.
  enum class Text { null, read, longer };
  virtual Text text_within(int i, std::size_t& room, std::string_view& out) const;
  // Column i in one look: its kind, an integer's value, and a text's bytes
  // as text_within() reads them (`longer` when they do not fit `room`).
  struct Cell {
    SqlValue::Kind kind = SqlValue::Kind::null;
    std::int64_t integer = 0;
    std::string_view text;
    bool longer = false;
  };
  virtual void look(int i, std::size_t& room, Cell& out) const;

  // Runs sent ahead, on databases whose Session::pipeline_depth() is above
  // 0, between Session::begin_pipeline() and end_pipeline(): send() sends a
  // run with the current bindings without waiting for it (the bound bytes
  // may change once it returns); receive() reads the outcome of the oldest
  // run not yet received, which must be one of this statement: `has_row` and
  // the first row as after step(), and changes(). Runs are received in the
  // order they were sent.
  virtual Status send() { return Status::failed("the database runs statements one at a time"); }
  virtual Status receive(bool& has_row) {
    has_row = false;
    return Status::failed("the database runs statements one at a time");
  }

  // Rows changed by the statement's last run.
  virtual std::int64_t changes() const = 0;
  // Makes the statement ready to run again; bindings are cleared.
  virtual void reset() = 0;
};

class Session {
 public:
  virtual ~Session() = default;

  // Prepares the first statement of `sql`; `tail` receives what follows it.
  // An `sql` holding only blanks or comments gives a null statement.
  virtual Status prepare(std::string_view sql, std::unique_ptr<Statement>& out, std::string_view& tail) = 0;

  // Prepares `sql`, which must hold exactly one statement: anything but blanks
  // and comments behind it fails. A text without any statement fails too.
  Status prepare_one(std::string_view sql, std::unique_ptr<Statement>& out);

  // One write transaction; rollback is safe to call when none is open.
  virtual Status begin_write() = 0;
  virtual Status commit() = 0;
  virtual void rollback() = 0;
  // A read-only transaction for the statements that follow, in which the
  // database refuses every write; it ends with rollback() or with the
  // request. The default does nothing: SQLite's readonly() is exact.
  virtual Status begin_read() { return Status::success(); }
  // True while a transaction of begin_write() or begin_read() is open.
  virtual bool in_transaction() const = 0;
  // True when the statement `sql` (one statement) opens, ends or prepares a
  // transaction, read by this database's lexical rules.
  virtual bool ends_transaction(std::string_view sql) const;
  // True when `text` ends with a complete statement (sqlite3_complete's
  // rule, by this database's lexical rules).
  virtual bool is_complete(const std::string& text) const;

  // Classifies a failed prepare: true when the text is not valid SQL (as
  // opposed to valid SQL naming something that does not exist).
  virtual bool is_syntax_error(const Status& prepare_failure) const = 0;

  // --- The dialect of the SQL that the server writes itself. The defaults
  // are SQLite's; other backends override them. ---

  // True when a failed prepare means that the text ends inside a statement.
  virtual bool is_incomplete_input(const Status& prepare_failure) const;
  // `name` (dot-separated parts) as an identifier of this database: an
  // unquoted part names what the database names by that word unquoted.
  virtual std::string quote_name(const std::string& name) const;
  // The comparison of a column with a bound value in which two nulls are
  // equal: "IS" (SQLite), "IS NOT DISTINCT FROM" (PostgreSQL).
  virtual const char* null_safe_equal() const { return "IS"; }
  // The WHERE condition that finds the row this session's last INSERT wrote,
  // so that a save reads back what the database filled in ("rowid =
  // last_insert_rowid()" on SQLite, where a point select costs less than
  // RETURNING); "" when the INSERT gives them back with RETURNING instead.
  virtual const char* inserted_row_condition() const { return "rowid = last_insert_rowid()"; }
  // The column of `table` (quoted by quote_name) that holds the row id which
  // last_row_id() gives (SQLite's INTEGER PRIMARY KEY), "" when there is none
  // or the database numbers no rows so.
  virtual std::string row_id_column(const std::string& table) {
    (void)table;
    return {};
  }
  // The row id of the row that this session's last INSERT wrote, for the
  // databases that have row_id_column().
  virtual std::int64_t last_row_id() const { return 0; }

  // How many runs a save may send ahead (Statement::send) before it reads
  // their outcomes; 0 when the database takes one statement at a time.
  virtual std::size_t pipeline_depth() const { return 0; }
  // Starts sending runs ahead; nothing else may run on the session until
  // end_pipeline(), which reads (and drops) the outcomes not yet received.
  // A failed run makes the database skip the runs sent after it, up to
  // end_pipeline(); the transaction is then failed.
  virtual Status begin_pipeline() { return Status::failed("the database runs statements one at a time"); }
  virtual Status end_pipeline() { return Status::success(); }

  // True when the database has stored procedures (prepare_call can succeed).
  virtual bool has_procedures() const { return false; }
  // Prepares the call of the stored procedure `name` (dot-separated parts,
  // each plain or in double quotes) with `arguments` bound parameters,
  // numbered from 1. Its rows are what the procedure gives back: its output
  // values (one row), or its result set. The default fails: the database has
  // no stored procedures.
  virtual Status prepare_call(const std::string& name, int arguments, std::unique_ptr<Statement>& out);

  // The deadline of the request that holds the session (null when none):
  // the backend sets it when it hands the session to a request and clears
  // it when the request gives the session back.
  void set_deadline(RequestDeadline* deadline) { deadline_ = deadline; }
  RequestDeadline* deadline() const { return deadline_; }
  // True when the session's statements must stop now: by the request's
  // deadline, or, outside any request, because the server is stopping.
  bool must_stop() const { return deadline_ ? deadline_->expired() : RequestDeadline::stopping(); }
  // Why must_stop() is true, as a text for the client.
  std::string stop_reason() const;

 private:
  RequestDeadline* deadline_ = nullptr;
};

// The connection settings of a request as the backend needs them.
struct ConnectRequest {
  std::string dbtype;
  std::string server;
  std::string database;
  std::string logid;
  std::string logpass;
  std::string dbparm;
  // The request that takes the session: its deadline stops the session's
  // statements, its worker keeps the connections that the backend reuses.
  // Null for a session of its own, which only the server's stop ends.
  RequestContext* context = nullptr;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::string name() const = 0;
  // Opens (or reuses, for the request's worker) a session on the request's
  // database, held to the request's deadline until it is given back.
  // The login has been checked by the caller where the backend asks for it.
  virtual Status open(const ConnectRequest& request, std::shared_ptr<Session>& out) = 0;
  // True when the server's own accounts check the login (SQLite); false when
  // the database itself does (PostgreSQL).
  virtual bool uses_server_accounts() const = 0;
};

// True when `dbtype` names PostgreSQL ("POSTGRESQL", "POSTGRES", "PGSQL" in
// any letter case, blanks around ignored); is_sqlite_type the same for
// SQLite ("SQLITE", "SQLITE3").
bool is_postgres_type(std::string_view dbtype);
bool is_sqlite_type(std::string_view dbtype);

// True when `name` may name a database file in the data folder: 1 to 128
// characters of letters, digits, '_', '-' and '.', not starting with '.', and
// no "..".
bool is_safe_database_name(std::string_view name);

}  // namespace server
