// The defaults of the database layer's dialect (SQLite's) and the dbtype
// names.
#include "server/db.h"

#include <cctype>

#include "dw_values.h"
#include "platform/text.h"

namespace server {

// Compares the size before fetching the text. Only a text that is read reduces `room`: from 10, a
// 4-byte text leaves 6, and an 8-byte one after it answers longer and still leaves 6.
Statement::Text Statement::text_within(int i, std::size_t& room, std::string_view& out) const {
  const std::size_t held = cell_bytes(i);
  if (held > room) return Text::longer;
  if (!text_or_null(i, out)) return Text::null;
  room -= held;
  return Text::read;
}

// Fills in the value for integers and texts alone; for other kinds the caller gets just the kind,
// and `room` is unchanged.
void Statement::look(int i, std::size_t& room, Cell& out) const {
  out.kind = kind(i);
  out.longer = false;
  if (out.kind == SqlValue::Kind::integer) out.integer = as_integer(i);
  if (out.kind == SqlValue::Kind::text) out.longer = text_within(i, room, out.text) == Text::longer;
}

bool Session::is_incomplete_input(const Status& s) const {
  return s.message().find("incomplete input") != std::string::npos;
}

std::string Session::stop_reason() const { return deadline_ ? deadline_->reason() : RequestDeadline().reason(); }

std::string Session::quote_name(const std::string& name) const { return quote_identifier(name); }

Status Session::prepare_call(const std::string&, int, std::unique_ptr<Statement>& out) {
  // Cleared first, so a caller does not go on with an earlier statement.
  out.reset();
  return Status::failed("stored procedures are not available: SQLite has none (of_excuteproc)");
}

// SQLite's comments do not nest.
bool Session::ends_transaction(std::string_view sql) const {
  // Decides from the leading words, past spaces and comments, without parsing the statement.
  std::size_t i = 0;
  auto skip = [&] {
    while (true) {
      while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
      if (sql.substr(i, 2) == "--") {
        while (i < sql.size() && sql[i] != '\n') ++i;
      } else if (sql.substr(i, 2) == "/*") {
        std::size_t e = sql.find("*/", i + 2);
        // An unclosed comment runs to the end of the text, as it does in SQLite.
        i = e == std::string_view::npos ? sql.size() : e + 2;
      } else {
        return;
      }
    }
  };
  // Gives an empty word at the end of the text or before anything that is not a letter.
  auto word = [&] {
    skip();
    std::size_t b = i;
    while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i]))) ++i;
    return platform::upper(std::string(sql.substr(b, i - b)));
  };
  const std::string first = word();
  if (first == "BEGIN" || first == "COMMIT" || first == "END") return true;
  if (first != "ROLLBACK") return false;
  // "ROLLBACK;" and "ROLLBACK TRANSACTION" end the transaction; "ROLLBACK TO x" and "ROLLBACK
  // TRANSACTION TO x" only return to a savepoint and leave it open.
  std::string next = word();
  if (next == "TRANSACTION") next = word();
  return next != "TO";
}

bool is_postgres_type(std::string_view dbtype) {
  std::string t = platform::upper(platform::trim(std::string(dbtype)));
  return t == "POSTGRESQL" || t == "POSTGRES" || t == "PGSQL";
}

bool is_sqlite_type(std::string_view dbtype) {
  std::string t = platform::upper(platform::trim(std::string(dbtype)));
  return t == "SQLITE" || t == "SQLITE3";
}

}  // namespace server
