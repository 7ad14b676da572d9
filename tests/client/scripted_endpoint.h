// A scripted data service for the client's tests: an HTTP endpoint on
// 127.0.0.1 that decodes and keeps every request and answers what the test
// scripts, including what the real server never answers (a nil result or a
// nil status, odd status values). With a client configured for it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/n_quillclient.h"
#include "platform/messagebox.h"
#include "support/test_http_server.h"
#include "support/test_support.h"
#include "wire/soap_codec.h"

namespace quilltest {

class ScriptedEndpoint {
 public:
  // Turns the request record into the answer record (it starts as a copy of
  // the request) and gives the result element; null writes it nil. Without a
  // script every answer has result 1 and status 1.
  using Script = std::function<std::optional<std::int32_t>(wire::Operation, wire::tns__str_dw&)>;

  ScriptedEndpoint() {
    http_.set_handler([this](const httplib::Request& req, httplib::Response& res) {
      wire::Request decoded;
      platform::Status s = wire::decode_request(req.body, decoded);
      if (!s.ok()) {
        res.status = 500;
        res.set_content(wire::encode_fault(wire::FaultCode::Client, s.message()), "text/xml; charset=utf-8");
        return;
      }
      Script script;
      int failure = 0;
      {
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back(decoded);
        script = script_;
        auto f = failures_.find(decoded.operation);
        if (f != failures_.end()) failure = f->second;
      }
      if (failure == 500) {
        res.status = 500;
        res.set_content(wire::encode_fault(wire::FaultCode::Server, "scripted fault"), "text/xml; charset=utf-8");
        return;
      }
      if (failure != 0) {
        res.status = failure;
        res.set_content("scripted status", "text/plain");
        return;
      }
      wire::tns__str_dw answer = decoded.record;
      // Without a script: result 1 and status 1.
      if (!script) answer.ii_return = 1;
      std::optional<std::int32_t> result = script ? script(decoded.operation, answer) : std::optional<std::int32_t>(1);
      std::string xml = wire::encode_response(decoded.operation, result.value_or(0), answer);
      if (!result) {
        const std::string name = std::string(wire::operation_name(decoded.operation)) + "Result";
        const std::string written = "<" + name + ">0</" + name + ">";
        const auto at = xml.find(written);
        if (at != std::string::npos) xml.replace(at, written.size(), "<" + name + " xsi:nil=\"true\"/>");
      }
      res.set_content(xml, "text/xml; charset=utf-8");
    });
  }

  void script(Script s) {
    std::lock_guard<std::mutex> lock(mu_);
    script_ = std::move(s);
  }
  // Answers every request with `result` and status `status` (null: nil),
  // message `is_return` and database text `is_sqlca_err`.
  void answer(std::optional<std::int32_t> result, std::optional<std::int32_t> status, std::string is_return = "",
              std::string is_sqlca_err = "") {
    script([=](wire::Operation, wire::tns__str_dw& r) {
      r.ii_return = status;
      r.is_return = is_return;
      r.is_sqlca_err = is_sqlca_err;
      return result;
    });
  }
  // Answers every request of `op` with a SOAP fault (`http_status` 500) or
  // with that HTTP status and no envelope; 0 answers it again.
  void fail(wire::Operation op, int http_status) {
    std::lock_guard<std::mutex> lock(mu_);
    if (http_status == 0)
      failures_.erase(op);
    else
      failures_[op] = http_status;
  }
  // The operations of the requests so far, in order.
  std::vector<wire::Operation> operations() const {
    std::vector<wire::Operation> ops;
    for (const auto& r : requests()) ops.push_back(r.operation);
    return ops;
  }
  std::vector<wire::Request> requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  // The one request sent so far.
  wire::tns__str_dw only_request(wire::Operation op) const {
    auto r = requests();
    EXPECT_EQ(r.size(), 1u);
    if (r.empty()) return {};
    EXPECT_EQ(r.back().operation, op);
    return r.back().record;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.clear();
  }
  std::string host() const { return http_.host(); }

 private:
  quilltest::TestHttpServer http_;
  mutable std::mutex mu_;
  std::vector<wire::Request> requests_;
  Script script_;
  std::map<wire::Operation, int> failures_;
};

// A client of a scripted endpoint, with the message boxes recorded.
class ScriptedClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path ini =
        dir_.write("System.ini", "[Setup]\nQuillServer=" + endpoint_.host() +
                                     "\n[database]\nDBType=SQLITE\nDatabase=demo.db\nLogID=demo\n"
                                     "LogPass=secret\n");
    client_ = std::make_unique<client::n_quillclient>(ini);
  }

  client::n_quillclient& client() { return *client_; }
  std::vector<platform::MessageBoxCall> boxes() const { return recorder_.calls(); }
  // A fresh record as of_config_init fills it: what every request starts from.
  wire::tns__str_dw fresh() {
    wire::tns__str_dw r;
    client().of_config_init(r);
    return r;
  }

  quilltest::TempDir dir_;
  ScriptedEndpoint endpoint_;
  platform::ScopedMessageBoxRecorder recorder_;
  std::unique_ptr<client::n_quillclient> client_;
};

}  // namespace quilltest
