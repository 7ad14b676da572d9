#include "server/http_service.h"

#include <httplib.h>

#include <algorithm>
#include <limits>
#include <thread>

#include "platform/text.h"
#include "wire/soap_codec.h"
#include "wsdl.h"

namespace quill::server {
namespace {

bool asks_wsdl(const httplib::Request& req) {
  for (const auto& [key, value] : req.params) {
    if (platform::iequals(key, "wsdl")) return true;
  }
  return false;
}

void send_fault(httplib::Response& res, wire::FaultCode code, const std::string& text) {
  res.status = 500;
  res.set_content(wire::encode_fault(code, text), std::string(wire::kContentType));
}

}  // namespace

HttpService::HttpService(DataService& service, const ServerSettings& settings)
    : service_(service), settings_(settings), http_(std::make_unique<httplib::Server>()) {
  int workers = std::max(1, settings.workers);
  http_->new_task_queue = [workers] { return new httplib::ThreadPool(static_cast<std::size_t>(workers)); };
  // The POST handler bounds bodies itself, with a clear fault.
  http_->set_payload_max_length(std::numeric_limits<std::size_t>::max());
  http_->set_tcp_nodelay(true);
  http_->set_keep_alive_max_count(1000);
  http_->set_keep_alive_timeout(2);
  http_->set_read_timeout(60, 0);
  http_->set_write_timeout(60, 0);

  const std::string path(wire::kServicePath);

  // Payloads travel compressed in their own pieces already; compressing the
  // envelopes again (brotli, gzip) costs far more than it saves. The request
  // object is httplib's own, not a constant, so dropping the header is sound.
  http_->set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    return httplib::Server::HandlerResponse::Unhandled;
  });

  http_->Get(path, [this, path](const httplib::Request& req, httplib::Response& res) {
    if (!asks_wsdl(req)) {
      res.status = 400;
      res.set_content(
          "This is a SOAP service: POST SOAP 1.1 requests here; GET " + path + "?WSDL for its description.\n",
          "text/plain; charset=utf-8");
      return;
    }
    std::string host = req.get_header_value("Host");
    if (host.empty()) host = settings_.listen;
    res.set_content(service_wsdl("http://" + host + path), "text/xml; charset=utf-8");
  });

  http_->Post(path, [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    std::string body;
    std::size_t limit = settings_.limits.max_body_bytes;
    bool too_large = false;
    if (req.has_header("Content-Length")) {
      std::size_t declared =
          static_cast<std::size_t>(std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10));
      if (declared <= limit) {
        body.reserve(declared);
      } else {
        too_large = true;
      }
    }
    bool read = too_large || reader([&](const char* data, std::size_t n) {
                  if (body.size() + n > limit) {
                    too_large = true;
                    return false;
                  }
                  body.append(data, n);
                  return true;
                });
    if (too_large) {
      res.status = 413;
      res.set_header("Connection", "close");
      res.set_content(wire::encode_fault(wire::FaultCode::Client,
                                         "the request body is larger than " + std::to_string(limit) + " bytes"),
                      std::string(wire::kContentType));
      return;
    }
    if (!read) {
      send_fault(res, wire::FaultCode::Client, "the request body could not be read");
      return;
    }
    wire::Request request;
    if (const platform::Status st = wire::decode_request(std::move(body), request); !st) {
      send_fault(res, wire::FaultCode::Client, "bad request: " + st.message());
      return;
    }
    if (req.has_header("SOAPAction")) {
      std::string action = req.get_header_value("SOAPAction");
      std::string trimmed = platform::trim(action);
      if (trimmed != "" && trimmed != "\"\"") {
        auto op = wire::operation_from_soap_action(action);
        if (!op || *op != request.operation) {
          send_fault(res, wire::FaultCode::Client,
                     "the SOAPAction header does not name the operation " +
                         std::string(wire::operation_name(request.operation)));
          return;
        }
      }
    }
    res.set_content(service_.handle(request), std::string(wire::kContentType));
  });

  http_->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "internal error";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = std::string("internal error: ") + e.what();
    } catch (...) {
    }
    send_fault(res, wire::FaultCode::Server, what);
  });

  http_->set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    if (res.status == 413) {
      res.set_content(wire::encode_fault(wire::FaultCode::Client, "the request body is too large"),
                      std::string(wire::kContentType));
    } else if (res.status == 404) {
      res.set_content("not found: the service is at " + std::string(wire::kServicePath) + "\n",
                      "text/plain; charset=utf-8");
    }
  });
}

HttpService::~HttpService() = default;

int HttpService::bind() {
  if (settings_.port == 0) return http_->bind_to_any_port(settings_.listen);
  return http_->bind_to_port(settings_.listen, settings_.port) ? settings_.port : -1;
}

bool HttpService::run() { return http_->listen_after_bind(); }

void HttpService::stop() { http_->stop(); }

}  // namespace quill::server
