// The SOAP 1.1 codec of the data service, shared by the client and the data
// server.
//
// Document/literal messages: the body holds one element named after the
// operation (requests) or operation + "Response" (answers), in the target
// namespace kTargetNamespace; every element below it is qualified in that
// namespace; records write one element per field in field order; array fields
// hold one element per item named after the item's XML type ("int", "string",
// "base64Binary", "str_retrieve", "dateTime", "double"). docs/wire.md has the
// message form and the rule for null, empty and unset values.
//
// Encoding writes the whole envelope into one reserved string (Base64 in a
// single pass). Decoding parses with pugixml in place (pass the text by value
// with std::move to avoid a copy) and checks everything it reads: namespaces,
// element names and order, values of every simple type, Base64.
//
// Client side: encode_request / decode_response raise platform::RuntimeError:
// ErrorKind::SoapFault with the fault text when the answer is a SOAP fault,
// ErrorKind::BadAnswer for anything malformed.
// Server side: decode_request never throws for bad input; it returns a failed
// status whose message is meant for a soap:Client fault (encode_fault). Error texts name
// elements, never the values read, so no setting (a password) can leak.
//
// All functions are pure and thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/datetime.h"
#include "platform/runtime_error.h"
#include "platform/status.h"
#include "wire/protocol.h"
#include "wire/records.h"

namespace wire {

// "of_retrieve", ...
std::string_view operation_name(Operation op);
// The operation of that exact name, if any.
std::optional<Operation> operation_from_name(std::string_view name);
// False only for of_getserverdate, which carries no record.
bool is_record_operation(Operation op);
// The record's element: "astr_dw" for of_select, of_selectblob, of_updateblob,
// "strdw_1" for the other record operations, "" for of_getserverdate.
std::string_view parameter_name(Operation op);
// The SOAPAction value of `op` (kSoapActions; unquoted: the transport sends it
// in double quotes, as SOAP 1.1 clients do).
std::string soap_action(Operation op);
// The operation named by a SOAPAction header value, quoted or not.
std::optional<Operation> operation_from_soap_action(std::string_view header);

// A text that XML 1.0 cannot carry: one holding a control character other
// than tab, LF and CR (U+0001-U+001F), U+FFFE or U+FFFF. encode_request and
// encode_response raise it rather than write an ill-formed message; it is a
// platform::RuntimeError of kind Transport (the message cannot be sent) whose
// text names the operation, the field ("is_returns[2]") and the character,
// never the value.
class UnwritableText : public platform::RuntimeError {
 public:
  UnwritableText(const std::string& message, std::string field, char32_t code);
  const std::string& field() const { return field_; }
  char32_t code() const { return code_; }

 private:
  std::string field_;
  char32_t code_;
};

// ---- client side ----

// The request envelope of a record operation (not of_getserverdate). Raises
// UnwritableText when a text of `record` cannot be written.
std::string encode_request(Operation op, const tns__str_dw& record);
// The request envelope of of_getserverdate: an empty operation element.
std::string encode_getserverdate_request();

// A record operation's answer: its result element and the record. The result
// is null when the server wrote it nil; a caller must not take that for 0.
struct RecordResponse {
  std::optional<std::int32_t> result = 0;
  tns__str_dw record;
};
// Decodes the answer of record operation `op`. Raises platform::RuntimeError
// (SoapFault, BadAnswer).
RecordResponse decode_response(Operation op, std::string xml);
// Decodes the answer of of_getserverdate. Raises as decode_response.
platform::DateTime decode_getserverdate_response(std::string xml);

// A SOAP fault found in a message.
struct Fault {
  std::string code;  // faultcode as written, e.g. "soap:Server"
  std::string text;  // faultstring
};
// The fault of `xml` when it is a well-formed SOAP 1.1 fault envelope.
std::optional<Fault> find_fault(std::string_view xml);

// ---- server side ----

struct Request {
  Operation operation = Operation::of_getserverdate;
  tns__str_dw record;  // fresh for of_getserverdate
};
// Decodes a request envelope into `out`. Fails (Status::invalid) on a
// malformed envelope, a wrong namespace, an unknown operation, a bad value or
// bad Base64, a text holding a character that XML 1.0 cannot carry (see
// UnwritableText; the message names the field); `out` is then unspecified.
// `code`, when given, receives the fault the failure calls for: VersionMismatch
// for an envelope that is not SOAP 1.1's, MustUnderstand for a header block
// marked mustUnderstand and addressed to this node (no actor, or the "next"
// actor), Client otherwise.
enum class FaultCode;
[[nodiscard]] platform::Status decode_request(std::string xml, Request& out, FaultCode* code = nullptr);
// The answer envelope of record operation `op`. Raises UnwritableText as
// encode_request does.
std::string encode_response(Operation op, std::int32_t result, const tns__str_dw& record);
// The answer envelope of of_getserverdate.
std::string encode_getserverdate_response(const platform::DateTime& now);

enum class FaultCode { Client, Server, VersionMismatch, MustUnderstand };
// A SOAP 1.1 fault envelope: faultcode "soap:Client", "soap:Server",
// "soap:VersionMismatch" or "soap:MustUnderstand", and the text (in which a
// character that XML 1.0 cannot carry becomes U+FFFD).
std::string encode_fault(FaultCode code, std::string_view text);

}  // namespace wire
