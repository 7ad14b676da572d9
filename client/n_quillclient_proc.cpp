// Stored procedures through the data server's of_excuteproc.
#include <string>

#include "client/n_quillclient.h"
#include "platform/messagebox.h"
#include "platform/text.h"

using wire::tns__str_dw;

namespace client {

namespace {

enum Mode : std::int32_t { kStatus = 1, kValues = 2, kBlob = 3 };

// One of_excuteproc request in `mode`; fills `as_value` (mode 2) or
// `abl_syn` (mode 3) unless the result is -1.
std::optional<std::int32_t> run_proc(n_quillclient& c, const std::optional<std::string>& as_procsql, Mode mode,
                                     std::vector<std::string>* as_value, std::optional<platform::blob>* abl_syn) {
  if (!as_procsql || as_procsql->empty()) return -1;
  tns__str_dw strdw_1;
  c.of_config_init(strdw_1);
  strdw_1.is_sql = platform::trim(*as_procsql);
  strdw_1.ii_return = mode;
  const std::optional<std::int32_t> ll_rtn = c.my_soap.of_excuteproc(strdw_1);
  if (ll_rtn == -1) {
    // A nil status gives the message an empty title.
    platform::MessageBox(strdw_1.ii_return ? std::to_string(*strdw_1.ii_return) : std::string(), strdw_1.is_return);
    return ll_rtn;
  }
  if (mode == kValues) {
    *as_value = std::move(strdw_1.is_returns);
  } else if (mode == kBlob && (!strdw_1.ib_returns.empty() || !strdw_1.ib_return.empty())) {
    if (strdw_1.istr_config.plain_mode())
      *abl_syn = std::move(strdw_1.ib_return);
    else
      *abl_syn = c.of_parts_uncompress(strdw_1.ib_returns, strdw_1.ii_returns);
  }
  return ll_rtn;
}

std::optional<std::int32_t> proc_into(n_quillclient& c, const std::optional<std::string>& as_procsql,
                                      datawindow::DataWindow& ads_result) {
  std::optional<platform::blob> lb_temp = platform::blob{};
  const std::optional<std::int32_t> ll_return = run_proc(c, as_procsql, kBlob, nullptr, &lb_temp);
  if (lb_temp && !lb_temp->empty()) ads_result.SetFullState(*lb_temp);
  return ll_return;
}

}  // namespace

std::optional<std::int32_t> n_quillclient::of_excuteproc(const std::optional<std::string>& as_procsql) {
  return run_proc(*this, as_procsql, kStatus, nullptr, nullptr);
}

std::optional<std::int32_t> n_quillclient::of_excuteproc2(const std::optional<std::string>& as_procsql,
                                                          std::vector<std::string>& as_value) {
  return run_proc(*this, as_procsql, kValues, &as_value, nullptr);
}

std::optional<std::int32_t> n_quillclient::of_excuteproc3(const std::optional<std::string>& as_procsql,
                                                          std::optional<blob>& abl_syn) {
  return run_proc(*this, as_procsql, kBlob, nullptr, &abl_syn);
}

std::optional<std::int32_t> n_quillclient::of_excuteproc3(const std::optional<std::string>& as_procsql,
                                                          datawindow::DataStore& ads_result) {
  return proc_into(*this, as_procsql, ads_result);
}

std::optional<std::int32_t> n_quillclient::of_excuteproc3(const std::optional<std::string>& as_procsql,
                                                          datawindow::DataWindowControl& ads_result) {
  return proc_into(*this, as_procsql, ads_result);
}

}  // namespace client
