// The defaults of the database layer's dialect (SQLite's) and the dbtype
// names.
#include "server/db.h"

#include "dw_values.h"
#include "platform/text.h"

namespace quill::server {

bool Session::is_incomplete_input(const Status& s) const {
  return s.message().find("incomplete input") != std::string::npos;
}

std::string Session::quote_name(const std::string& name) const { return quote_identifier(name); }

Status Session::prepare_call(const std::string&, int, std::unique_ptr<Statement>& out) {
  out.reset();
  return Status::failed("stored procedures are not available: SQLite has none (of_excuteproc)");
}

bool is_postgres_type(std::string_view dbtype) {
  std::string t = platform::upper(platform::trim(std::string(dbtype)));
  return t == "POSTGRESQL" || t == "POSTGRES" || t == "PGSQL";
}

bool is_sqlite_type(std::string_view dbtype) {
  std::string t = platform::upper(platform::trim(std::string(dbtype)));
  return t == "SQLITE" || t == "SQLITE3";
}

}  // namespace quill::server
