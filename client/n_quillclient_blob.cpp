// Blob columns through the data server's of_selectblob and of_updateblob.
#include "client/n_quillclient.h"
#include "platform/messagebox.h"

using wire::tns__str_dw;

namespace client {

namespace {

bool missing(const std::optional<std::string>& s) { return !s || s->empty(); }

void fill_names(tns__str_dw& strdw_1, const std::string& table_get, const std::string& column_get,
                const std::string& cond_get) {
  strdw_1.is_sql = table_get;
  strdw_1.is_syntax = column_get;
  strdw_1.is_filter = cond_get;
}

// One of_selectblob request; on result 1 `value` receives the column's value
// (null when a piece does not decompress), otherwise the message box is shown.
std::optional<std::int32_t> select_blob(n_quillclient& c, const std::string& table_get, const std::string& column_get,
                                        const std::string& cond_get, std::optional<platform::blob>& value) {
  tns__str_dw strdw_1;
  c.of_config_init(strdw_1);
  fill_names(strdw_1, table_get, column_get, cond_get);
  const std::optional<std::int32_t> ll_rtn = c.my_soap.of_selectblob(strdw_1);
  if (ll_rtn == 1) {
    if (strdw_1.istr_config.plain_mode())
      value = std::move(strdw_1.ib_return);
    else
      value = c.of_parts_uncompress(strdw_1.ib_returns, strdw_1.ii_returns);
  } else {
    platform::MessageBox("", strdw_1.is_return);
    value = platform::blob{};
  }
  return ll_rtn;
}

}  // namespace

std::optional<platform::blob> n_quillclient::of_selectblob(const std::optional<std::string>& table_get,
                                                           const std::optional<std::string>& column_get,
                                                           const std::string& cond_get) {
  if (missing(table_get) || missing(column_get)) return blob{};
  std::optional<blob> lb_temp;
  select_blob(*this, *table_get, *column_get, cond_get, lb_temp);
  return lb_temp;
}

std::optional<std::int32_t> n_quillclient::of_selectblob(const std::optional<std::string>& table_get,
                                                         const std::optional<std::string>& column_get,
                                                         std::optional<blob>& ab_blob, const std::string& cond_get) {
  if (missing(table_get) || missing(column_get)) return -1;
  return select_blob(*this, *table_get, *column_get, cond_get, ab_blob);
}

std::optional<std::int32_t> n_quillclient::of_updateblob(const std::optional<std::string>& table_get,
                                                         const std::optional<std::string>& column_get,
                                                         const blob& lb_temp, const std::string& cond_get) {
  if (missing(table_get) || missing(column_get)) return -1;
  tns__str_dw strdw_1;
  of_config_init(strdw_1);
  fill_names(strdw_1, *table_get, *column_get, cond_get);
  if (strdw_1.istr_config.plain_mode())
    strdw_1.ib_return = lb_temp;
  else
    of_parts_compress(lb_temp, strdw_1.ii_returns, strdw_1.ib_returns);
  const std::optional<std::int32_t> ll_rtn = my_soap.of_updateblob(strdw_1);
  if (ll_rtn && *ll_rtn != 1) platform::MessageBox("", strdw_1.is_return);
  return ll_rtn;
}

}  // namespace client
