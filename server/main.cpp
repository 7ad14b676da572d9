// quill_server: the data server of the Quill remote data client.
#include <malloc.h>
#include <openssl/crypto.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include "demo.h"
#include "server/http_service.h"
#include "server/password.h"
#include "server/postgres_demo.h"
#include "server/service.h"
#include "server/settings.h"

using namespace server;

// Parses the command line, then takes one of three paths: create the PostgreSQL demo tables and
// exit, print a password hash and exit, or serve until a signal arrives. The exit code is 0 after
// success, 1 when serving failed, 2 for a setup or input error and 3 when the address cannot be
// bound.
int main(int argc, char** argv) {
  // Fixed heap thresholds, the ones glibc's own adaptive ones reach after
  // the first large answers (blocks from 32 MiB on get their own mappings),
  // except that the free top of every thread's heap is handed back from
  // 8 MiB on instead of staying at up to 64 MiB, which malloc_trim does
  // not reach.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
  CLI::App app{"Quill data server: SOAP data service over HTTP on SQLite and PostgreSQL"};
  std::string listen;
  // -1 marks an option that was not given. 0 cannot do that job, because port 0 asks for a free
  // port. The range checks below refuse negative input, so the marker cannot be typed in.
  int port = -1;
  std::string data_dir = "data";
  std::string config;
  int workers = -1;
  long long max_body = -1;
  app.add_option("-l,--listen", listen, "address to listen on (default 127.0.0.1)");
  app.add_option("-p,--port", port, "port (default " + std::to_string(kDefaultPort) + "; 0 picks a free one)")
      ->check(CLI::Range(0, 65535));
  app.add_option("-d,--data", data_dir, "data folder: database files, System.ini of the demo (default ./data)");
  app.add_option("-c,--config", config, "configuration file (default <data>/server.ini)");
  app.add_option("-w,--workers", workers, "worker threads (default 16)")->check(CLI::Range(1, 1024));
  app.add_option("--max-body", max_body, "largest request body in bytes (default 536870912)")
      ->check(CLI::Range(1024LL, 1LL << 40));
  std::vector<std::string> postgres_servers;
  app.add_option("--postgres-servers", postgres_servers,
                 "PostgreSQL servers (host[:port]) that requests may name (default localhost:5432,127.0.0.1:5432)")
      ->delimiter(',');
  std::string pg_demo_database, pg_demo_login;
  app.add_option("--postgres-demo", pg_demo_database,
                 "create the demo tables and rows in this PostgreSQL database (of the first --postgres-servers "
                 "entry) as --postgres-login, the password read from standard input, and exit");
  app.add_option("--postgres-login", pg_demo_login, "the login for --postgres-demo");
  bool hash_only = false;
  app.add_flag("--hash-password", hash_only,
               "read a password from standard input, print its hash for the [accounts] section, and exit");
  CLI11_PARSE(app, argc, argv);

  if (!pg_demo_database.empty()) {
    std::string password;
    std::getline(std::cin, password);
    // Input with CR LF line ends keeps its CR after getline; left there, it would become part of
    // the password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    // This path runs before the configuration file is read, so the server list comes from the
    // command line or else from the built-in defaults.
    ServerSettings defaults;
    Status made = create_postgres_demo(postgres_servers.empty() ? defaults.postgres_servers : postgres_servers,
                                       pg_demo_database, pg_demo_login, password);
    OPENSSL_cleanse(password.data(), password.size());
    if (!made) {
      std::cerr << "quill_server: " << made.message() << "\n";
      return 2;
    }
    std::cout << "demo tables created in " << pg_demo_database << std::endl;
    return 0;
  }
  if (hash_only) {
    std::string password;
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) {
      std::cerr << "quill_server: no password on standard input\n";
      return 2;
    }
    std::cout << hash_password(password) << std::endl;
    return 0;
  }

  // Everything the server creates (folders, databases, their logs, settings)
  // is for its own user only.
  umask(077);
  ServerSettings settings;
  settings.data_dir = data_dir;
  std::error_code ec;
  std::filesystem::create_directories(settings.data_dir, ec);
  // The outcome is tested rather than the error of the creation: what counts is that a directory
  // is there now.
  if (!std::filesystem::is_directory(settings.data_dir, ec)) {
    std::cerr << "quill_server: cannot use the data folder " << settings.data_dir << "\n";
    return 2;
  }
  std::filesystem::path config_path = config.empty() ? settings.data_dir / "server.ini" : std::filesystem::path(config);
  bool config_exists = false;
  // The file is loaded before the command line values are applied below, which is what lets the
  // command line win.
  Status s = load_config_file(config_path, settings, config_exists);
  if (!s) {
    std::cerr << "quill_server: " << s.message() << "\n";
    return 2;
  }
  // A hash with an iteration count below 1 or above the limit stops the start here instead of
  // surfacing at a login. With the default limit, 1000000 iterations pass and 1000001 do not.
  for (const auto& [id, hash] : settings.accounts) {
    int iterations = password_iterations(hash);
    if (iterations < 1 || iterations > settings.limits.max_password_iterations) {
      std::cerr << "quill_server: the password hash of account \"" << id << "\" is not a hash of --hash-password"
                << " with at most max_password_iterations (" << settings.limits.max_password_iterations
                << ") iterations\n";
      return 2;
    }
  }
  // Set again after loading, so that the folder created above stays in use whatever the file put
  // into the settings.
  settings.data_dir = data_dir;
  settings.config_file = config_path;
  if (!listen.empty()) settings.listen = listen;
  if (port >= 0) settings.port = port;
  if (workers > 0) settings.workers = workers;
  if (max_body > 0) settings.limits.max_body_bytes = static_cast<std::size_t>(max_body);
  if (!postgres_servers.empty()) settings.postgres_servers = postgres_servers;

  // Signals are taken by one thread, which stops the server.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // New threads inherit the signal mask, so the signals must be blocked before the first thread
  // starts. A thread with SIGTERM unblocked could receive it with its default action, which ends
  // the process without http.stop().
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // A write beyond the file size limit fails like a full disk; the save
  // rolls back and the server goes on.
  signal(SIGXFSZ, SIG_IGN);

  DataService service(settings);
  if (!service.objects_status()) {
    std::cerr << "quill_server: " << service.objects_status().message() << "\n";
    return 2;
  }
  HttpService http(service, settings);
  // Binding comes before the demo setup because the setup needs the port number, which is not
  // known earlier when port 0 was asked for.
  int bound_port = http.bind();
  if (bound_port < 0) {
    std::cerr << "quill_server: cannot listen on " << settings.listen << ":" << settings.port << "\n";
    return 3;
  }
  // The demo's System.ini names the port actually bound.
  std::string host = settings.listen == "0.0.0.0" || settings.listen == "::" ? "127.0.0.1" : settings.listen;
  std::string address = host + ":" + std::to_string(bound_port);
  bool created = false;
  // The demo setup changes a copy. Only its accounts are handed on to the running service, and
  // only when something was created.
  ServerSettings stored = settings;
  s = ensure_demo_setup(stored, config_path, address, created);
  if (!s) {
    std::cerr << "quill_server: " << s.message() << "\n";
    return 2;
  }
  if (created) {
    service.set_accounts(stored.accounts);
    std::cout << "demo setup: account \"" << kDemoAccount << "\", database \"" << kDemoDatabase
              << "\", console settings in " << (settings.data_dir / "System.ini").string() << std::endl;
  }
  std::cout << "listening on http://" << address << std::endl;

  // sigwait collects the signal in an ordinary thread, so http.stop() is not bound by the limits
  // of a signal handler.
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    http.stop();
  });
  bool served = http.run();
  // The SIGTERM sent here is blocked, so it stays pending until sigwait collects it. If the waiter
  // has already had its signal, the extra one stays pending and the join returns.
  if (waiter.joinable()) {
    kill(getpid(), SIGTERM);  // wakes the waiter when the server ended by itself
    waiter.join();
  }
  std::cout << "stopped" << std::endl;
  return served ? 0 : 1;
}
