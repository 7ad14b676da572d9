// HttpTransport: the HTTP side of a SOAP 1.1 call, on libcurl.
//
// One instance holds one libcurl handle for one endpoint and reuses its
// connection between calls. post() sends one envelope as an HTTP POST with the
// content type "text/xml; charset=utf-8" and the SOAPAction header in double
// quotes, waits for the whole answer (no time-out, no retry, no redirects) and
// returns the answer's body. Failures raise platform::RuntimeError:
// ErrorKind::Transport when nothing usable came back, ErrorKind::SoapFault with
// the server's fault text when the answer is a SOAP fault (whatever its HTTP
// status), ErrorKind::Http for any other status outside 2xx. Answers longer
// than kMaxAnswerBytes are refused as transport errors (at once when their
// Content-Length announces it), and so is an answer that does not fit in
// memory. Error texts name the
// endpoint and never carry the request.
//
// Not thread-safe: use one instance per thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace client {

class HttpTransport {
 public:
  static constexpr std::size_t kMaxAnswerBytes = std::size_t{2} << 30;  // 2 GiB

  // `url` is the address the requests are posted to.
  explicit HttpTransport(std::string url);
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  const std::string& url() const { return url_; }

  // Posts `envelope` with header SOAPAction: "<soap_action>"; returns the body.
  std::string post(std::string_view soap_action, const std::string& envelope);

 private:
  struct Curl;
  std::string url_;
  std::unique_ptr<Curl> curl_;
};

// The address a service URL's requests are posted to: the URL without a
// "?WSDL" query (any letter case), as ordinary SOAP clients do; other URLs
// unchanged.
std::string post_address(std::string_view service_url);

}  // namespace client
