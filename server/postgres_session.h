// What the PostgreSQL backend's files share: where a connection goes, how
// one is opened, and the side of a session that the pool keeps and resets.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <memory>
#include <string>

#include "server/db.h"

namespace server {

// Where a connection goes: what a second connection of the same login needs
// but the password.
struct PgTarget {
  std::string host;
  std::string port;
  std::string database;
  std::string user;
  std::string options;  // the server settings of the session ("-c ...")
};

// A new connection to `t` with `password`; null when out of memory. The
// database's notices are dropped: they are the statements' own texts, which
// must not reach the server's output.
PGconn* pg_connect(const PgTarget& t, const std::string& password);

// A session on one connection, as the pool sees it. Belongs to one thread at
// a time, as every session.
class PgPooledSession : public Session {
 public:
  virtual PGconn* conn() const = 0;
  // The request's password, kept while the request runs.
  virtual void hold_password(const std::string& password) = 0;
  // Sends the reset of a connection given back; false when it must be closed
  // instead.
  virtual bool start_reset() = 0;
  // Reads the outcome of that reset when the connection is taken again;
  // false when it must be closed instead.
  virtual bool finish_reset() = 0;

  std::chrono::steady_clock::time_point idle_since;
};

// A session on `conn` (which it owns and closes) to `target`.
std::unique_ptr<PgPooledSession> pg_new_session(PGconn* conn, PgTarget target);

}  // namespace server
