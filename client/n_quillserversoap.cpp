#include "client/n_quillserversoap.h"

#include "client/http_transport.h"
#include "client/soapconnection.h"
#include "platform/runtime_error.h"
#include "platform/text.h"
#include "wire/soap_codec.h"

using wire::tns__str_dw;

namespace client {

using wire::Operation;

n_quillserversoap::n_quillserversoap() = default;
n_quillserversoap::~n_quillserversoap() = default;
n_quillserversoap::n_quillserversoap(n_quillserversoap&&) noexcept = default;
n_quillserversoap& n_quillserversoap::operator=(n_quillserversoap&&) noexcept = default;

void n_quillserversoap::destroy() {
  transport_.reset();
  endpoint_.clear();
}

void n_quillserversoap::create(std::string endpoint) {
  transport_ = std::make_unique<client::HttpTransport>(client::post_address(endpoint));
  endpoint_ = std::move(endpoint);
}

client::HttpTransport& n_quillserversoap::transport() {
  if (!transport_) platform::throw_null_object("n_quillserversoap");
  return *transport_;
}

std::optional<std::int32_t> n_quillserversoap::call(Operation op, tns__str_dw& record) {
  auto& t = transport();
  std::string answer = t.post(wire::soap_action(op), wire::encode_request(op, record));
  auto response = wire::decode_response(op, std::move(answer));
  record = std::move(response.record);
  return response.result;
}

using Result = std::optional<std::int32_t>;

Result n_quillserversoap::of_excuteproc(tns__str_dw& strdw_1) { return call(Operation::of_excuteproc, strdw_1); }
Result n_quillserversoap::of_executesql(tns__str_dw& strdw_1) { return call(Operation::of_executesql, strdw_1); }

platform::DateTime n_quillserversoap::of_getserverdate() {
  auto& t = transport();
  return wire::decode_getserverdate_response(
      t.post(wire::soap_action(Operation::of_getserverdate), wire::encode_getserverdate_request()));
}

Result n_quillserversoap::of_getsqlselect(tns__str_dw& strdw_1) { return call(Operation::of_getsqlselect, strdw_1); }
Result n_quillserversoap::of_getsyntaxfromsql(tns__str_dw& strdw_1) {
  return call(Operation::of_getsyntaxfromsql, strdw_1);
}
Result n_quillserversoap::of_retrieve(tns__str_dw& strdw_1) { return call(Operation::of_retrieve, strdw_1); }
Result n_quillserversoap::of_select(tns__str_dw& astr_dw) { return call(Operation::of_select, astr_dw); }
Result n_quillserversoap::of_selectblob(tns__str_dw& astr_dw) { return call(Operation::of_selectblob, astr_dw); }
Result n_quillserversoap::of_update(tns__str_dw& strdw_1) { return call(Operation::of_update, strdw_1); }
Result n_quillserversoap::of_updateblob(tns__str_dw& astr_dw) { return call(Operation::of_updateblob, astr_dw); }
Result n_quillserversoap::of_updatendw(tns__str_dw& strdw_1) { return call(Operation::of_updatendw, strdw_1); }

long soapconnection::CreateInstance(n_quillserversoap& obj, std::string_view proxyname, std::string_view portname) {
  if (!platform::iequals(proxyname, "n_quillserversoap")) {
    obj.destroy();
    return -1;
  }
  obj.create(std::string(portname));
  return 0;
}

static_assert(n_quillserversoap::tns == wire::kTargetNamespace);

// The operation descriptors name the service's namespace and SOAPActions.
namespace {
constexpr bool describes(std::string_view descriptor, Operation op) {
  const std::string_view action = wire::kSoapActions[static_cast<std::size_t>(op)];
  const std::size_t at = descriptor.find('@');
  return at != std::string_view::npos &&
         descriptor.substr(at + 1, wire::kTargetNamespace.size()) == wire::kTargetNamespace &&
         descriptor.substr(at + 1 + wire::kTargetNamespace.size()).starts_with("@") &&
         descriptor.substr(at + 2 + wire::kTargetNamespace.size()).starts_with(action) &&
         descriptor.substr(at + 2 + wire::kTargetNamespace.size() + action.size()).starts_with("*");
}
}  // namespace
static_assert(describes(n_quillserversoap::descriptor_of_excuteproc, Operation::of_excuteproc));
static_assert(describes(n_quillserversoap::descriptor_of_executesql, Operation::of_executesql));
static_assert(describes(n_quillserversoap::descriptor_of_getserverdate, Operation::of_getserverdate));
static_assert(describes(n_quillserversoap::descriptor_of_getsqlselect, Operation::of_getsqlselect));
static_assert(describes(n_quillserversoap::descriptor_of_getsyntaxfromsql, Operation::of_getsyntaxfromsql));
static_assert(describes(n_quillserversoap::descriptor_of_retrieve, Operation::of_retrieve));
static_assert(describes(n_quillserversoap::descriptor_of_select, Operation::of_select));
static_assert(describes(n_quillserversoap::descriptor_of_selectblob, Operation::of_selectblob));
static_assert(describes(n_quillserversoap::descriptor_of_update, Operation::of_update));
static_assert(describes(n_quillserversoap::descriptor_of_updateblob, Operation::of_updateblob));
static_assert(describes(n_quillserversoap::descriptor_of_updatendw, Operation::of_updatendw));

}  // namespace client
