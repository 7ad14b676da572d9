// DataWindow syntax from SQL: the data server builds an object's source
// syntax from a SELECT statement and a presentation style.
#include "client/n_quillclient.h"
#include "platform/text.h"

using wire::tns__str_dw;

namespace client {

std::optional<std::string> n_quillclient::of_getsyntaxfromsql(const std::string& as_sql, const std::string& as_style,
                                                              std::string& as_errors) {
  std::optional<std::string> ls_syntax = std::string();
  tns__str_dw strdw_1;
  // Both texts go as given, never compressed.
  of_config_init(strdw_1);
  strdw_1.is_sql = as_sql;
  strdw_1.is_syntax = as_style;
  // A transport or SOAP failure raises here and ends the call.
  const std::optional<std::int32_t> ll_return = my_soap.of_getsyntaxfromsql(strdw_1);
  // 0 or more: the syntax is the answer's blob read as UTF-16LE, found by the
  // answer's notcompress; null when a piece does not decompress.
  if (ll_return && *ll_return >= 0) {
    const std::optional<blob> lb_temp = answer_payload(strdw_1);
    if (lb_temp)
      ls_syntax = platform::from_utf16le(*lb_temp);
    else
      ls_syntax.reset();
  }
  // -1: "" and the server's error text; any other result: "".
  if (ll_return && *ll_return == -1) as_errors = strdw_1.is_return;
  return ls_syntax;
}

}  // namespace client
