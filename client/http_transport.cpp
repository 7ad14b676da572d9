#include "client/http_transport.h"

#include <cstdint>
#include <mutex>
#include <new>

#include <curl/curl.h>

#include "platform/runtime_error.h"
#include "platform/text.h"
#include "wire/protocol.h"
#include "wire/soap_codec.h"

namespace client {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  CURL* handle = nullptr;
  std::string body;
  bool sized = false;
  bool too_large = false;
  bool out_of_memory = false;
};

// Called from inside libcurl, so nothing may be thrown: a failure is noted and
// the transfer stopped (returning less than `n` makes curl end with
// CURLE_WRITE_ERROR).
std::size_t on_data(char* data, std::size_t size, std::size_t n, void* user) noexcept {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t bytes = size * n;
  if (!sink->sized) {
    // An announced length above the limit is refused before any byte is kept;
    // otherwise room for the whole answer is taken at once when it can be.
    sink->sized = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0) {
      if (static_cast<std::uint64_t>(length) > HttpTransport::kMaxAnswerBytes) {
        sink->too_large = true;
        return 0;
      }
      try {
        sink->body.reserve(static_cast<std::size_t>(length));
      } catch (const std::bad_alloc&) {
        // read on without the reservation
      }
    }
  }
  if (bytes > HttpTransport::kMaxAnswerBytes - sink->body.size()) {
    sink->too_large = true;
    return 0;
  }
  try {
    sink->body.append(data, bytes);
  } catch (const std::bad_alloc&) {
    sink->out_of_memory = true;
    return 0;
  }
  return bytes;
}

// The URL as error texts show it: without any "user:password@" part.
std::string shown(const std::string& url) {
  const auto scheme = url.find("://");
  const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const std::size_t end = url.find_first_of("/?#", start);
  const std::size_t at = url.rfind('@', end == std::string::npos ? url.size() : end);
  if (at == std::string::npos || at < start) return url;
  return url.substr(0, start) + url.substr(at + 1);
}

[[noreturn]] void raise(platform::ErrorKind kind, const std::string& url, const std::string& what) {
  throw platform::RuntimeError(kind, "SOAP call to " + shown(url) + " failed: " + what);
}

}  // namespace

struct HttpTransport::Curl {
  CURL* handle = nullptr;
  ~Curl() {
    if (handle) curl_easy_cleanup(handle);
  }
};

HttpTransport::HttpTransport(std::string url) : url_(std::move(url)), curl_(std::make_unique<Curl>()) {}

HttpTransport::~HttpTransport() = default;

std::string HttpTransport::post(std::string_view soap_action, const std::string& envelope) {
  using platform::ErrorKind;
  global_init();
  if (!curl_->handle) {
    curl_->handle = curl_easy_init();
    if (!curl_->handle) raise(ErrorKind::Transport, url_, "libcurl could not be initialised");
  }
  CURL* h = curl_->handle;
  curl_easy_reset(h);  // keeps the connection cache

  const std::string action = "SOAPAction: \"" + std::string(soap_action) + "\"";
  const std::string type = "Content-Type: " + std::string(wire::kContentType);
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, type.c_str());
  headers = curl_slist_append(headers, action.c_str());
  headers = curl_slist_append(headers, "Expect:");  // send the body at once
  struct Free {
    curl_slist* h;
    ~Free() { curl_slist_free_all(h); }
  } free_headers{headers};
  if (!headers) raise(ErrorKind::Transport, url_, "out of memory");

  Sink sink;
  sink.handle = h;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, envelope.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    if (sink.too_large) raise(ErrorKind::Transport, url_, "the answer is too large");
    if (sink.out_of_memory) raise(ErrorKind::Transport, url_, "the answer does not fit in memory");
    raise(ErrorKind::Transport, url_, error[0] ? error : curl_easy_strerror(rc));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    if (auto fault = wire::find_fault(sink.body))
      throw platform::RuntimeError(ErrorKind::SoapFault,
                                   fault->text.empty() ? "SOAP fault " + fault->code : fault->text);
    raise(ErrorKind::Http, url_, "HTTP status " + std::to_string(status));
  }
  return std::move(sink.body);
}

std::string post_address(std::string_view service_url) {
  const auto q = service_url.rfind('?');
  if (q != std::string_view::npos && platform::iequals(service_url.substr(q + 1), "wsdl"))
    return std::string(service_url.substr(0, q));
  return std::string(service_url);
}

}  // namespace client
