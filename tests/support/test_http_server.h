// A small HTTP endpoint on 127.0.0.1 (port chosen by the system) for the
// transport tests: every POST is recorded and answered by the installed
// handler.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quilltest {

struct SeenRequest {
  std::string path;
  std::string query;  // raw "?..." part, "" when none
  std::string content_type;
  std::string soap_action;
  std::string body;
};

class TestHttpServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  TestHttpServer() {
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      SeenRequest seen;
      seen.path = req.path;
      if (!req.params.empty()) {
        for (const auto& [k, v] : req.params)
          seen.query += (seen.query.empty() ? "?" : "&") + k + (v.empty() ? "" : "=" + v);
      }
      seen.content_type = req.get_header_value("Content-Type");
      seen.soap_action = req.get_header_value("SOAPAction");
      seen.body = req.body;
      Handler h;
      {
        std::lock_guard<std::mutex> lock(mu_);
        seen_.push_back(seen);
        h = handler_;
      }
      if (h) h(req, res);
    });
    // Answers go out at once, not held back until the headers are acknowledged.
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~TestHttpServer() {
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  void set_handler(Handler h) {
    std::lock_guard<std::mutex> lock(mu_);
    handler_ = std::move(h);
  }
  std::vector<SeenRequest> seen() const {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  Handler handler_;
  std::vector<SeenRequest> seen_;
};

}  // namespace quilltest
