/*
 * Opens PostgreSQL sessions for requests and keeps their connections for reuse afterwards. open()
 * checks the server, database and login, takes an idle session opened with the same host, port,
 * database, login and password, and logs in anew when the pool yields none. The session it hands
 * out has a deleter that returns the connection to the pool instead of closing it. Callers and a
 * sweeper thread share the idle map under one mutex, while resets and the closing of single
 * connections happen outside that lock.
 */
#include <libpq-fe.h>
#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/text.h"
#include "postgres_session.h"
#include "server/mutex.h"
#include "server/postgres_db.h"

namespace server {
namespace {

// Counted per digest, not over the whole pool: a 65th idle session of one key is closed on its
// return.
constexpr std::size_t kMaxIdlePerKey = 64;
// statement_timeout is this much above the request time limit.
constexpr int kTimeoutMarginMs = 1000;

using Digest = std::array<unsigned char, 32>;

}  // namespace

struct PostgresBackend::Pool {
  explicit Pool(std::chrono::milliseconds idle) : idle_timeout(idle) {
    // A random key per pool makes its digests meaningless elsewhere. Throwing here comes before
    // the thread starts, so nothing has to be joined.
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) throw std::runtime_error("no secure random source");
    sweeper = std::thread([this] { sweep_loop(); });
  }
  ~Pool() {
    {
      // Set under the lock, or the sweeper could test the flag, miss the change and then sleep
      // through the notification.
      MutexLock lock(mu);
      stopping = true;
    }
    wake.notify_all();
    // The sweeper uses mu, wake and idle, so it must end before they are destroyed. Sessions still
    // idle are closed with the map.
    sweeper.join();
  }

  // The map is keyed by this keyed hash so that it never holds a password. A different password
  // gives a different digest, so it cannot pick up a session opened with another one.
  Digest digest(const ConnectRequest& r, const std::string& host, int port) const {
    // The NUL bytes keep neighbouring fields apart: database "ab" with login "c" must not hash
    // like database "a" with login "bc".
    std::string msg = host + '\0' + std::to_string(port) + '\0' + r.database + '\0' + r.logid + '\0' + r.logpass;
    Digest d{};
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(msg.data()),
         msg.size(), d.data(), &len);
    OPENSSL_cleanse(msg.data(), msg.size());
    return d;
  }

  // An idle session of `k`, or null.
  std::unique_ptr<PgPooledSession> take(const Digest& k) {
    std::unique_ptr<PgPooledSession> found;
    // Declared outside the locked block, so that these connections are closed after the mutex is
    // released.
    std::vector<std::unique_ptr<PgPooledSession>> expired;
    {
      MutexLock lock(mu);
      auto it = idle.find(k);
      if (it == idle.end()) return nullptr;
      auto now = std::chrono::steady_clock::now();
      auto& list = it->second;
      while (!list.empty()) {
        // The session returned last is tried first, which lets surplus ones age until they expire.
        std::unique_ptr<PgPooledSession> s = std::move(list.back());
        list.pop_back();
        if (now - s->idle_since > idle_timeout) {
          expired.push_back(std::move(s));
          continue;
        }
        found = std::move(s);
        break;
      }
      if (list.empty()) idle.erase(it);
    }
    // This may wait for the database's answer to the reset, hence no lock is held. If it fails, no
    // second idle session is tried: the caller gets null and logs in anew.
    if (found && !found->finish_reset()) found.reset();
    // A connection that the database closed meanwhile shows as readable.
    if (found) {
      pollfd p{PQsocket(found->conn()), POLLIN, 0};
      // A timeout of 0 never waits. Readable data alone does not condemn the connection, since it
      // may be a mere notice; reading it lets libpq notice a closed socket and change the status.
      if (poll(&p, 1, 0) != 0) {
        PQconsumeInput(found->conn());
        if (PQstatus(found->conn()) != CONNECTION_OK) found.reset();
      }
    }
    return found;
  }

  void give_back(const Digest& k, std::unique_ptr<PgPooledSession> s) {
    // The reset is only sent here; take() reads its outcome. When it cannot be sent, the session
    // is destroyed and its connection closed.
    if (!s->start_reset()) return;
    s->idle_since = std::chrono::steady_clock::now();
    MutexLock lock(mu);
    auto& list = idle[k];
    if (list.size() < kMaxIdlePerKey) list.push_back(std::move(s));
  }

  // Closes the connections idle for longer than the idle timeout, whether
  // or not their key is used again.
  void sweep_loop() {
    // A quarter of the timeout, between 100 ms and 10 s: a timeout of 20 s sweeps every 5 s, one
    // of 60 s every 10 s instead of 15 s.
    const auto period = std::clamp<std::chrono::milliseconds>(idle_timeout / 4, std::chrono::milliseconds(100),
                                                              std::chrono::milliseconds(10'000));
    MutexLock lock(mu);
    while (!stopping) {
      wake.wait_for(mu, period);
      if (stopping) break;
      std::vector<std::unique_ptr<PgPooledSession>> expired;
      const auto now = std::chrono::steady_clock::now();
      for (auto it = idle.begin(); it != idle.end();) {
        auto& list = it->second;
        for (auto& s : list) {
          if (now - s->idle_since > idle_timeout) expired.push_back(std::move(s));
        }
        // Sessions moved to expired left null pointers behind, which are removed here before
        // give_back() or take() can see the list.
        list.erase(std::remove(list.begin(), list.end(), nullptr), list.end());
        it = list.empty() ? idle.erase(it) : std::next(it);
      }
      lock.unlock();
      expired.clear();  // closes them, outside the lock
      lock.lock();
    }
  }

  const std::chrono::milliseconds idle_timeout;
  std::array<unsigned char, 32> key{};
  Mutex mu;
  CondVar wake;
  bool stopping GUARDED_BY(mu) = false;
  std::map<Digest, std::vector<std::unique_ptr<PgPooledSession>>> idle GUARDED_BY(mu);
  std::thread sweeper;
};

PostgresBackend::PostgresBackend(std::vector<std::string> servers, PgPoolOptions options)
    : pool_(std::make_shared<Pool>(options.idle_timeout)) {
  for (const auto& s : servers) {
    std::pair<std::string, int> hp;
    if (parse_pg_server(s, hp)) servers_.push_back(hp);
  }
  session_options_ = "-c DateStyle=ISO,YMD";
  // A limit of 30000 ms gives statement_timeout=31000. The sum is made in long long so that a
  // large limit does not overflow int; without a positive limit the option is not sent.
  if (options.request_timeout_ms > 0) {
    session_options_ += " -c statement_timeout=" +
                        std::to_string(static_cast<long long>(options.request_timeout_ms) + kTimeoutMarginMs);
  }
}

PostgresBackend::~PostgresBackend() = default;

Status PostgresBackend::open(const ConnectRequest& request, std::shared_ptr<Session>& out) {
  PgLogin login = PgLogin::none;
  return open(request, out, login);
}

Status PostgresBackend::open(const ConnectRequest& request, std::shared_ptr<Session>& out, PgLogin& login) {
  login = PgLogin::none;
  std::pair<std::string, int> hp;
  // Everything in this branch returns; it only picks the message that fits why the server was
  // refused.
  if (!server_of(request, hp)) {
    if (platform::trim(request.server).empty()) {
      return Status::invalid("this data server may reach no PostgreSQL server (postgres_servers)");
    }
    if (!parse_pg_server(request.server, hp)) {
      return Status::invalid("the PostgreSQL server \"" + request.server + "\" does not read as host or host:port");
    }
    return Status::invalid("the PostgreSQL server \"" + request.server +
                           "\" is not one that this data server may reach (postgres_servers)");
  }
  // libpq would fill in an empty database or user name from its own defaults, so blank ones are
  // refused first.
  if (platform::trim(request.database).empty()) return Status::invalid("the settings name no database");
  if (platform::trim(request.logid).empty()) return Status::invalid("the settings name no login");
  Digest k = pool_->digest(request, hp.first, hp.second);
  std::unique_ptr<PgPooledSession> session = pool_->take(k);
  if (session) {
    login = PgLogin::pooled;
  } else {
    PgTarget target{hp.first, std::to_string(hp.second), request.database, request.logid, session_options_};
    PGconn* conn = pg_connect(target, request.logpass);
    if (!conn) return Status::failed("cannot connect to PostgreSQL: out of memory");
    if (PQstatus(conn) != CONNECTION_OK) {
      // The database asked for the password and refused the login (or the
      // database named): a failed login.
      if (PQconnectionUsedPassword(conn) || PQconnectionNeedsPassword(conn)) login = PgLogin::refused;
      std::string m = PQerrorMessage(conn);
      PQfinish(conn);
      while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
      // libpq's text names the server; it never holds the password.
      return Status::failed("cannot connect to PostgreSQL: " + m);
    }
    login = PgLogin::accepted;
    session = pg_new_session(conn, std::move(target));
  }
  session->hold_password(request.logpass);
  // The session keeps a pointer into the request's context, so the deleter below clears it before
  // the session outlives the request.
  if (request.context) session->set_deadline(&request.context->deadline);
  // The deleter holds its own reference, so a session released after this backend is destroyed
  // still finds its pool.
  std::shared_ptr<Pool> pool = pool_;
  PgPooledSession* raw = session.release();
  out = std::shared_ptr<Session>(raw, [pool, k](Session* s) {
    s->set_deadline(nullptr);
    pool->give_back(k, std::unique_ptr<PgPooledSession>(static_cast<PgPooledSession*>(s)));
  });
  return Status::success();
}

}  // namespace server
