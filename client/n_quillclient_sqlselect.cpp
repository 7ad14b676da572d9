// The SELECT lookup: the statement that reads a DataWindow's rows, converted
// from the painter's form by the data server.
#include <type_traits>

#include "client/f_finddatawindow.h"
#include "client/n_quillclient.h"
#include "platform/messagebox.h"
#include "platform/runtime_error.h"
#include "platform/text.h"

template <class Target>
std::string n_quillclient::sqlselect_steps(Target& target) {
  constexpr bool is_child = std::is_same_v<Target, datawindow::DataWindowChild>;
  if constexpr (is_child) {
    if (!target.IsValid()) platform::throw_null_object("datawindowchild");
  }
  // 1. DataObject check (not for a child).
  if constexpr (!is_child) {
    if (!f_finddatawindow(target.DataObject())) return "";
  }
  // 2.
  std::string ls_oldsql = target.GetSQLSelect();
  // 3. Procedure fallback (not for a child).
  if constexpr (!is_child) {
    if (platform::trim(ls_oldsql).empty()) ls_oldsql = target.TableProcedure();
  }
  // 4. Only a statement in painter form goes to the server.
  if (platform::pos(platform::upper(ls_oldsql), "PBSELECT(") < 1) return ls_oldsql;
  // 5.
  tns__str_dw strdw_1;
  of_config_init(strdw_1);
  // 6, 7.
  const std::string ls_syntax = target.Describe("datawindow.syntax");
  if (ls_syntax == " " || ls_syntax.empty()) return ls_oldsql;
  // 8.
  pack_syntax(strdw_1, ls_syntax);
  // 9. A failure raises and ends the operation here.
  const std::optional<std::int32_t> ll_return = my_soap.of_getsqlselect(strdw_1);
  // 10, 11.
  if (ll_return && *ll_return >= 0) ls_oldsql = strdw_1.is_sql;
  if (ll_return && *ll_return == -1) platform::MessageBox("", strdw_1.is_return);
  // 12.
  return ls_oldsql;
}

std::string n_quillclient::of_getsqlselect(datawindow::DataWindowControl& as_dwname) {
  return sqlselect_steps(as_dwname);
}

std::string n_quillclient::of_getsqlselect(datawindow::DataStore& as_dwname) { return sqlselect_steps(as_dwname); }

std::string n_quillclient::of_getsqlselect(datawindow::DataWindowChild& as_dwname) {
  return sqlselect_steps(as_dwname);
}
