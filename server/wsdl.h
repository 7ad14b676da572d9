// The service description (WSDL 1.1, document/literal, SOAP 1.1 binding) of
// the data service: the records str_config, str_retrieve and str_dw, the
// request and answer wrappers of the eleven operations and their SOAPAction
// values, as the client's proxy uses them.
#pragma once

#include <string>
#include <string_view>

namespace server {

// The WSDL document; `location` is the service address put into soap:address.
std::string service_wsdl(std::string_view location);

}  // namespace server
