// The PostgreSQL backend (libpq): a request's `server` names the PostgreSQL
// server, `database` the database, `logid` and `logpass` the login, which the
// database checks.
//
// Servers: "host", "host:port" or "[v6-address]:port" (port 5432 when not
// given); only the servers of the setting postgres_servers may be reached,
// and an empty `server` means the first of them. `dbparm` is not used.
//
// Connections: a pool per server, database and login. A pooled connection
// is handed only to a request whose password has the same keyed digest
// (HMAC-SHA256 under a key drawn at start) as the one that opened it, so the
// database has checked every password that reaches it. libpq's copy of the
// password is wiped once the login succeeded; the request's own copy is kept
// with its connection while the request runs (to open a second connection
// that ends a statement that does not stop) and wiped when it ends. A
// connection given back is reset as the common poolers do (its transaction
// rolled back, then what DISCARD ALL ends: settings, role, temporary objects,
// cursors, LISTEN, advisory locks, and prepared statements but the server's
// own) or closed when that fails;
// idle connections are closed by a sweep after the idle timeout. Database
// notices are dropped.
//
// Statements: the SQLite parameter forms ("?", "?NNN", ":name") become $n
// parameters; a text holding several statements is split at the semicolons
// outside quotes, comments and dollar quotes. Each connection keeps the
// statements it prepared (by their text) for the next request. Results come
// as text and are read by the column's type: integers, floats, numeric as
// real with its exact text, boolean as 1/0, bytea as a blob, dates and times
// in ISO form (the session runs with DateStyle ISO).
//
// Thread use: the backend may be shared by all threads; a session belongs to
// one thread at a time.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/db.h"

namespace server {

inline constexpr int kPostgresDefaultPort = 5432;

struct PgPoolOptions {
  // The request time limit (0: none); each session's statement_timeout is set
  // a little above it, as a second line behind the server's own cancel.
  int request_timeout_ms = 0;
  // Idle pooled connections are closed after this.
  std::chrono::milliseconds idle_timeout{60'000};
};

// How a login went: the connection came from the pool (the password matched
// the one the database checked), the database accepted it now, the database
// refused it, or no login took place (a bad setting, an unreachable server).
enum class PgLogin { pooled, accepted, refused, none };

class PostgresBackend final : public Backend {
 public:
  // `servers`: the PostgreSQL servers a request may name ("host[:port]").
  explicit PostgresBackend(std::vector<std::string> servers, PgPoolOptions options = {});
  ~PostgresBackend() override;
  std::string name() const override { return "PostgreSQL"; }
  Status open(const ConnectRequest& request, std::shared_ptr<Session>& out) override;
  Status open(const ConnectRequest& request, std::shared_ptr<Session>& out, PgLogin& login);
  // The server a request names, as (host, port); false when it does not read
  // or is not one of `servers`.
  bool server_of(const ConnectRequest& request, std::pair<std::string, int>& out) const;
  bool uses_server_accounts() const override { return false; }

  struct Pool;

 private:
  std::vector<std::pair<std::string, int>> servers_;
  std::string session_options_;  // libpq's "options": the sessions' settings
  std::shared_ptr<Pool> pool_;
};

// "host[:port]" as (host in lower case, port); false when it does not read.
bool parse_pg_server(std::string_view text, std::pair<std::string, int>& out);

}  // namespace server
