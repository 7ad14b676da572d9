// A PostgreSQL cluster of their own for the tests.
//
// The cluster lives in a fresh temporary folder: initdb, then the server on
// 127.0.0.1 at a free port, TCP only, password logins (scram-sha-256). When
// the tests run as root the cluster runs as the user "nobody", since
// PostgreSQL refuses root. A watchdog process stops the cluster and removes
// its folder when its owner ends in any way (a failed assertion, a crash, a
// kill), so no cluster outlives its tests.
//
// Under ctest one cluster serves the whole run: the fixture test
// "pg_cluster_start" (quill_pg_cluster start STATE) starts it, owned by ctest
// itself, and writes its settings to STATE; the tests find STATE through the
// environment variable QUILL_PG_CLUSTER; "pg_cluster_stop" stops it. A test
// binary run on its own starts a cluster of its own, owned by its process.
// Each test makes databases of its own (create_database()).
//
// Two roles: the superuser "postgres" for the set-up, and the login role
// "quill" that the tests connect with; both have random passwords.
#pragma once

#include <sys/types.h>
#include <string>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quilltest {

class PgCluster {
 public:
  // Starts a cluster owned by the process `owner` (0: this process); throws
  // std::runtime_error with the reason.
  explicit PgCluster(pid_t owner = 0);
  // The cluster whose settings save() wrote to `state`; not owned.
  static std::unique_ptr<PgCluster> attach(const std::string& state);
  ~PgCluster();

  // Writes the settings for attach() to `state`.
  void save(const std::string& state) const;
  // Stops the cluster that `state` describes and removes its folder.
  static void stop(const std::string& state);
  PgCluster(const PgCluster&) = delete;
  struct Attached {};
  explicit PgCluster(Attached) : owned_(false) {}
  PgCluster& operator=(const PgCluster&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:<port>", the data server's form of a PostgreSQL server.
  std::string server() const;
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  const std::string& superuser_password() const { return super_password_; }

  // Runs `sql` with psql as the superuser on `database`; returns its output.
  // Throws on a failure.
  std::string psql(const std::string& database, const std::string& sql) const;
  // Creates a fresh database owned by user(); returns its name.
  std::string create_database();
  // A libpq connection string for user() on `database`.
  std::string conninfo(const std::string& database) const;

  // The rows of `sql`, run by user() on `database` through libpq, as text
  // (null as nullopt). A failure is a test failure and gives no rows.
  using Rows = std::vector<std::vector<std::optional<std::string>>>;
  Rows query(const std::string& database, const std::string& sql) const;

 private:
  std::string bin(const std::string& tool) const;
  std::string as_owner(const std::string& command) const;

  std::string bindir_;
  std::string dir_;
  std::string run_as_;  // "" or a user name
  int port_ = 0;
  std::string user_ = "quill";
  std::string password_;
  std::string super_password_;
  int watchdog_fd_ = -1;
  pid_t watchdog_ = -1;
  bool owned_ = true;
  int databases_ = 0;
};

// The cluster of this test binary, started on first use and stopped at exit.
PgCluster& test_cluster();

}  // namespace quilltest
