#include "server/http_service.h"

#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "platform/text.h"
#include "server/mutex.h"
#include "server/request.h"
#include "wire/soap_codec.h"
#include "wsdl.h"

using wire::tns__str_config;
using wire::tns__str_dw;

namespace server {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using std::chrono::milliseconds;

constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kBodyChunk = 64 * 1024;
static_assert(kBodyChunk <= kHeaderLimit, "a body chunk fits the read buffer");
constexpr std::size_t kBudgetStep = 1 << 20;  // bodies take their budget in steps of this
constexpr std::size_t kTrimBytes = 8u << 20;  // answers above this give their memory back when written
constexpr int kMaxRequestsPerConnection = 1000;
constexpr int kIoThreads = 2;
// How long a worker that answered a request waits for the same client's next
// one before the connection goes back to its I/O thread; it looks for other
// work each millisecond of it.
constexpr milliseconds kLinger{20};

struct Answer {
  unsigned status = 200;
  std::string body;
  std::string content_type = std::string(wire::kContentType);
  bool close = false;
  std::string allow;  // the Allow header of a 405
  // The answer's share of the memory budget, held until it is written.
  MemoryBudget::Hold share;
};

Answer fault(unsigned status, wire::FaultCode code, const std::string& text, bool close = false) {
  Answer a;
  a.status = status;
  a.body = wire::encode_fault(code, text);
  a.close = close;
  return a;
}

Answer text(unsigned status, std::string body, bool close = false) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  a.content_type = "text/plain; charset=utf-8";
  a.close = close;
  return a;
}

bool utf8(std::string_view s) {
  return platform::is_valid_utf8(platform::byte_span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// True when every text of the record is UTF-8 (character references can
// make what the bytes of the body are not).
bool record_is_utf8(const tns__str_dw& r) {
  const tns__str_config& c = r.istr_config;
  for (const std::string* s : {&c.dbtype, &c.dbms, &c.pbver, &c.server, &c.database, &c.logid, &c.logpass, &c.dbparm,
                               &r.is_syntax, &r.is_sql, &r.is_filter, &r.is_sqlca_err, &r.is_return}) {
    if (!utf8(*s)) return false;
  }
  for (const auto* list : {&r.is_returns, &r.is_syntaxs}) {
    for (const auto& s : *list)
      if (!utf8(s)) return false;
  }
  for (const auto& a : r.istr_retrieve) {
    if (!utf8(a.as_type) || (a.as_string && !utf8(*a.as_string))) return false;
    for (const auto& s : a.as_strings)
      if (!utf8(s)) return false;
  }
  return true;
}

std::string str(beast::string_view v) { return std::string(v.data(), v.size()); }

// True for a failure of the HTTP parser itself (as opposed to the socket).
bool is_parse_error(beast::error_code ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// Database work, round-robin by client address: a worker takes the next
// request of the next address in turn, and one address runs at most `cap`
// requests at once.
class WorkQueue {
 public:
  // Runs on a worker, with what the worker keeps between requests.
  using Job = std::function<void(WorkerContext&)>;
  explicit WorkQueue(std::size_t cap) : cap_(std::max<std::size_t>(1, cap)) {}

  void push(const std::string& address, Job job) {
    MutexLock lock(mu_);
    Client& c = clients_[address];
    if (c.jobs.empty()) ready_.push_back(address);
    c.jobs.push_back(std::move(job));
    waiting_.fetch_add(1, std::memory_order_relaxed);
    wake_one();
  }

  // True when a request waits for a worker.
  bool has_waiting() const { return waiting_.load(std::memory_order_relaxed) > 0; }

  // Waits for a job; false once closed.
  bool pop(Job& job, std::string& address) {
    MutexLock lock(mu_);
    while (true) {
      if (closed_) return false;
      for (std::size_t n = ready_.size(); n > 0; --n) {
        std::string a = std::move(ready_.front());
        ready_.pop_front();
        Client& c = clients_[a];
        if (c.running >= cap_) {
          ready_.push_back(std::move(a));
          continue;
        }
        job = std::move(c.jobs.front());
        c.jobs.pop_front();
        waiting_.fetch_sub(1, std::memory_order_relaxed);
        ++c.running;
        if (!c.jobs.empty()) ready_.push_back(a);
        address = std::move(a);
        return true;
      }
      Sleeper me;
      me.below = idle_;
      idle_ = &me;
      while (!me.woken) me.cv.wait(mu_);
    }
  }

  void done(const std::string& address) {
    MutexLock lock(mu_);
    auto it = clients_.find(address);
    if (it != clients_.end() && --it->second.running == 0 && it->second.jobs.empty()) clients_.erase(it);
    // A job held back by its address's share may go now.
    if (!ready_.empty()) wake_one();
  }

  void close() {
    MutexLock lock(mu_);
    closed_ = true;
    while (idle_) wake_one();
  }

 private:
  struct Client {
    std::deque<Job> jobs;
    std::size_t running = 0;
  };
  // An idle worker, woken on its own; on the stack of its pop().
  struct Sleeper {
    CondVar cv;
    bool woken = false;
    Sleeper* below = nullptr;  // the worker that went idle before it
  };

  // Wakes the worker that went idle last: a lone client's requests keep
  // going to one worker, whose connections, caches and heap are warm.
  void wake_one() REQUIRES(mu_) {
    if (!idle_) return;
    Sleeper* s = idle_;
    idle_ = s->below;
    s->woken = true;
    s->cv.notify_one();  // under the lock: once woken it may be gone
  }

  Mutex mu_;
  Sleeper* idle_ GUARDED_BY(mu_) = nullptr;  // the idle workers, the last to go idle on top
  std::map<std::string, Client> clients_ GUARDED_BY(mu_);
  std::deque<std::string> ready_ GUARDED_BY(mu_);  // addresses with waiting jobs, in turn
  std::size_t cap_;
  std::atomic<std::size_t> waiting_{0};
  bool closed_ GUARDED_BY(mu_) = false;
};

class Connection;

}  // namespace

struct HttpService::Impl {
  Impl(DataService& s, const ServerSettings& st)
      : service(s),
        settings(st),
        limits(st.limits),
        queue(st.limits.max_workers_per_address > 0 ? st.limits.max_workers_per_address
                                                    : static_cast<std::size_t>(std::max(1, st.workers / 2))) {}

  // Takes a connection of `address`; false when the caps are reached. At
  // the cap of all connections the oldest kept-alive connection waiting for
  // its next request makes room: `evict` receives it, to be closed.
  bool admit(const std::string& address, std::weak_ptr<Connection>& evict) {
    MutexLock lock(conn_mu);
    std::size_t& mine = per_address[address];
    if (mine >= limits.max_connections_per_address || (connections >= limits.max_connections && idle.empty())) {
      if (mine == 0) per_address.erase(address);
      return false;
    }
    if (connections >= limits.max_connections) {
      evict = std::move(idle.begin()->second);
      idle.erase(idle.begin());
    }
    ++mine;
    ++connections;
    return true;
  }
  // A kept-alive connection starts or ends its wait for the next request.
  // `since` is the serial of its last answer: the oldest wait is the one
  // whose answer went out first, however long a worker waited on it after.
  std::uint64_t mark_idle(std::weak_ptr<Connection> c, std::uint64_t since) {
    MutexLock lock(conn_mu);
    idle.emplace(since, std::move(c));
    return since;
  }
  std::uint64_t answer_serial() { return ++idle_serial; }
  void unmark_idle(std::uint64_t key) {
    MutexLock lock(conn_mu);
    idle.erase(key);
  }
  void leave(const std::string& address) {
    MutexLock lock(conn_mu);
    --connections;
    auto it = per_address.find(address);
    if (it != per_address.end() && --it->second == 0) per_address.erase(it);
  }

  void accept();
  // Runs one request on `worker`: decode, check, run; the answer.
  // `client` is the connection's socket, watched for a hang-up meanwhile.
  Answer serve(WorkerContext& worker, std::string body, const std::string& action, const std::string& address,
               std::shared_ptr<std::atomic<bool>> cancelled, int client);

  DataService& service;
  const ServerSettings& settings;
  const Limits& limits;
  WorkQueue queue;
  Mutex conn_mu;
  std::map<std::string, std::size_t> per_address GUARDED_BY(conn_mu);
  std::size_t connections GUARDED_BY(conn_mu) = 0;
  // By the start of their wait, oldest first.
  std::map<std::uint64_t, std::weak_ptr<Connection>> idle GUARDED_BY(conn_mu);
  std::atomic<std::uint64_t> idle_serial{0};
  std::atomic<bool> stopping{false};
  std::atomic<int> in_flight{0};  // requests handed to workers and not yet answered
  std::string wsdl;
  int port = -1;
  // Declared last: destroying them destroys the sessions, which use the above.
  // One context per I/O thread, each run by its thread alone: a handler
  // never waits for another thread to take it from the reactor. The last
  // one also accepts and stops: contexts are destroyed last first, and a
  // pending accept holds a socket of another.
  std::array<net::io_context, kIoThreads> ios;
  net::io_context& ioc = ios[kIoThreads - 1];
  std::vector<net::executor_work_guard<net::io_context::executor_type>> keep_running;
  std::size_t next_io = 0;
  tcp::acceptor acceptor{ioc};
  std::optional<net::steady_timer> stopper;
  std::function<void()> stop_tick;
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, HttpService::Impl& impl, std::string address)
      : impl_(impl), stream_(std::move(socket)), address_(std::move(address)) {}
  ~Connection() {
    release_body();
    if (idle_key_) impl_.unmark_idle(idle_key_);
    impl_.leave(address_);
  }

  void start() { read_header(); }
  // Closes the connection when it is still waiting for its next request.
  void close_when_idle() {
    if (held_.load()) {
      evicted_.store(true);  // a worker waits on it: it closes it
      return;
    }
    if (!idle_key_) return;
    idle_key_ = 0;  // the service took it off its list
    beast::error_code ignored;
    stream_.socket().close(ignored);
  }
  net::any_io_executor executor() { return stream_.get_executor(); }

 private:
  const Limits& limits() const { return impl_.limits; }

  void read_header() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(limits().max_body_bytes);
    // The whole header must come within its deadline, however slowly it
    // trickles; a connection kept alive gets its idle time for it.
    stream_.expires_after(milliseconds(requests_ == 0 ? limits().header_timeout_ms : limits().keepalive_timeout_ms));
    if (requests_ > 0 && !idle_key_) idle_key_ = impl_.mark_idle(weak_from_this(), answered_);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
  }

  void on_header(beast::error_code ec) {
    if (idle_key_) {
      impl_.unmark_idle(idle_key_);
      idle_key_ = 0;
    }
    if (ec == http::error::body_limit) return too_large();  // by its Content-Length
    if (ec) {
      if (is_parse_error(ec)) return answer(text(400, "bad request: " + ec.message() + "\n", true));
      return close();  // gone, timed out, or idle
    }
    if (std::optional<Answer> a = check_header()) return answer(std::move(*a));
    read_request_body();
  }

  // Takes the header that the parser holds: the answer when the request is
  // refused or answered without a worker (the WSDL); nothing when its body
  // comes next. Any thread that holds the connection may call it.
  std::optional<Answer> check_header() {
    ++requests_;
    auto& req = parser_->get();
    keep_alive_ = req.keep_alive() && requests_ < kMaxRequestsPerConnection;
    http10_ = req.version() < 11;
    std::string_view target(req.target().data(), req.target().size());
    std::string_view path = target.substr(0, target.find('?'));
    std::string_view query = path.size() < target.size() ? target.substr(path.size() + 1) : std::string_view();
    const std::string service_path(wire::kServicePath);
    if (path.find('%') != std::string_view::npos) {
      return text(400, "bad request: the path must not hold escapes\n", true);
    }
    if (path != service_path) return text(404, "not found: the service is at " + service_path + "\n");
    bool wsdl_query = platform::iequals(query, "wsdl");
    if (!query.empty() && !wsdl_query) {
      return text(400, "bad request: the only query of the service is ?WSDL\n", true);
    }
    const bool has_length = req.count(http::field::content_length) > 0;
    const bool has_encoding = req.count(http::field::transfer_encoding) > 0;
    if (req.method() == http::verb::get) {
      if (has_length || has_encoding) return text(400, "bad request: a GET has no body\n", true);
      if (!wsdl_query) {
        return text(400, "This is a SOAP service: POST SOAP 1.1 requests here; GET " + service_path +
                             "?WSDL for its description.\n");
      }
      Answer a;
      a.body = impl_.wsdl;
      a.content_type = "text/xml; charset=utf-8";
      return a;
    }
    if (req.method() != http::verb::post) {
      Answer a = text(405, "method not allowed: the service takes POST (and GET ?WSDL)\n", true);
      a.allow = "GET, POST";
      return a;
    }
    // One plain POST: nothing a proxy and the server could read differently.
    for (http::field f : {http::field::range, http::field::if_range, http::field::content_range}) {
      if (req.count(f) > 0) {
        return text(400, "bad request: a SOAP request takes no " + std::string(http::to_string(f)) + " header\n", true);
      }
    }
    if (req.count(http::field::content_length) > 1 || req.count(http::field::transfer_encoding) > 1 ||
        (has_length && has_encoding)) {
      return text(400, "bad request: the body's length must be given once, by Content-Length or chunked\n", true);
    }
    if (has_encoding && !platform::iequals(platform::trim(str(req[http::field::transfer_encoding])), "chunked")) {
      return text(400, "bad request: the only transfer encoding taken is chunked\n", true);
    }
    if (!has_length && !has_encoding) {
      return text(411, "length required: give the body's Content-Length\n", true);
    }
    std::string type = platform::lower(str(req[http::field::content_type]));
    std::string media = platform::trim(type.substr(0, type.find(';')));
    if (media == "application/soap+xml") {
      return fault(500, wire::FaultCode::VersionMismatch, "this service speaks SOAP 1.1 (text/xml), not SOAP 1.2",
                   true);
    }
    if (media != "text/xml") {
      return text(400, "bad request: the Content-Type of a SOAP 1.1 request is text/xml\n", true);
    }
    auto charset = type.find("charset=");
    if (charset != std::string::npos) {
      std::string cs = type.substr(charset + 8);
      cs = platform::trim(cs.substr(0, cs.find(';')));
      if (cs.size() >= 2 && cs.front() == '"' && cs.back() == '"') cs = cs.substr(1, cs.size() - 2);
      if (cs != "utf-8" && cs != "utf8") {
        return text(400, "bad request: the request must be UTF-8 text\n", true);
      }
    }
    if (auto length = parser_->content_length(); length && *length > limits().max_body_bytes) return too_large_answer();
    action_ = str(req[http::field::soapaction]);
    return std::nullopt;
  }

  // The body of a request whose header passed check_header().
  void read_request_body() {
    if (platform::iequals(platform::trim(str(parser_->get()[http::field::expect])), "100-continue")) {
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
      stream_.expires_after(milliseconds(limits().write_timeout_ms));
      return http::async_write(stream_, *cont, [self = shared_from_this(), cont](beast::error_code e, std::size_t) {
        if (e) return self->close();
        self->body_deadline_ = std::chrono::steady_clock::now() + milliseconds(self->limits().body_timeout_ms);
        self->read_body();
      });
    }
    body_deadline_ = std::chrono::steady_clock::now() + milliseconds(limits().body_timeout_ms);
    read_body();
  }

  Answer too_large_answer() const {
    return fault(413, wire::FaultCode::Client,
                 "the request body is larger than " + std::to_string(limits().max_body_bytes) + " bytes", true);
  }
  void too_large() { answer(too_large_answer()); }

  void read_body() {
    if (parser_->is_done()) return dispatch();
    stream_.expires_at(body_deadline_);
    // Beast reads no more at a time than the buffer's free room (at least 512
    // bytes), and the buffer grows only for a read that does not fit: give it
    // its whole room at once, which it may take for a header anyway.
    if (buffer_.capacity() < kBodyChunk) buffer_.reserve(kBodyChunk);
    auto& b = parser_->get().body();
    b.data = chunk_.data();
    b.size = chunk_.size();
    http::async_read_some(stream_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
  }

  void on_body(beast::error_code ec) {
    if (ec == http::error::need_buffer) ec = {};
    if (ec == http::error::body_limit) return too_large();
    if (ec) {
      if (is_parse_error(ec)) return answer(text(400, "bad request: " + ec.message() + "\n", true));
      return close();  // gone or too slow: no answer, no worker was used
    }
    if (!take_body(chunk_.size() - parser_->get().body().size)) return answer(busy());
    read_body();
  }

  // Appends `got` bytes of chunk_ to the body, charged to the memory budget;
  // false when the budget has no room for them.
  bool take_body(std::size_t got) {
    if (body_.size() + got > charged_) {
      std::size_t need = (body_.size() + got - charged_ + kBudgetStep - 1) / kBudgetStep * kBudgetStep;
      if (!impl_.service.memory().take_intake(need)) return false;
      charged_ += need;
    }
    body_.append(chunk_.data(), got);
    return true;
  }

  static Answer busy() {
    return fault(503, wire::FaultCode::Server,
                 "the server is busy: not enough memory is free for this request; try again later", true);
  }

  void release_body() {
    if (charged_) impl_.service.memory().release(charged_);
    charged_ = 0;
  }

  void dispatch() {
    stream_.expires_never();
    held_.store(true);
    begin_request();
    impl_.queue.push(address_, [self = shared_from_this()](WorkerContext& worker) { self->work(worker); });
  }

  void begin_request() {
    counted_ = true;
    ++impl_.in_flight;
    cancelled_ = std::make_shared<std::atomic<bool>>(false);
  }

  void end_request() {
    const std::size_t written = res_.body().size();
    res_ = {};
    answer_share_.reset();
    // A large answer leaves freed memory behind; give it back.
    if (written > kTrimBytes) malloc_trim(0);
    answered_ = impl_.answer_serial();
    if (counted_) {
      counted_ = false;
      --impl_.in_flight;
    }
  }

  // On a worker, which holds the connection until it hands it back to its
  // I/O thread (nothing of it is touched there meanwhile): runs the request,
  // writes the answer straight to the socket when the socket takes it whole,
  // and serves the client's next request too when it comes at once, so that
  // a client that sends request after request waits for no thread to wake.
  void work(WorkerContext& worker) {
    const int fd = stream_.socket().native_handle();
    while (true) {
      Answer a = impl_.serve(worker, std::move(body_), action_, address_, cancelled_, fd);
      body_.clear();
      release_body();
      const bool keep = prepare_answer(std::move(a));
      std::size_t sent = 0;
      const bool failed = !send_now(fd, sent);
      if (failed) return back_to_io([](Connection& c) { c.on_written(false, {}); });
      if (sent < head_.size() + res_.body().size()) {
        return back_to_io([sent, keep](Connection& c) { c.write_rest(sent, keep); });
      }
      end_request();
      if (!keep) return back_to_io([](Connection& c) { c.close(); });
      Next next = next_request(fd);
      switch (next.kind) {
        case Next::ready: begin_request(); continue;
        case Next::none: return back_to_io([](Connection& c) { c.after_wait(); });
        case Next::header: return back_to_io([](Connection& c) { c.read_request_body(); });
        case Next::refused:
          return back_to_io([a = std::move(next.answer)](Connection& c) mutable { c.answer(std::move(a)); });
        case Next::gone: return back_to_io([](Connection& c) { c.close(); });
      }
    }
  }

  // Back on its I/O thread after the worker's wait for a next request that
  // did not come: a connection closed to make room while the worker still
  // held it (close_when_idle() after the worker last looked) closes now.
  void after_wait() {
    if (!evicted_.exchange(false)) return read_header();
    idle_key_ = 0;  // the service took it off its list
    beast::error_code ignored;
    stream_.socket().close(ignored);
  }

  template <typename F>
  void back_to_io(F f) {
    held_.store(false);
    net::post(stream_.get_executor(), [self = shared_from_this(), f = std::move(f)]() mutable { f(*self); });
  }

  // Writes res_ without blocking; `sent` counts the bytes the socket took.
  // False when the connection failed.
  bool send_now(int fd, std::size_t& sent) {
    http::response_serializer<http::string_body> sr(res_);
    sr.split(true);
    beast::error_code ec;
    head_.clear();
    sr.next(ec, [&](beast::error_code&, const auto& buffers) {
      for (auto b : beast::buffers_range_ref(buffers)) head_.append(static_cast<const char*>(b.data()), b.size());
      sr.consume(beast::buffer_bytes(buffers));
    });
    if (ec) return false;
    const std::string& body = res_.body();
    while (sent < head_.size() + body.size()) {
      iovec v[2];
      std::size_t n = 0;
      if (sent < head_.size()) v[n++] = {head_.data() + sent, head_.size() - sent};
      const std::size_t in_body = sent > head_.size() ? sent - head_.size() : 0;
      if (in_body < body.size()) v[n++] = {const_cast<char*>(body.data()) + in_body, body.size() - in_body};
      msghdr m{};
      m.msg_iov = v;
      m.msg_iovlen = n;
      ssize_t w = ::sendmsg(fd, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (w > 0) {
        sent += static_cast<std::size_t>(w);
      } else if (w < 0 && errno == EINTR) {
        continue;
      } else {
        return w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
      }
    }
    return true;
  }

  // The rest of res_ from `sent` on, from the I/O thread.
  void write_rest(std::size_t sent, bool keep) {
    const std::string& body = res_.body();
    const std::size_t in_body = sent > head_.size() ? sent - head_.size() : 0;
    std::array<net::const_buffer, 2> rest{
        sent < head_.size() ? net::buffer(head_.data() + sent, head_.size() - sent) : net::const_buffer(),
        net::buffer(body.data() + in_body, body.size() - in_body)};
    stream_.expires_after(milliseconds(limits().write_timeout_ms));
    net::async_write(stream_, rest, [self = shared_from_this(), keep](beast::error_code ec, std::size_t) {
      self->on_written(keep, ec);
    });
  }

  struct Next {
    enum Kind { ready, none, header, refused, gone } kind = none;
    Answer answer{};
  };

  // On the worker, after an answer: waits a moment for the client's next
  // request. `ready` when it came whole and passed check_header() (body_
  // holds its body); `header` when its header passed and its body is still
  // to come; `refused` with its answer when it is refused or needs no worker;
  // `none` when nothing whole came in time or another request waits for a
  // worker (what came stays in buffer_); `gone` when the client hung up.
  Next next_request(int fd) {
    const auto until = std::chrono::steady_clock::now() + kLinger;
    // Waiting for its next request, the connection may be closed to make room
    // for a new one (close_when_idle()), as on its I/O thread.
    evicted_.store(false);
    idle_key_ = impl_.mark_idle(weak_from_this(), answered_);
    while (true) {
      if (evicted_.load()) {
        idle_key_ = 0;  // the service took it off its list
        return {Next::gone, {}};
      }
      if (impl_.stopping.load() || impl_.queue.has_waiting()) return {};
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, 1);
      if (r < 0 && errno != EINTR) return {Next::gone, {}};
      if (r > 0) {
        const std::size_t room = std::min(kBodyChunk, buffer_.max_size() - buffer_.size());
        if (room == 0) return {};
        auto into = buffer_.prepare(room);
        ssize_t n = ::recv(fd, into.data(), into.size(), MSG_DONTWAIT);
        if (n == 0) return {Next::gone, {}};
        if (n < 0) {
          if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return {Next::gone, {}};
        } else {
          buffer_.commit(static_cast<std::size_t>(n));
          std::string_view have(static_cast<const char*>(buffer_.data().data()), buffer_.size());
          if (have.find("\r\n\r\n") != std::string_view::npos) {
            impl_.unmark_idle(idle_key_);
            idle_key_ = 0;
            return take_request();
          }
        }
      }
      if (std::chrono::steady_clock::now() >= until) return {};
    }
  }

  // The request whose whole header is in buffer_.
  Next take_request() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(limits().max_body_bytes);
    beast::error_code ec;
    buffer_.consume(parser_->put(buffer_.data(), ec));
    if (ec == http::error::need_buffer) ec = {};
    if (ec == http::error::body_limit) return {Next::refused, too_large_answer()};
    if (ec && is_parse_error(ec)) return {Next::refused, text(400, "bad request: " + ec.message() + "\n", true)};
    if (ec || !parser_->is_header_done()) {
      parser_.reset();
      return {};
    }
    if (std::optional<Answer> a = check_header()) return {Next::refused, std::move(*a)};
    if (parser_->is_done()) return {Next::ready, {}};
    const auto length = parser_->content_length();
    if (!length || *length > buffer_.size() || parser_->get().count(http::field::expect) > 0) return {Next::header, {}};
    while (!parser_->is_done()) {
      auto& b = parser_->get().body();
      b.data = chunk_.data();
      b.size = chunk_.size();
      buffer_.consume(parser_->put(buffer_.data(), ec));
      if (ec == http::error::need_buffer) ec = {};
      if (ec) return {Next::refused, text(400, "bad request: " + ec.message() + "\n", true)};
      if (!take_body(chunk_.size() - parser_->get().body().size)) return {Next::refused, busy()};
    }
    return {Next::ready, {}};
  }

  // Fills res_ with `a`; true when the connection stays open after it.
  bool prepare_answer(Answer a) {
    res_ = {};
    res_.version(11);
    res_.result(a.status);
    res_.set(http::field::content_type, a.content_type);
    if (!a.allow.empty()) res_.set(http::field::allow, a.allow);
    res_.body() = std::move(a.body);
    answer_share_ = std::move(a.share);
    const bool keep = keep_alive_ && !a.close && !impl_.stopping.load();
    res_.keep_alive(keep);
    // An HTTP/1.0 client closes only when told the connection stays open.
    if (keep && http10_) res_.set(http::field::connection, "keep-alive");
    res_.prepare_payload();
    return keep;
  }

  void answer(Answer a) {
    const bool keep = prepare_answer(std::move(a));
    stream_.expires_after(milliseconds(limits().write_timeout_ms));
    http::async_write(stream_, res_, [self = shared_from_this(), keep](beast::error_code ec, std::size_t) {
      self->on_written(keep, ec);
    });
  }

  void on_written(bool keep, beast::error_code ec) {
    end_request();
    if (ec || !keep) return close();
    read_header();
  }

  // Ends the connection; what the client still sends is read and dropped for
  // a moment, so that the answer is not lost to a reset.
  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    drained_ = 0;
    stream_.expires_after(milliseconds(1000));
    drain();
  }

  void drain() {
    stream_.async_read_some(net::buffer(chunk_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->drained_ += n;
      if (ec || self->drained_ > (1u << 20)) {
        beast::error_code ignored;
        self->stream_.socket().close(ignored);
        return;
      }
      self->drain();
    });
  }

  HttpService::Impl& impl_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_{kHeaderLimit};
  std::optional<http::request_parser<http::buffer_body>> parser_;
  std::array<char, kBodyChunk> chunk_{};
  std::string body_;
  std::size_t charged_ = 0;  // of the memory budget, for body_
  std::string action_;
  std::string address_;
  std::shared_ptr<std::atomic<bool>> cancelled_;
  std::chrono::steady_clock::time_point body_deadline_{};
  http::response<http::string_body> res_;
  MemoryBudget::Hold answer_share_;  // of the answer in res_
  std::string head_;                 // the header of res_, when a worker writes it
  std::size_t drained_ = 0;
  int requests_ = 0;
  std::uint64_t idle_key_ = 0;        // on the service's list of idle connections
  std::uint64_t answered_ = 0;        // the serial of the last answer
  std::atomic<bool> held_{false};     // a worker holds the connection
  std::atomic<bool> evicted_{false};  // closed to make room while a worker held it
  bool keep_alive_ = false;
  bool http10_ = false;  // the request was HTTP/1.0
  bool counted_ = false;
};

}  // namespace

void HttpService::Impl::accept() {
  net::io_context& home = ios[next_io++ % ios.size()];
  acceptor.async_accept(home.get_executor(), [this](beast::error_code ec, tcp::socket socket) {
    if (!acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors, most likely: try again in a moment.
      auto timer = std::make_shared<net::steady_timer>(ioc, milliseconds(20));
      timer->async_wait([this, timer](beast::error_code) { accept(); });
      return;
    }
    beast::error_code e;
    auto remote = socket.remote_endpoint(e);
    std::string address = e ? std::string("?") : remote.address().to_string();
    std::weak_ptr<Connection> evict;
    if (stopping.load() || !admit(address, evict)) {
      static constexpr char kBusy[] =
          "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 33\r\n"
          "Connection: close\r\n\r\ntoo many connections from here\r\n\r\n";
      ::send(socket.native_handle(), kBusy, sizeof kBusy - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
      socket.shutdown(tcp::socket::shutdown_send, e);
      socket.close(e);
    } else {
      socket.set_option(tcp::no_delay(true), e);
      auto c = std::make_shared<Connection>(std::move(socket), *this, std::move(address));
      net::post(c->executor(), [c] { c->start(); });
      if (auto old = evict.lock()) net::post(old->executor(), [old] { old->close_when_idle(); });
    }
    accept();
  });
}

Answer HttpService::Impl::serve(WorkerContext& worker, std::string body, const std::string& action,
                                const std::string& address, std::shared_ptr<std::atomic<bool>> cancelled, int client) {
  try {
    if (!utf8(body)) return fault(500, wire::FaultCode::Client, "bad request: the request is not UTF-8 text");
    wire::Request request;
    wire::FaultCode code = wire::FaultCode::Client;
    if (const platform::Status st = wire::decode_request(std::move(body), request, &code); !st) {
      return fault(500, code, "bad request: " + st.message());
    }
    if (!record_is_utf8(request.record)) {
      return fault(500, wire::FaultCode::Client, "bad request: a text of the request is not UTF-8");
    }
    std::string trimmed = platform::trim(action);
    if (trimmed != "" && trimmed != "\"\"") {
      auto op = wire::operation_from_soap_action(action);
      if (!op || *op != request.operation) {
        return fault(500, wire::FaultCode::Client,
                     "the SOAPAction header does not name the operation " +
                         std::string(wire::operation_name(request.operation)));
      }
    }
    RequestContext context(worker, address,
                           RequestDeadline(milliseconds(limits.request_timeout_ms), std::move(cancelled), client));
    Answer a;
    a.body = service.handle(context, request, &a.share);
    return a;
  } catch (const std::bad_alloc&) {
    return fault(500, wire::FaultCode::Server, "the server ran out of memory for this request");
  } catch (const std::exception& e) {
    return fault(500, wire::FaultCode::Server, std::string("internal error: ") + e.what());
  }
}

HttpService::HttpService(DataService& service, const ServerSettings& settings)
    : impl_(std::make_unique<Impl>(service, settings)) {}

HttpService::~HttpService() = default;

int HttpService::bind() {
  Impl& m = *impl_;
  beast::error_code ec;
  auto address = net::ip::make_address(m.settings.listen, ec);
  if (ec) return -1;
  tcp::endpoint ep(address, static_cast<unsigned short>(m.settings.port));
  m.acceptor.open(ep.protocol(), ec);
  if (!ec) m.acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) m.acceptor.bind(ep, ec);
  if (!ec) m.acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return -1;
  m.port = m.acceptor.local_endpoint().port();
  std::string where = m.settings.wsdl_address;
  if (where.empty()) {
    std::string host = m.settings.listen;
    if (host == "0.0.0.0") host = "127.0.0.1";
    if (host == "::") host = "::1";
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    where = "http://" + host + ":" + std::to_string(m.port) + std::string(wire::kServicePath);
  }
  m.wsdl = service_wsdl(where);
  return m.port;
}

bool HttpService::run() {
  Impl& m = *impl_;
  if (!m.acceptor.is_open()) return false;
  std::vector<std::thread> workers;
  for (int i = 0; i < std::max(1, m.settings.workers); ++i) {
    workers.emplace_back([&m] {
      WorkerContext worker;
      WorkQueue::Job job;
      std::string address;
      while (m.queue.pop(job, address)) {
        job(worker);
        job = nullptr;
        m.queue.done(address);
      }
    });
  }
  for (auto& c : m.ios) m.keep_running.push_back(net::make_work_guard(c));
  m.accept();
  std::vector<std::thread> io;
  for (std::size_t i = 0; i + 1 < m.ios.size(); ++i) io.emplace_back([&m, i] { m.ios[i].run(); });
  m.ioc.run();
  for (auto& t : io) t.join();
  m.queue.close();
  for (auto& t : workers) t.join();
  return true;
}

void HttpService::stop() {
  Impl& m = *impl_;
  if (m.stopping.exchange(true)) return;
  const auto now = std::chrono::steady_clock::now();
  const auto grace = milliseconds(std::max(0, m.limits.shutdown_grace_ms));
  RequestDeadline::stop_all(now + grace);
  // Answers still being written get a moment beyond the grace.
  const auto give_up = now + grace + milliseconds(2000);
  net::post(m.ioc, [&m, give_up] {
    beast::error_code ignored;
    m.acceptor.close(ignored);
    m.stopper.emplace(m.ioc);
    m.stop_tick = [&m, give_up] {
      if (m.in_flight.load() == 0 || std::chrono::steady_clock::now() >= give_up) {
        m.keep_running.clear();
        for (auto& c : m.ios) c.stop();
        return;
      }
      m.stopper->expires_after(milliseconds(10));
      m.stopper->async_wait([&m](beast::error_code) { m.stop_tick(); });
    };
    m.stop_tick();
  });
}

}  // namespace server
