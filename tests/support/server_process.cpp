/*
 * Runs a server executable as a child process and learns its port and password from what it prints
 * and writes. The constructor makes the data folder and calls start(), which reads the child's
 * output through a pipe up to the listening line and then takes the password from System.ini.
 * stop() ends and reaps the child and closes the pipe. restart() passes the recorded port back to
 * start(), so clients can keep using the same address.
 */
#include "support/server_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "wire/protocol.h"

extern char** environ;

namespace quilltest {

namespace fs = std::filesystem;

const std::string& server_binary() {
  static const std::string path = QUILL_SERVER_BIN;
  return path;
}

ServerProcess::ServerProcess(std::vector<std::string> extra, std::function<void(const fs::path&)> prepare,
                             fs::path stderr_file)
    : extra_(std::move(extra)), stderr_file_(std::move(stderr_file)) {
  // mkdtemp() writes the chosen name over the Xs, so the template has to be a writable array.
  char tmpl[] = "/tmp/quill_server_test_XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  try {
    if (prepare) prepare(dir_);
    // Only a folder that the caller did not prepare must end up with a demo password; start()
    // checks this, so the flag is set first.
    expect_demo_ = !prepare;
    start(0);
  } catch (...) {
    // The destructor does not run for an object that was never made.
    std::error_code ec;
    fs::remove_all(dir_, ec);
    throw;
  }
}

ServerProcess::~ServerProcess() {
  stop();
  std::error_code ec;
  if (!std::getenv("QUILL_KEEP_TEST_DATA")) fs::remove_all(dir_, ec);
}

std::string ServerProcess::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::string ServerProcess::url() const {
  return "http://" + address() + std::string(wire::kServicePath) + std::string(wire::kWsdlQuery);
}

wire::tns__str_config ServerProcess::config(bool compressed) const {
  wire::tns__str_config c;
  c.dbtype = "SQLITE";
  c.dbms = "SQLITE";
  c.pbver = "11.5";
  c.database = "demo.db";
  c.logid = "demo";
  c.logpass = password_;
  if (database_) {
    c.dbtype = database_->dbtype;
    c.dbms = database_->dbtype;
    c.server = database_->server;
    c.database = database_->database;
    c.logid = database_->logid;
    c.logpass = database_->logpass;
  }
  c.notcompress = !compressed;
  return c;
}

int ServerProcess::stop(int signal) {
  // After a stop pid_ is -1, and kill() with -1 would signal every process this user may signal.
  if (pid_ <= 0) return exit_status_;
  kill(pid_, signal);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  if (out_) {
    fclose(out_);
    out_ = nullptr;
  }
  // A server ended by a signal, such as SIGKILL, has no exit status and gives -1.
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return exit_status_;
}

void ServerProcess::restart() {
  stop();
  start(port_);
}

void ServerProcess::start(int port) {
  const char* bench_server = std::getenv("QUILL_BENCH_SERVER");
  const std::string binary = bench_server && *bench_server ? bench_server : server_binary();
  std::vector<std::string> args = {binary,     "--data",   dir_.string(), "--port", std::to_string(port),
                                   "--listen", "127.0.0.1"};
  args.insert(args.end(), extra_.begin(), extra_.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which must stay unchanged until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child keeps the pipe as its standard output only, so that the read
  // ends when the server closes it or exits.
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  // If the pipe's write end already is descriptor 1, closing it would take away the child's
  // standard output.
  if (fds[1] != 1) posix_spawn_file_actions_addclose(&fa, fds[1]);
  if (!stderr_file_.empty()) {
    const int mode = starts_ == 0 ? O_TRUNC : O_APPEND;
    posix_spawn_file_actions_addopen(&fa, 2, stderr_file_.c_str(), O_WRONLY | O_CREAT | mode, 0600);
  }
  const int rc = posix_spawn(&pid_, binary.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // With this copy open, fgets() below would never see the end of the output when the server
  // exits.
  close(fds[1]);
  if (rc != 0) {
    // Keeps stop() from signalling a process that was never started.
    pid_ = -1;
    close(fds[0]);
    throw std::runtime_error("cannot start " + binary + ": " + std::system_category().message(rc));
  }
  ++starts_;
  out_ = fdopen(fds[0], "r");
  if (!out_) {
    close(fds[0]);
    stop(SIGKILL);
    throw std::runtime_error("cannot read the server's output");
  }
  lines_.clear();
  int bound = 0;
  char line[1024];
  while (fgets(line, sizeof line, out_)) {
    std::string l = line;
    lines_ += l;
    if (l.find("listening on http://") != std::string::npos) {
      bound = std::atoi(l.c_str() + l.rfind(':') + 1);
      break;
    }
  }
  // Still 0 when the output ended without a listening line.
  if (bound <= 0) {
    stop(SIGKILL);
    throw std::runtime_error("the server did not start: " + lines_);
  }
  port_ = bound;
  password_.clear();
  std::ifstream ini(dir_ / "System.ini");
  std::string l;
  while (std::getline(ini, l)) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (l.rfind("LogPass=", 0) == 0) password_ = l.substr(8);
  }
  if (expect_demo_ && password_.empty()) {
    stop(SIGKILL);
    throw std::runtime_error("the demo setup wrote no password");
  }
}

}  // namespace quilltest
