// The constants of the data service, the one place both ends, the tests and
// the tools take them from: where the service lives, the content type, the
// namespaces of its messages and of its description, its eleven operations
// with their SOAPActions, and the size of a payload piece.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace wire {

// ---- where the service lives ----

// The service's path on the data server; the client posts to it.
inline constexpr std::string_view kServicePath = "/Varo_QuillServer/n_quillserver.asmx";
// The query of the service's address that asks for its WSDL; the client's
// service URL ends with it.
inline constexpr std::string_view kWsdlQuery = "?WSDL";
// The proxy's default endpoint (the client always passes its own URL).
inline constexpr std::string_view kDefaultEndpoint = "http://localhost/Varo_QuillServer/n_quillserver.asmx";
// The content type of requests and answers.
inline constexpr std::string_view kContentType = "text/xml; charset=utf-8";

// ---- namespaces of the messages ----

// The target namespace of the service (types, elements, SOAPAction prefix).
inline constexpr std::string_view kTargetNamespace = "http://tempuri.org";
inline constexpr std::string_view kSoapEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::string_view kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";
// The actor of a header block meant for the first node that reads it.
inline constexpr std::string_view kSoapActorNext = "http://schemas.xmlsoap.org/soap/actor/next";
inline constexpr std::string_view kXsdNamespace = "http://www.w3.org/2001/XMLSchema";
inline constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// ---- namespaces of the service description ----

inline constexpr std::string_view kSoapEncodingNamespace = "http://schemas.xmlsoap.org/soap/encoding/";
inline constexpr std::string_view kWsdlNamespace = "http://schemas.xmlsoap.org/wsdl/";
inline constexpr std::string_view kWsdlHttpNamespace = "http://schemas.xmlsoap.org/wsdl/http/";
inline constexpr std::string_view kWsdlMimeNamespace = "http://schemas.xmlsoap.org/wsdl/mime/";
inline constexpr std::string_view kWsdlSoapNamespace = "http://schemas.xmlsoap.org/wsdl/soap/";
inline constexpr std::string_view kWsdlSoap12Namespace = "http://schemas.xmlsoap.org/wsdl/soap12/";
inline constexpr std::string_view kTextMatchingNamespace = "http://microsoft.com/wsdl/mime/textMatching/";
// The transport of the SOAP binding: SOAP over HTTP.
inline constexpr std::string_view kSoapHttpTransport = "http://schemas.xmlsoap.org/soap/http";

// ---- operations ----

// The eleven operations, in the proxy's declaration order.
enum class Operation {
  of_excuteproc,
  of_executesql,
  of_getserverdate,
  of_getsqlselect,
  of_getsyntaxfromsql,
  of_retrieve,
  of_select,
  of_selectblob,
  of_update,
  of_updateblob,
  of_updatendw,
};
inline constexpr std::array<Operation, 11> kOperations = {
    Operation::of_excuteproc,       Operation::of_executesql, Operation::of_getserverdate, Operation::of_getsqlselect,
    Operation::of_getsyntaxfromsql, Operation::of_retrieve,   Operation::of_select,        Operation::of_selectblob,
    Operation::of_update,           Operation::of_updateblob, Operation::of_updatendw};

// The SOAPAction of each operation, in kOperations order: target namespace +
// "/" + operation name (sent in double quotes, as SOAP 1.1 clients do).
inline constexpr std::array<std::string_view, 11> kSoapActions = {
    "http://tempuri.org/of_excuteproc",       "http://tempuri.org/of_executesql",
    "http://tempuri.org/of_getserverdate",    "http://tempuri.org/of_getsqlselect",
    "http://tempuri.org/of_getsyntaxfromsql", "http://tempuri.org/of_retrieve",
    "http://tempuri.org/of_select",           "http://tempuri.org/of_selectblob",
    "http://tempuri.org/of_update",           "http://tempuri.org/of_updateblob",
    "http://tempuri.org/of_updatendw"};

// ---- payload ----

// The largest uncompressed piece of a payload sent in pieces, in bytes: the
// client cuts at this size and the server accepts pieces up to it.
inline constexpr std::size_t kPieceSize = 9'276'500;

}  // namespace wire
