// The HTTP side of the data server: Boost.Beast on Asio for the connections,
// a pool of database workers for the requests.
//
// Connections live on a few I/O threads and never hold a database worker: a
// request goes to a worker only once its headers and its whole body are in.
// The worker writes the answer itself when the socket takes it whole and
// serves the same client's next request when it follows at once, unless
// another request waits for a worker. Every request has a
// deadline for its headers and one for its body; connections are capped per
// client address and in all; workers take requests round-robin by client
// address, and one address holds at most a share of them, so that no client
// starves the others. A statement of a request whose client hangs up stops.
//
// POST to the service path, with or without "?WSDL", carries one SOAP 1.1
// request; GET with "?WSDL" returns the service description. Anything that is
// not such a plain request is refused with 400 before any work: Range
// headers, Content-Length that is not one plain number, Content-Length
// together with chunked, a Content-Type other than text/xml (or SOAP 1.2's
// application/soap+xml, which gets a VersionMismatch fault), escapes in the
// path. Bodies beyond the settings get 413, bodies while the memory budget is
// spent 503. A request that cannot be decoded gets a soap:Client fault with
// HTTP 500, an unexpected failure a soap:Server fault; the server goes on
// serving. stop() may be called from any thread.
#pragma once

#include <memory>
#include <string>

#include "server/service.h"
#include "server/settings.h"

namespace server {

class HttpService {
 public:
  HttpService(DataService& service, const ServerSettings& settings);
  ~HttpService();

  // Binds the listen address; port 0 picks a free port. Returns the bound
  // port, or -1 when the address cannot be bound.
  int bind();
  // Serves until stop(); returns false when serving failed.
  bool run();
  // Stops accepting; requests in progress finish (their statements stop
  // after the shutdown grace), then run() returns.
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace server
