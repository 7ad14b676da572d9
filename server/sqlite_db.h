// The SQLite backend: `database` names a file inside the server's data folder.
//
// Connections run in WAL mode with synchronous=FULL (a commit survives a
// power cut) and a busy timeout, in defensive mode, with ATTACH refused, so
// that no statement can reach a file outside the data folder, and with
// nothing process-wide in reach: pragmas that only read are allowed, all
// others refused; fts3_tokenizer() is off. Statements stop when their
// request's deadline passes (deadline.h). Only files with SQLite's header
// are opened, never a database's -wal, -shm or -journal file. Each worker
// keeps its own connection per database in its WorkerContext (opened on
// first use); a connection is only ever used by its worker's thread. Write
// transactions start with BEGIN IMMEDIATE, so concurrent writers queue on the
// lock instead of failing.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "server/db.h"

struct sqlite3;

namespace server {

class SqliteBackend final : public Backend {
 public:
  // Values (text, blob, a whole row) longer than `max_value_bytes` are
  // refused by SQLite itself, before it holds them (0: SQLite's own limit).
  SqliteBackend(std::filesystem::path data_dir, int busy_timeout_ms, std::size_t max_value_bytes = 0);
  std::string name() const override { return "SQLite"; }
  Status open(const ConnectRequest& request, std::shared_ptr<Session>& out) override;
  bool uses_server_accounts() const override { return true; }
  // Closes the worker's connections whose state the request changed
  // (temporary objects), so that the next request gets a clean one.
  static void end_request(WorkerContext& worker);

  // Opens a new session on `path` (created when `create` is true); used by
  // the demo setup and by tests.
  static Status open_file(const std::filesystem::path& path, bool create, int busy_timeout_ms,
                          std::shared_ptr<Session>& out, std::size_t max_value_bytes = 0);

 private:
  // A new connection to the database file `path` (`name` in the request).
  Status open_checked(const std::filesystem::path& path, const std::string& name, std::shared_ptr<Session>& out) const;

  std::filesystem::path data_dir_;
  int busy_timeout_ms_;
  std::size_t max_value_bytes_;
};

// Runs `sql` (any number of statements, no parameters) on `session`.
Status exec_script(Session& session, std::string_view sql);

}  // namespace server
