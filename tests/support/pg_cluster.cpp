/*
 * Runs a throwaway PostgreSQL server for tests, either started here or shared between processes
 * through a settings file. The constructor makes a private folder, forks a watchdog that will
 * clean it up, then runs initdb, starts the server on a free loopback port and creates the login
 * role. save() writes what another process needs and attach() rebuilds an object from it, while
 * stop() shuts down such a shared cluster. Administrative SQL goes through the psql program as the
 * superuser, whereas query() connects through libpq as the plain role. Tests reach all this
 * through test_cluster().
 */
#include "support/pg_cluster.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

namespace quilltest {
namespace fs = std::filesystem;
namespace {

// The result holds only 0-9 and a-f, so the passwords made from it need no escaping in SQL
// literals, connection strings or the line-based settings file. A draw of 26, for example, gives
// 26 % 16 = 10, which is 'a'.
std::string random_hex(std::size_t n) {
  std::random_device rd;
  const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += digits[rd() % 16];
  return out;
}

// The newest installed PostgreSQL's program folder (Debian's layout), or the
// folder of initdb on the PATH.
std::string find_bindir() {
  if (const char* env = std::getenv("QUILL_PG_BINDIR")) return env;
  std::vector<fs::path> found;
  std::error_code ec;
  // With the error code, a missing folder gives an empty loop instead of an exception, and the
  // PATH lookup below gets its turn.
  for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    if (fs::exists(e.path() / "bin" / "initdb")) found.push_back(e.path() / "bin");
  }
  if (!found.empty()) {
    // Compares the version folders as numbers: as text "9.6" would sort after "16", but atoi gives
    // 9 and 16, so 16 ends up last and is chosen.
    std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
      return std::atoi(a.parent_path().filename().c_str()) < std::atoi(b.parent_path().filename().c_str());
    });
    return found.back().string();
  }
  RunResult r = run_command("command -v initdb");
  if (r.status == 0 && !r.output.empty()) {
    std::string p = r.output.substr(0, r.output.find('\n'));
    return fs::path(p).parent_path().string();
  }
  throw std::runtime_error(
      "PostgreSQL is not installed (no initdb under /usr/lib/postgresql/*/bin): run scripts/setup.sh");
}

// Binding to port 0 makes the kernel pick an unused port, which getsockname then reads back. The
// port is released before returning, so another process may take it first; the constructor copes
// by trying again with a new one.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    throw std::runtime_error("cannot find a free port");
  }
  int port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// A uid of -1 means the file keeps its current owner. The inner block closes the stream, so the
// text is written out before the mode and owner change.
void write_private(const fs::path& p, const std::string& text, uid_t uid) {
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text << "\n";
  }
  ::chmod(p.c_str(), 0600);
  if (uid != static_cast<uid_t>(-1) && ::chown(p.c_str(), uid, static_cast<gid_t>(-1)) != 0) {
    throw std::runtime_error("cannot hand " + p.string() + " to the cluster's user");
  }
}

}  // namespace

std::string PgCluster::bin(const std::string& tool) const { return shell_quote(bindir_ + "/" + tool); }

// Prefixes only the first simple command: in a longer shell line, whatever follows a semicolon,
// and any redirection, still belongs to the calling user.
std::string PgCluster::as_owner(const std::string& command) const {
  if (run_as_.empty()) return command;
  return "runuser -u " + run_as_ + " -- " + command;
}

PgCluster::PgCluster(pid_t owner) : owned_(owner == 0) {
  bindir_ = find_bindir();
  uid_t uid = static_cast<uid_t>(-1);
  // PostgreSQL refuses to run as root, so under root the server programs run as "nobody", who must
  // then own the folder and the password file.
  if (::geteuid() == 0) {
    const passwd* pw = ::getpwnam("nobody");
    if (!pw) throw std::runtime_error("running as root, and there is no user \"nobody\" to run PostgreSQL");
    run_as_ = "nobody";
    uid = pw->pw_uid;
  }
  char tmpl[] = "/tmp/quill_pg_XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  ::chmod(dir_.c_str(), 0700);
  if (uid != static_cast<uid_t>(-1) && ::chown(dir_.c_str(), uid, static_cast<gid_t>(-1)) != 0) {
    throw std::runtime_error("cannot hand " + dir_ + " to the cluster's user");
  }
  password_ = random_hex(24);
  super_password_ = random_hex(24);
  const fs::path dir(dir_);
  write_private(dir / "pw", super_password_, uid);

  // The watchdog: stops the cluster and removes the folder once its owner
  // ends: this process (the write end of the pipe closes, however it ends),
  // or the process `owner`; or when the folder went (stop()).
  const std::string data = shell_quote((dir / "data").string());
  // Only pg_ctl runs as the cluster's user; rm runs as the caller. Immediate mode skips a clean
  // shutdown, which costs nothing as the data is deleted next.
  const std::string cleanup = as_owner(bin("pg_ctl") + " -D " + data + " -m immediate -s stop") +
                              " >/dev/null 2>&1; rm -rf " + shell_quote(dir_);
  int fds[2];
  // Close-on-exec keeps the write end out of the programs started later. A server that inherited
  // it would hold the pipe open, and the watchdog would never see its owner end.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Forked before initdb, so a later failure is covered too: a throwing constructor runs no
  // destructor, but the write end still closes when the process exits.
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // A session of its own keeps the watchdog out of the terminal's signals, so Ctrl-C on the
    // tests does not kill it before it cleans up.
    setsid();
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    // The child must drop its own copy of the write end, or its read below would never reach end
    // of file.
    close(fds[1]);
    if (owner > 0) {
      close(fds[0]);
      // Signal 0 only tests for existence. Any error but ESRCH, such as EPERM, means the process
      // is still there.
      while (::kill(owner, 0) == 0 || errno != ESRCH) {
        if (::access(dir_.c_str(), F_OK) != 0) _exit(0);
        ::sleep(1);
      }
    } else {
      char c;
      // Nothing is ever written to the pipe, so read blocks until end of file returns 0; an
      // interrupted read returns -1 and is repeated.
      while (read(fds[0], &c, 1) != 0) {
      }
    }
    execl("/bin/sh", "sh", "-c", cleanup.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[0]);
  watchdog_fd_ = fds[1];
  watchdog_ = child;

  RunResult r = run_command(as_owner(bin("initdb") + " -D " + data + " -U postgres --auth=scram-sha-256 --pwfile=" +
                                     shell_quote((dir / "pw").string()) + " --no-sync -E UTF8 --locale=C.UTF-8"));
  if (r.status != 0) throw std::runtime_error("initdb failed: " + r.output);
  std::string log = shell_quote((dir / "log").string());
  for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
    int port = free_port();
    std::string options = "-c listen_addresses=127.0.0.1 -p " + std::to_string(port) +
                          " -c unix_socket_directories= -c fsync=off -c synchronous_commit=off"
                          " -c full_page_writes=off -c max_connections=200 -c shared_buffers=64MB";
    r = run_command(
        as_owner(bin("pg_ctl") + " -D " + data + " -w -t 60 -s -l " + log + " -o " + shell_quote(options) + " start"));
    if (r.status == 0) port_ = port;
  }
  if (port_ == 0) {
    std::ifstream in(dir / "log");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    throw std::runtime_error("the PostgreSQL cluster did not start: " + r.output + text);
  }
  psql("postgres", "CREATE ROLE " + user_ + " LOGIN PASSWORD '" + password_ + "'");
}

// Closing the write end is what wakes the watchdog. When this process is the owner, waiting for
// the child means the server stop and folder removal have been attempted before this returns; with
// another owner the watchdog must live on, so there is no wait.
PgCluster::~PgCluster() {
  if (watchdog_fd_ >= 0) close(watchdog_fd_);
  if (watchdog_ > 0 && owned_) {
    int status = 0;
    waitpid(watchdog_, &status, 0);
  }
}

// Written under a temporary name and renamed once complete and restricted to its owner, so a
// reader of the final name never finds half a file.
void PgCluster::save(const std::string& state) const {
  std::ofstream out(state + ".tmp", std::ios::trunc);
  out << "bindir=" << bindir_ << "\ndir=" << dir_ << "\nrun_as=" << run_as_ << "\nport=" << port_
      << "\npassword=" << password_ << "\nsuper_password=" << super_password_ << "\n";
  out.close();
  ::chmod((state + ".tmp").c_str(), 0600);
  fs::rename(state + ".tmp", state);
}

std::unique_ptr<PgCluster> PgCluster::attach(const std::string& state) {
  std::ifstream in(state);
  if (!in) throw std::runtime_error("cannot read the cluster settings " + state);
  auto c = std::make_unique<PgCluster>(Attached{});
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first '=', so a value may contain more of them. Lines without one and unknown
    // keys are skipped, and a port that is not a number becomes 0 and is rejected below.
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "bindir")
      c->bindir_ = v;
    else if (k == "dir")
      c->dir_ = v;
    else if (k == "run_as")
      c->run_as_ = v;
    else if (k == "port")
      c->port_ = std::atoi(v.c_str());
    else if (k == "password")
      c->password_ = v;
    else if (k == "super_password")
      c->super_password_ = v;
  }
  if (c->port_ <= 0 || c->dir_.empty()) throw std::runtime_error("the cluster settings " + state + " are incomplete");
  return c;
}

// Stops the server before deleting its files. The outcome of pg_ctl is ignored, so the folder and
// settings file are removed even if the server was already down. A watchdog polling another
// process notices the missing folder and exits.
void PgCluster::stop(const std::string& state) {
  std::unique_ptr<PgCluster> c = attach(state);
  run_command(c->as_owner(c->bin("pg_ctl") + " -D " + shell_quote(c->dir_ + "/data") + " -m fast -s stop"));
  std::error_code ec;
  fs::remove_all(c->dir_, ec);
  fs::remove(state, ec);
}

std::string PgCluster::server() const { return "127.0.0.1:" + std::to_string(port_); }

// Skips the user's psqlrc and prints bare, unaligned values without headers. ON_ERROR_STOP turns
// an SQL error into a nonzero status, hence an exception.
std::string PgCluster::psql(const std::string& database, const std::string& sql) const {
  std::string psql = fs::exists(fs::path(bindir_) / "psql") ? bin("psql") : std::string("psql");
  RunResult r = run_command("PGPASSWORD=" + shell_quote(super_password_) + " " + psql +
                            " -X -q -t -A -h 127.0.0.1 -p " + std::to_string(port_) + " -U postgres -d " +
                            shell_quote(database) + " -v ON_ERROR_STOP=1 -c " + shell_quote(sql));
  if (r.status != 0) throw std::runtime_error("psql failed on \"" + sql + "\": " + r.output);
  return r.output;
}

// Names combine process id and counter, such as quill_4211_2 for the second database of process
// 4211, so processes sharing a cluster do not collide. The schema change needs its own connection,
// since a schema belongs to one database.
std::string PgCluster::create_database() {
  std::string name = "quill_" + std::to_string(::getpid()) + "_" + std::to_string(++databases_);
  psql("postgres", "CREATE DATABASE " + name + " OWNER " + user_);
  psql(name, "ALTER SCHEMA public OWNER TO " + user_);
  return name;
}

std::string PgCluster::conninfo(const std::string& database) const {
  return "host=127.0.0.1 port=" + std::to_string(port_) + " dbname=" + database + " user=" + user_ +
         " password=" + password_;
}

// Failures are recorded as test failures and give an empty result, the same as a statement without
// rows. SQL nulls become nullopt, distinct from empty strings.
PgCluster::Rows PgCluster::query(const std::string& database, const std::string& sql) const {
  Rows out;
  PGconn* conn = PQconnectdb(conninfo(database).c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    ADD_FAILURE() << "cannot connect to " << database << ": " << PQerrorMessage(conn);
    PQfinish(conn);
    return out;
  }
  PGresult* r = PQexec(conn, sql.c_str());
  ExecStatusType t = PQresultStatus(r);
  if (t != PGRES_TUPLES_OK && t != PGRES_COMMAND_OK) {
    ADD_FAILURE() << sql << ": " << PQresultErrorMessage(r);
  } else {
    for (int i = 0; i < PQntuples(r); ++i) {
      std::vector<std::optional<std::string>> row;
      for (int j = 0; j < PQnfields(r); ++j) {
        if (PQgetisnull(r, i, j)) {
          row.emplace_back(std::nullopt);
        } else {
          row.emplace_back(std::string(PQgetvalue(r, i, j), static_cast<std::size_t>(PQgetlength(r, i, j))));
        }
      }
      out.push_back(std::move(row));
    }
  }
  PQclear(r);
  PQfinish(conn);
  return out;
}

// Built on first use and kept until the process exits. An existing settings file named by the
// variable means joining that cluster; otherwise this process starts its own.
PgCluster& test_cluster() {
  static std::unique_ptr<PgCluster> cluster = [] {
    const char* state = std::getenv("QUILL_PG_CLUSTER");
    std::error_code ec;
    if (state && *state && fs::exists(state, ec)) return PgCluster::attach(state);
    return std::make_unique<PgCluster>();
  }();
  return *cluster;
}

}  // namespace quilltest
