// Dynamic SQL through the data server's of_executesql.
#include <string>

#include "client/n_quillclient.h"
#include "platform/messagebox.h"

using wire::tns__str_dw;

namespace client {

namespace {

constexpr const char* kNoticeTitle = "提示";
constexpr const char* kEmptySql = "客户端传入的sql语句不能为空!";

// The core; a null SQL text (sent as an empty one) skips the client's check.
std::optional<std::int32_t> execute(n_quillclient& c, tns__str_dw& strdw_1, bool sql_is_null) {
  if (!sql_is_null && strdw_1.is_sql.empty()) {
    platform::MessageBox(kNoticeTitle, kEmptySql);
    return -1;
  }
  c.of_config_init(strdw_1);
  c.my_soap.of_executesql(strdw_1);
  if (!strdw_1.ib_returns.empty() || !strdw_1.ib_return.empty()) {
    if (!strdw_1.istr_config.plain_mode()) {
      // A piece that does not decompress leaves the result set null: no blob.
      std::optional<platform::blob> lb_temp = c.of_parts_uncompress(strdw_1.ib_returns, strdw_1.ii_returns);
      strdw_1.ib_return = lb_temp ? std::move(*lb_temp) : platform::blob{};
    }
  }
  if (strdw_1.ii_return == -1) platform::MessageBox(std::to_string(*strdw_1.ii_return), strdw_1.is_return);
  return strdw_1.ii_return;
}

std::optional<std::int32_t> execute_text(n_quillclient& c, const std::optional<std::string>& as_sql,
                                         tns__str_dw& strdw_1) {
  strdw_1.is_sql = as_sql.value_or("");
  return execute(c, strdw_1, !as_sql.has_value());
}

std::optional<std::int32_t> execute_into(n_quillclient& c, const std::optional<std::string>& as_sql,
                                         datawindow::DataWindow& ads_result) {
  tns__str_dw strdw_1;
  const std::optional<std::int32_t> ll_return = execute_text(c, as_sql, strdw_1);
  if (!strdw_1.ib_return.empty()) ads_result.SetFullState(strdw_1.ib_return);
  return ll_return;
}

}  // namespace

std::optional<std::int32_t> n_quillclient::of_executesql(tns__str_dw& strdw_1) {
  return execute(*this, strdw_1, false);
}

std::optional<std::int32_t> n_quillclient::of_executesql(const std::optional<std::string>& as_sql) {
  tns__str_dw strdw_1;
  return execute_text(*this, as_sql, strdw_1);
}

std::optional<std::int32_t> n_quillclient::of_executesql(const std::optional<std::string>& as_sql,
                                                         datawindow::DataStore& ads_result) {
  return execute_into(*this, as_sql, ads_result);
}

std::optional<std::int32_t> n_quillclient::of_executesql(const std::optional<std::string>& as_sql,
                                                         datawindow::DataWindowControl& ads_result) {
  return execute_into(*this, as_sql, ads_result);
}

std::optional<std::int32_t> n_quillclient::of_executesql(const std::vector<std::optional<std::string>>& as_sqls) {
  std::string ls_sql;
  for (const std::optional<std::string>& item : as_sqls) {
    if (!item || item->empty()) continue;
    ls_sql += *item;
    ls_sql += "\r\n";
  }
  if (ls_sql.size() >= 2 && ls_sql.compare(ls_sql.size() - 2, 2, "\r\n") == 0) ls_sql.resize(ls_sql.size() - 2);
  return of_executesql(std::optional<std::string>(std::move(ls_sql)));
}

}  // namespace client
