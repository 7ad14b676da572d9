// The SELECT lookup: the statement that reads a DataWindow's rows, converted
// from the painter's form by the data server.
#include <type_traits>

#include "client/f_finddatawindow.h"
#include "client/n_quillclient.h"
#include "platform/messagebox.h"
#include "platform/runtime_error.h"
#include "platform/text.h"

using wire::tns__str_dw;

namespace client {

template <class Target>
std::string n_quillclient::sqlselect_steps(Target& target) {
  constexpr bool is_child = std::is_same_v<Target, datawindow::DataWindowChild>;
  if constexpr (is_child) {
    if (!target.IsValid()) platform::throw_null_object("datawindowchild");
  }
  // A control or DataStore whose DataObject names no loadable object gives "";
  // a child has no DataObject of its own to check.
  if constexpr (!is_child) {
    if (!f_finddatawindow(target.DataObject())) return "";
  }
  std::string ls_oldsql = target.GetSQLSelect();
  // A blank statement falls back to the table procedure (not for a child).
  if constexpr (!is_child) {
    if (platform::trim(ls_oldsql).empty()) ls_oldsql = target.TableProcedure();
  }
  // Only a statement in painter form ("PBSELECT(" in any case) goes to the
  // server; any other comes back as it is.
  if (platform::pos(platform::upper(ls_oldsql), "PBSELECT(") < 1) return ls_oldsql;
  tns__str_dw strdw_1;
  of_config_init(strdw_1);
  // Without a syntax the server cannot convert it: the painter text comes back.
  const std::string ls_syntax = target.Describe("datawindow.syntax");
  if (ls_syntax == " " || ls_syntax.empty()) return ls_oldsql;
  pack_syntax(strdw_1, ls_syntax);
  // A transport or SOAP failure raises here; the target is only read.
  const std::optional<std::int32_t> ll_return = my_soap.of_getsqlselect(strdw_1);
  // 0 or more: the server's plain SQL; -1: its message, and the painter text;
  // any other result: the painter text.
  if (ll_return && *ll_return >= 0) ls_oldsql = strdw_1.is_sql;
  if (ll_return && *ll_return == -1) platform::MessageBox("", strdw_1.is_return);
  return ls_oldsql;
}

std::string n_quillclient::of_getsqlselect(datawindow::DataWindowControl& as_dwname) {
  return sqlselect_steps(as_dwname);
}

std::string n_quillclient::of_getsqlselect(datawindow::DataStore& as_dwname) { return sqlselect_steps(as_dwname); }

std::string n_quillclient::of_getsqlselect(datawindow::DataWindowChild& as_dwname) {
  return sqlselect_steps(as_dwname);
}

}  // namespace client
