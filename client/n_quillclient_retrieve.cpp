// Retrieval into DataWindow controls, DataStores and drop-down children.
//
// The twelve retrieve forms share one body: the target (control, DataStore or
// child) and the form (with error text, plain, typed arguments) decide which
// checks run, where the syntax check stands and what is reported. Nothing
// catches a failing server call: it raises out of retrieve() and the target's
// statement is left as the SELECT lookup left it.
#include <memory>
#include <type_traits>
#include <utility>

#include "client/f_finddatawindow.h"
#include "client/n_quillclient.h"
#include "platform/messagebox.h"
#include "platform/runtime_error.h"
#include "platform/text.h"

using wire::tns__str_dw;
using wire::tns__str_retrieve;

namespace client {

namespace {

using datawindow::DataStore;
using datawindow::DataWindowChild;
using datawindow::DataWindowControl;

constexpr const char* kEmptySyntax = "客户端数据窗口语法为空.";

bool empty_syntax(const std::string& s) { return s == " " || s.empty(); }

bool non_negative(const std::optional<std::int32_t>& r) { return r && *r >= 0; }

}  // namespace

void n_quillclient::pack_syntax(tns__str_dw& strdw_1, const std::string& ls_syntax) {
  if (!strdw_1.istr_config.plain_mode()) {
    strdw_1.il_syntaxlen = static_cast<std::int32_t>(platform::len(ls_syntax));
    std::optional<blob> packed;
    in_zlib.of_compress(ls_syntax, packed);
    strdw_1.ib_syntax = packed ? std::move(*packed) : blob{};
  } else {
    strdw_1.is_syntax = ls_syntax;
  }
}

std::optional<n_quillclient::blob> n_quillclient::answer_payload(tns__str_dw& strdw_1) {
  if (!strdw_1.istr_config.plain_mode()) {
    std::optional<blob> joined = of_parts_uncompress(strdw_1.ib_returns, strdw_1.ii_returns);
    std::vector<blob>().swap(strdw_1.ib_returns);
    return joined;
  }
  return std::exchange(strdw_1.ib_return, blob{});
}

template <class Target>
std::optional<std::int32_t> n_quillclient::retrieve_steps(Target& target, RetrieveForm form, std::string* as_err_return,
                                                          const std::vector<tns__str_retrieve>* astr_retrieve) {
  constexpr bool is_child = std::is_same_v<Target, DataWindowChild>;
  if constexpr (is_child) {
    if (!target.IsValid()) platform::throw_null_object("datawindowchild");
  }
  // A control or DataStore whose DataObject names no loadable object gives 1
  // without a request; a child has no DataObject of its own to check.
  if constexpr (!is_child) {
    if (!f_finddatawindow(target.DataObject())) return 1;
  }
  tns__str_dw strdw_1;
  std::string ls_oldsql;
  std::string ls_syntax;
  bool lb_p = false;
  // The request starts from the chosen server settings.
  of_config_init(strdw_1);
  // The typed form checks the syntax first, before the SELECT lookup; the
  // other forms check it after the lookup.
  if (form == RetrieveForm::Typed) {
    ls_syntax = target.Describe("datawindow.syntax");
    if (empty_syntax(ls_syntax)) return -1;
  }
  // The statement through the SELECT lookup (a painter-form statement comes
  // back as the server's plain SQL when it converts it).
  ls_oldsql = of_getsqlselect(target);
  // A blank statement falls back to the table procedure (not for a child).
  if constexpr (!is_child) {
    if (platform::trim(ls_oldsql).empty()) {
      ls_oldsql = target.TableProcedure();
      lb_p = true;
    }
  }
  // An empty syntax gives -1 before the call; only the form with text says why.
  if (form != RetrieveForm::Typed) {
    ls_syntax = target.Describe("datawindow.syntax");
    if (empty_syntax(ls_syntax)) {
      if (form == RetrieveForm::WithText) *as_err_return = kEmptySyntax;
      return -1;
    }
  }
  // The syntax travels by the settings' notcompress; the typed form adds its arguments.
  pack_syntax(strdw_1, ls_syntax);
  if (form == RetrieveForm::Typed) strdw_1.istr_retrieve = *astr_retrieve;
  // A transport or SOAP failure raises here and ends the retrieve.
  const std::optional<std::int32_t> ll_return = my_soap.of_retrieve(strdw_1);
  // The payload is taken out of the answer when the result is 0 or more; the
  // form with text takes it whatever the result.
  std::optional<blob> lb_temp;
  if (form == RetrieveForm::WithText || non_negative(ll_return)) lb_temp = answer_payload(strdw_1);
  // The form with text hands back the answer's is_return whatever the result.
  if (form == RetrieveForm::WithText) *as_err_return = strdw_1.is_return;
  // A result of 0 or more loads the rows: a control with redraw off; a child
  // is reset and takes the primary rows of a DataStore that loaded them.
  if (non_negative(ll_return)) {
    // The joined state is handed over: the rows keep its memory.
    blob state = lb_temp ? std::move(*lb_temp) : blob{};
    lb_temp.reset();
    if constexpr (std::is_same_v<Target, DataWindowControl>) {
      target.SetRedraw(false);
      target.SetFullState(std::move(state));
      target.SetRedraw(true);
    } else if constexpr (std::is_same_v<Target, DataStore>) {
      target.SetFullState(std::move(state));
    } else {
      auto ldw = std::make_unique<DataStore>();
      ldw->SetFullState(std::move(state));
      target.Reset();
      ldw->RowsCopy(1, ldw->RowCount(), datawindow::Buffer::Primary, target, 1, datawindow::Buffer::Primary);
      ldw.reset();
    }
  }
  lb_temp.reset();  // a payload that was not loaded is handed back too
  // The typed form reports a negative status before the statement goes back,
  // the plain form a result of -1 after it.
  if (form == RetrieveForm::Typed && strdw_1.ii_return && *strdw_1.ii_return < 0)
    platform::MessageBox("错误", strdw_1.is_return);
  // The statement (or procedure) read above is put back with Modify, between
  // two double quotes and not escaped, whatever the result.
  const char* path = lb_p ? "DataWindow.Table.Procedure=" : "DataWindow.Table.Select=";
  target.Modify(std::string(path) + "\"" + ls_oldsql + "\"");
  if (form == RetrieveForm::Plain && ll_return && *ll_return == -1) platform::MessageBox("", strdw_1.is_return);
  // The result is the server's, null included.
  return ll_return;
}

// ---- DataWindow control ----

std::optional<std::int32_t> n_quillclient::retrieve(DataWindowControl& as_dwname, std::string& as_err_return) {
  return retrieve_steps(as_dwname, RetrieveForm::WithText, &as_err_return, nullptr);
}

std::optional<std::int32_t> n_quillclient::retrieve(DataWindowControl& as_dwname) {
  return retrieve_steps(as_dwname, RetrieveForm::Plain, nullptr, nullptr);
}

std::optional<std::int32_t> n_quillclient::retrieve(DataWindowControl& as_dwname,
                                                    const std::vector<tns__str_retrieve>& astr_retrieve) {
  return retrieve_steps(as_dwname, RetrieveForm::Typed, nullptr, &astr_retrieve);
}

std::optional<std::int32_t> n_quillclient::retrieve(DataWindowControl& adw, const std::vector<platform::any>& b) {
  if (!f_finddatawindow(adw.DataObject())) return 1;
  std::vector<tns__str_retrieve> str_retrieve;
  of_retrieve_init(str_retrieve, platform::any::array(b));
  return retrieve(adw, str_retrieve);
}

// ---- DataStore ----

std::optional<std::int32_t> n_quillclient::retrieve(DataStore& adw, const std::vector<platform::any>& b) {
  if (!f_finddatawindow(adw.DataObject())) return 1;
  std::vector<tns__str_retrieve> str_retrieve;
  of_retrieve_init(str_retrieve, platform::any::array(b));
  return retrieve(adw, str_retrieve);
}

std::optional<std::int32_t> n_quillclient::retrieve(DataStore& as_dwname) {
  return retrieve_steps(as_dwname, RetrieveForm::Plain, nullptr, nullptr);
}

std::optional<std::int32_t> n_quillclient::retrieve(DataStore& as_dwname, std::string& as_err_return) {
  return retrieve_steps(as_dwname, RetrieveForm::WithText, &as_err_return, nullptr);
}

std::optional<std::int32_t> n_quillclient::retrieve(DataStore& as_dwname,
                                                    const std::vector<tns__str_retrieve>& astr_retrieve) {
  return retrieve_steps(as_dwname, RetrieveForm::Typed, nullptr, &astr_retrieve);
}

// ---- DataWindowChild ----

std::optional<std::int32_t> n_quillclient::retrieve(DataWindowChild& as_dwname, std::string& as_err_return) {
  return retrieve_steps(as_dwname, RetrieveForm::WithText, &as_err_return, nullptr);
}

std::optional<std::int32_t> n_quillclient::retrieve(DataWindowChild& as_dwname) {
  return retrieve_steps(as_dwname, RetrieveForm::Plain, nullptr, nullptr);
}

std::optional<std::int32_t> n_quillclient::retrieve(DataWindowChild& as_dwname,
                                                    const std::vector<tns__str_retrieve>& astr_retrieve) {
  return retrieve_steps(as_dwname, RetrieveForm::Typed, nullptr, &astr_retrieve);
}

std::optional<std::int32_t> n_quillclient::retrieve(DataWindowChild& adw, const std::vector<platform::any>& b) {
  std::vector<tns__str_retrieve> str_retrieve;
  of_retrieve_init(str_retrieve, platform::any::array(b));
  return retrieve(adw, str_retrieve);
}

}  // namespace client
