// soapconnection: creates web-service proxies, in place of the platform's SOAP
// client extension.
//
// It knows one proxy class, "n_quillserversoap" (compared without regard to
// letter case). CreateInstance makes the proxy live with the given service URL
// and returns 0; for any other class name it leaves the proxy not created and
// returns -1. The URL is not checked here: a URL that cannot be reached fails
// at the first call, as a transport error. A connection holds nothing the
// proxies need; it may be destroyed before them.
#pragma once

#include <string_view>

#include "client/n_quillserversoap.h"

namespace client {

class soapconnection {
 public:
  long CreateInstance(n_quillserversoap& obj, std::string_view proxyname, std::string_view portname);
};

}  // namespace client
