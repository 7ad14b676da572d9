// Helpers of the adversarial tests: raw HTTP over a socket bound to a chosen
// loopback source address (127.0.0.x, so that tests can play several client
// addresses against the one server on 127.0.0.1), a proxy of the service
// over that raw HTTP, a server with settings of its own, and the server's
// memory read from /proc. Every XML
// answer read through them is checked by a conforming parser (libxml2).
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "platform/runtime_error.h"
#include "support/server_process.h"
#include "support/test_support.h"
#include "wire/protocol.h"
#include "wire/records.h"
#include "wire/soap_codec.h"

namespace quilltest {

// Why `xml` is not a well-formed XML 1.0 document with well-formed
// namespaces, as libxml2 reads it; empty when it is.
inline std::string xml_fault(std::string_view xml) {
  static const bool initialised = [] {
    xmlInitParser();
    return true;
  }();
  (void)initialised;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) return "libxml2 made no parser";
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, xml.data(), static_cast<int>(xml.size()), "answer.xml", nullptr,
                                    XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  std::string why;
  if (doc == nullptr || !ctxt->wellFormed || !ctxt->nsWellFormed) {
    const xmlError* e = xmlCtxtGetLastError(ctxt);
    why = e && e->message ? e->message : "not well-formed";
    if (e) why = "line " + std::to_string(e->line) + ": " + why;
  }
  if (doc) xmlFreeDoc(doc);
  xmlFreeParserCtxt(ctxt);
  return why;
}

// Fails the test when `answer` (a whole HTTP answer) says it is XML and its
// body is not well-formed XML.
inline void expect_well_formed_answer(const std::string& answer) {
  const auto head_end = answer.find("\r\n\r\n");
  if (head_end == std::string::npos) return;
  std::string head = answer.substr(0, head_end);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto type = head.find("\r\ncontent-type:");
  if (type == std::string::npos ||
      head.substr(type, head.find("\r\n", type + 2) - type).find("xml") == std::string::npos)
    return;
  const std::string why = xml_fault(std::string_view(answer).substr(head_end + 4));
  EXPECT_EQ(why, "") << "an ill-formed answer: " << answer.substr(0, 400);
}

class RawConnection {
 public:
  // Connects to 127.0.0.1:`port` from `source` (a loopback address).
  RawConnection(int port, const std::string& source = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      close_now();
      return;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      close_now();
      return;
    }
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~RawConnection() { close_now(); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  RawConnection(RawConnection&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }

  bool connected() const { return fd_ >= 0; }

  bool send(const std::string& bytes) {
    std::size_t at = 0;
    while (fd_ >= 0 && at < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return fd_ >= 0;
  }

  // Reads until the peer closes or `timeout` passes; returns what came.
  std::string read_all(std::chrono::milliseconds timeout) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + timeout;
    while (fd_ >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[65536];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

  // Reads one answer (headers and Content-Length bytes) within `timeout`.
  std::string read_answer(std::chrono::milliseconds timeout) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + timeout;
    while (fd_ >= 0) {
      auto head_end = out.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::size_t length = 0;
        std::string lower = out.substr(0, head_end);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto cl = lower.find("content-length:");
        if (cl != std::string::npos) length = std::stoul(lower.substr(cl + 15));
        if (out.size() >= head_end + 4 + length) {
          expect_well_formed_answer(out);
          break;
        }
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[65536];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

  // True once the peer closed the connection (as seen by a read).
  bool peer_closed() const { return closed_; }

  // Waits up to `timeout` for the peer to close; true when it did.
  bool wait_closed(std::chrono::milliseconds timeout) {
    read_all(timeout);
    return closed_;
  }

  void close_now() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool closed_ = false;
};

// The HTTP status of an answer ("HTTP/1.1 400 ..."), or 0.
inline int http_status(const std::string& answer) {
  if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
  return std::atoi(answer.c_str() + 9);
}

// The service's record operations as the client's proxy calls them, each
// over a connection of its own from `from`, so that every answer passes the
// XML check of read_answer before it is decoded. Raises what the proxy
// raises: platform::RuntimeError of kind SoapFault, Http, Transport or
// BadAnswer; on success the record holds the answer record.
class CheckedProxy {
 public:
  explicit CheckedProxy(int port, std::string from = "127.0.0.1") : port_(port), from_(std::move(from)) {}

  using Result = std::optional<std::int32_t>;
  Result of_excuteproc(wire::tns__str_dw& r) { return call(wire::Operation::of_excuteproc, r); }
  Result of_executesql(wire::tns__str_dw& r) { return call(wire::Operation::of_executesql, r); }
  Result of_getsqlselect(wire::tns__str_dw& r) { return call(wire::Operation::of_getsqlselect, r); }
  Result of_getsyntaxfromsql(wire::tns__str_dw& r) { return call(wire::Operation::of_getsyntaxfromsql, r); }
  Result of_retrieve(wire::tns__str_dw& r) { return call(wire::Operation::of_retrieve, r); }
  Result of_select(wire::tns__str_dw& r) { return call(wire::Operation::of_select, r); }
  Result of_selectblob(wire::tns__str_dw& r) { return call(wire::Operation::of_selectblob, r); }
  Result of_update(wire::tns__str_dw& r) { return call(wire::Operation::of_update, r); }
  Result of_updateblob(wire::tns__str_dw& r) { return call(wire::Operation::of_updateblob, r); }
  Result of_updatendw(wire::tns__str_dw& r) { return call(wire::Operation::of_updatendw, r); }

 private:
  Result call(wire::Operation op, wire::tns__str_dw& r) {
    using platform::ErrorKind;
    using platform::RuntimeError;
    const std::string env = wire::encode_request(op, r);
    RawConnection c(port_, from_);
    const std::string head = "POST " + std::string(wire::kServicePath) +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n"
                             "SOAPAction: \"" +
                             wire::soap_action(op) + "\"\r\nContent-Length: " + std::to_string(env.size()) +
                             "\r\nConnection: close\r\n\r\n";
    if (!c.connected() || !c.send(head + env)) throw RuntimeError(ErrorKind::Transport, "cannot send the request");
    std::string a = c.read_answer(std::chrono::seconds(120));
    const auto head_end = a.find("\r\n\r\n");
    const int status = http_status(a);
    if (head_end == std::string::npos || status == 0) throw RuntimeError(ErrorKind::Transport, "no answer");
    a.erase(0, head_end + 4);
    if (status != 200 && !wire::find_fault(a))
      throw RuntimeError(ErrorKind::Http, "HTTP status " + std::to_string(status));
    wire::RecordResponse response = wire::decode_response(op, std::move(a));
    r = std::move(response.record);
    return response.result;
  }

  int port_;
  std::string from_;
};

// A whole HTTP request: `head` holds the request line and the headers
// without the blank line that ends them.
inline std::string http_request(const std::string& head, const std::string& body = "") {
  return head + "\r\n\r\n" + body;
}

// The head of an HTTP POST to the service with `length` as its
// Content-Length (none for npos), `extra` header lines after it and `type` as
// its Content-Type (none when empty); without the blank line that ends it.
inline std::string post_head(std::size_t length, const std::string& extra = "",
                             const std::string& type = "text/xml; charset=utf-8") {
  std::string h = "POST /Varo_QuillServer/n_quillserver.asmx HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!type.empty()) h += "Content-Type: " + type + "\r\n";
  if (length != std::string::npos) h += "Content-Length: " + std::to_string(length) + "\r\n";
  h += extra;
  if (!h.empty() && h.back() == '\n') h.resize(h.size() - 2);
  return h;
}

// One request over raw HTTP, on a connection of its own from `from`; the
// answer decoded. A result of -2 when no record answer came, is_return
// saying why.
inline wire::RecordResponse record_call(const ServerProcess& server, wire::Operation op, const wire::tns__str_dw& r,
                                        const std::string& from = "127.0.0.1",
                                        std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
  const std::string env = wire::encode_request(op, r);
  RawConnection c(server.port(), from);
  c.send(http_request(post_head(env.size()), env));
  const std::string a = c.read_answer(timeout);
  wire::RecordResponse out;
  out.result = -2;
  const auto body = a.find("\r\n\r\n");
  if (http_status(a) != 200 || body == std::string::npos) {
    out.record.is_return = "no answer (" + a.substr(0, 40) + ")";
    return out;
  }
  try {
    return wire::decode_response(op, a.substr(body + 4));
  } catch (const std::exception& e) {
    out.record.is_return = e.what();
    return out;
  }
}

// A figure of a process's /proc status in bytes (`key` such as "VmHWM:",
// given there in kB), or 0.
inline std::size_t status_bytes(pid_t pid, std::string_view key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::stoul(line.substr(key.size())) * 1024;
  }
  return 0;
}

// A process's peak resident memory in bytes (VmHWM), or 0.
inline std::size_t peak_rss(pid_t pid) { return status_bytes(pid, "VmHWM:"); }

// A process's current resident memory in bytes (VmRSS), or 0.
inline std::size_t current_rss(pid_t pid) { return status_bytes(pid, "VmRSS:"); }

// Whether `condition` holds within `bound`, looked at every 100 ms.
inline bool within(std::chrono::seconds bound, const std::function<bool()>& condition) {
  for (auto end = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < end;) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return condition();
}

// A server with `settings` lines in the [server] section of its
// configuration (the demo account is made as usual).
inline std::unique_ptr<ServerProcess> server_with(const std::string& settings, std::vector<std::string> extra = {}) {
  return std::make_unique<ServerProcess>(std::move(extra), [&](const std::filesystem::path& dir) {
    std::ofstream(dir / "server.ini") << "[server]\n" << settings;
  });
}

// A login attempt and a part of the answer it must get.
struct LoginCase {
  const char* name;
  std::string logid, password, from, answer_part;
};

// Sends an of_select as each case's login from its address, in order, and
// expects each answer to hold its part; then, the throttle's wait over,
// `login` with its own `password` is served again from 127.0.0.1.
inline void expect_login_cases(const ServerProcess& server, const std::vector<LoginCase>& cases,
                               const std::string& login, const std::string& password) {
  auto attempt = [&](const std::string& logid, const std::string& pass, const std::string& from) {
    wire::tns__str_dw r = make_request(server, true);
    r.istr_config.logid = logid;
    r.istr_config.logpass = pass;
    r.is_sql = "sys_user";
    r.is_returns = {"count(*)"};
    r.il_syntaxlen = 1;
    const std::string env = wire::encode_request(wire::Operation::of_select, r);
    RawConnection c(server.port(), from);
    EXPECT_TRUE(c.connected());
    c.send(http_request(post_head(env.size()), env));
    return c.read_answer(std::chrono::seconds(30));
  };
  for (const auto& c : cases) {
    std::string a = attempt(c.logid, c.password, c.from);
    EXPECT_NE(a.find(c.answer_part), std::string::npos)
        << c.name << " " << c.logid << "@" << c.from << ": " << a.substr(0, 600);
  }
  // The wait is over after a second; the login's own password works again.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_NE(attempt(login, password, "127.0.0.1").find("<of_selectResult>1<"), std::string::npos);
}

}  // namespace quilltest
