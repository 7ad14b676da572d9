// A scripted data service inside the test: a real HTTP endpoint on
// 127.0.0.1 that decodes each SOAP request with the wire codec, records it and
// answers what the installed script says, including what the real data
// server never answers (a nil result, a nil ii_return, -2, a fault).
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/test_http_server.h"
#include "wire/records.h"
#include "wire/soap_codec.h"

namespace quilltest {

class ScriptedService {
 public:
  struct Answer {
    std::optional<std::int32_t> result = 0;  // null is written nil
    bool fault = false;                      // a soap:Server fault (HTTP 500) instead
    int http_status = 200;                   // another status with a plain body instead
  };
  struct Call {
    quill::wire::Operation op;
    tns__str_dw request;
  };
  // Turns the request record (a copy, the answer record) into the answer.
  using Script = std::function<Answer(quill::wire::Operation, tns__str_dw&)>;

  ScriptedService() {
    http_.set_handler([this](const httplib::Request& req, httplib::Response& res) {
      quill::wire::Request decoded;
      const platform::Status decoded_ok = quill::wire::decode_request(req.body, decoded);
      if (!decoded_ok) {
        res.status = 500;
        res.set_content(quill::wire::encode_fault(quill::wire::FaultCode::Client, decoded_ok.message()),
                        "text/xml; charset=utf-8");
        return;
      }
      Script script;
      {
        std::lock_guard<std::mutex> lock(mu_);
        calls_.push_back({decoded.operation, decoded.record});
        script = script_;
      }
      tns__str_dw answer = decoded.record;
      Answer a = script ? script(decoded.operation, answer) : Answer{};
      if (a.fault) {
        res.status = 500;
        res.set_content(quill::wire::encode_fault(quill::wire::FaultCode::Server, "scripted fault"),
                        "text/xml; charset=utf-8");
        return;
      }
      if (a.http_status != 200) {
        res.status = a.http_status;
        res.set_content("scripted status", "text/plain");
        return;
      }
      std::string xml = quill::wire::encode_response(decoded.operation, a.result.value_or(0), answer);
      if (!a.result) {
        const std::string name(quill::wire::operation_name(decoded.operation));
        const std::string element = "<" + name + "Result>0</" + name + "Result>";
        xml.replace(xml.find(element), element.size(), "<" + name + "Result xsi:nil=\"true\"/>");
      }
      res.set_content(xml, "text/xml; charset=utf-8");
    });
  }

  std::string host() const { return http_.host(); }
  void set_script(Script s) {
    std::lock_guard<std::mutex> lock(mu_);
    script_ = std::move(s);
  }
  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  std::vector<quill::wire::Operation> operations() const {
    std::vector<quill::wire::Operation> ops;
    for (const auto& c : calls()) ops.push_back(c.op);
    return ops;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.clear();
  }

 private:
  quill::wire::testing::TestHttpServer http_;
  mutable std::mutex mu_;
  Script script_;
  std::vector<Call> calls_;
};

}  // namespace quilltest
