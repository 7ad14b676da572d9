// The HTTP side of the data server (cpp-httplib with a worker pool).
//
// POST to the service path, with or without "?WSDL", carries one SOAP 1.1
// request; GET with "?WSDL" returns the service description. Bodies are
// bounded by the settings (413 beyond). A request that cannot be decoded gets
// a soap:Client fault with HTTP 500, an unexpected failure a soap:Server
// fault; the server goes on serving. stop() may be called from any thread.
#pragma once

#include <memory>
#include <string>

#include "server/service.h"
#include "server/settings.h"

namespace httplib {
class Server;
}

namespace quill::server {

class HttpService {
 public:
  HttpService(DataService& service, const ServerSettings& settings);
  ~HttpService();

  // Binds the listen address; port 0 picks a free port. Returns the bound
  // port, or -1 when the address cannot be bound.
  int bind();
  // Serves until stop(); returns false when serving failed.
  bool run();
  void stop();

 private:
  DataService& service_;
  const ServerSettings& settings_;
  std::unique_ptr<httplib::Server> http_;
};

}  // namespace quill::server
