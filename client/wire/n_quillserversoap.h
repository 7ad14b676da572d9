// n_quillserversoap: the proxy of the data service, with its eleven operations.
//
// A default-constructed proxy is "not created": every operation then raises
// the runtime's null-object error (platform::throw_null_object), as a call
// through a proxy reference that was never set would. soapconnection's
// CreateInstance makes it a live proxy that posts to the service URL it was
// given (without its "?WSDL" query).
//
// Each record operation sends the whole record, and on return the caller's
// record holds the server's answer record; the result is the answer's result
// element. A transport error, an HTTP error, a SOAP fault or a malformed
// answer raises platform::RuntimeError (the record is then unchanged); nothing
// is retried and no time-out is set.
//
// Move-only. Not thread-safe: one proxy serves one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/wire/records.h"
#include "platform/datetime.h"

namespace quill::wire {
class HttpTransport;
enum class Operation;
}  // namespace quill::wire

class soapconnection;

class n_quillserversoap {
 public:
  n_quillserversoap();
  ~n_quillserversoap();
  n_quillserversoap(n_quillserversoap&&) noexcept;
  n_quillserversoap& operator=(n_quillserversoap&&) noexcept;

  // True once CreateInstance made this a live proxy.
  bool is_created() const { return transport_ != nullptr; }
  // The service URL given to CreateInstance ("" when not created).
  const std::string& endpoint() const { return endpoint_; }
  // Makes the proxy "not created" again (the runtime's destroy).
  void destroy();

  // The operations, in declaration order.
  std::int32_t of_excuteproc(tns__str_dw& strdw_1);
  std::int32_t of_executesql(tns__str_dw& strdw_1);
  platform::DateTime of_getserverdate();
  std::int32_t of_getsqlselect(tns__str_dw& strdw_1);
  std::int32_t of_getsyntaxfromsql(tns__str_dw& strdw_1);
  std::int32_t of_retrieve(tns__str_dw& strdw_1);
  std::int32_t of_select(tns__str_dw& astr_dw);
  std::int32_t of_selectblob(tns__str_dw& astr_dw);
  std::int32_t of_update(tns__str_dw& strdw_1);
  std::int32_t of_updateblob(tns__str_dw& astr_dw);
  std::int32_t of_updatendw(tns__str_dw& strdw_1);

 private:
  friend class soapconnection;
  void create(std::string endpoint);
  std::int32_t call(quill::wire::Operation op, tns__str_dw& record);
  quill::wire::HttpTransport& transport();

  std::string endpoint_;
  std::unique_ptr<quill::wire::HttpTransport> transport_;
};
