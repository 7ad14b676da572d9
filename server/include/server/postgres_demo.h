// The demo schema and rows on PostgreSQL: the tables SYS_USER and SYS_LOG of
// the SQLite demo database (demo.h) in PostgreSQL's dialect, with the same
// rows. The names are unquoted, so PostgreSQL keeps them in lower case and
// the demo's statements reach them in any letter case.
#pragma once

#include <string>

namespace quill::server {

// The SQL script that creates the demo tables and rows in the current
// database (run by its future owner, e.g. with psql).
const std::string& postgres_demo_script();

}  // namespace quill::server
