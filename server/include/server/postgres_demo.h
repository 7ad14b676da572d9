// The demo schema and rows on PostgreSQL: the tables SYS_USER and SYS_LOG of
// the SQLite demo database (demo.h) in PostgreSQL's dialect, with the same
// rows. The names are unquoted, so PostgreSQL keeps them in lower case and
// the demo's statements reach them in any letter case.
#pragma once

#include <string>
#include <vector>

#include "platform/status.h"

namespace server {

// The SQL script that creates the demo tables and rows in the current
// database (run by its future owner, e.g. with psql).
const std::string& postgres_demo_script();

// Runs the script in one transaction on `database` of the first of
// `servers` ("host[:port]"), logged in as `login` with `password`.
platform::Status create_postgres_demo(const std::vector<std::string>& servers, const std::string& database,
                                      const std::string& login, const std::string& password);

}  // namespace server
