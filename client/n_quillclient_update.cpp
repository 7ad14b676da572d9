// Saving one DataWindow or DataStore (of_update) and up to five in one
// request (of_updatendw).
#include <array>
#include <string>

#include "client/n_quillclient.h"
#include "datawindow/saved.h"
#include "platform/array.h"
#include "platform/messagebox.h"
#include "platform/runtime_error.h"
#include "platform/text.h"

using wire::tns__str_dw;

namespace client {

namespace {

constexpr const char* kChangesFailed = "客户端取数据窗口变更封装到blob时出错。";
constexpr std::size_t kMaxMembers = 5;

// What the member steps of one DataWindow came to.
enum class Packed { failed, no_changes, changes };

// The member steps: syntax check, AcceptText, the syntax and the change blob
// into the request. `slot` is 0 for the single save (is_syntax / ib_syntax,
// ib_return / ii_returns + ib_returns) and 1..5 for a multi-save slot.
Packed pack_member(n_quillclient& c, datawindow::DataWindow& m, tns__str_dw& strdw_1, std::size_t slot) {
  const std::string ls_syntax = m.Describe("datawindow.syntax");
  if (ls_syntax == " " || ls_syntax.empty()) return Packed::failed;
  m.AcceptText();
  const bool plain = strdw_1.istr_config.plain_mode();
  auto compress_syntax = [&](platform::blob& into) {
    std::optional<platform::blob> packed;
    c.in_zlib.of_compress(ls_syntax, packed);
    into = packed ? std::move(*packed) : platform::blob{};
  };
  const auto length = static_cast<std::int32_t>(platform::len(ls_syntax));
  if (slot == 0) {
    if (plain) {
      strdw_1.is_syntax = ls_syntax;
    } else {
      strdw_1.il_syntaxlen = length;
      compress_syntax(strdw_1.ib_syntax);
    }
  } else if (plain) {
    platform::set_item(strdw_1.is_syntaxs, slot, ls_syntax);
  } else {
    platform::set_item(strdw_1.il_syntaxlens, slot, length);
    if (strdw_1.ib_syntaxs.size() < slot) strdw_1.ib_syntaxs.resize(slot);
    compress_syntax(strdw_1.ib_syntaxs[slot - 1]);
  }
  platform::blob lb_temp;
  const long ll_returnrow = m.GetChanges(lb_temp);
  if (ll_returnrow == -1) {
    platform::MessageBox("", kChangesFailed);
    return Packed::failed;
  }
  // A member without changes still takes its slot, with an empty change blob.
  if (slot == 0 && ll_returnrow == 0) return Packed::no_changes;
  if (slot == 0) {
    if (plain)
      strdw_1.ib_return = std::move(lb_temp);
    else
      c.of_parts_compress(lb_temp, strdw_1.ii_returns, strdw_1.ib_returns);
  } else if (plain) {
    platform::set_item(strdw_1.ib_returns, slot, std::move(lb_temp));
  } else {
    const std::array<std::vector<std::int32_t>*, kMaxMembers> sizes = {
        &strdw_1.ii_returns, &strdw_1.ii_returns1, &strdw_1.ii_returns2, &strdw_1.ii_returns3, &strdw_1.ii_returns4};
    const std::array<std::vector<platform::blob>*, kMaxMembers> pieces = {
        &strdw_1.ib_returns, &strdw_1.ib_returns1, &strdw_1.ib_returns2, &strdw_1.ib_returns3, &strdw_1.ib_returns4};
    c.of_parts_compress(lb_temp, *sizes[slot - 1], *pieces[slot - 1]);
  }
  return ll_returnrow == 0 ? Packed::no_changes : Packed::changes;
}

// After a successful save: the values the database filled into the rows it
// inserted (item `slot` of the answer's ib_saveds), stored as saved values.
// A server that sends none, or a blob that does not fit, leaves the rows as
// ResetUpdate left them.
void store_saved(datawindow::DataWindow& dw, const tns__str_dw& answer, std::size_t slot) {
  if (slot >= answer.ib_saveds.size() || answer.ib_saveds[slot].empty() || !dw.object()) return;
  std::vector<datawindow::SavedRow> rows;
  if (!datawindow::decode_saved(answer.ib_saveds[slot], *dw.object(), &rows).ok()) return;
  auto* control = dynamic_cast<datawindow::DataWindowControl*>(&dw);
  const bool redraw = control && control->Redraw();
  if (redraw) control->SetRedraw(false);
  for (const auto& r : rows)
    for (const auto& c : r.cells) dw.SetItemSaved(r.row, static_cast<int>(c.column) + 1, c.value, r.buffer);
  if (redraw) control->SetRedraw(true);
}

std::optional<std::int32_t> update_one(n_quillclient& c, datawindow::DataWindow& as_dwname, std::string& as_errortext) {
  tns__str_dw strdw_1;
  c.of_config_init(strdw_1);
  switch (pack_member(c, as_dwname, strdw_1, 0)) {
    case Packed::failed: return -1;
    case Packed::no_changes: return 1;
    case Packed::changes: break;
  }
  c.my_soap.of_update(strdw_1);
  if (strdw_1.ii_return == 1) {
    as_dwname.ResetUpdate();
    store_saved(as_dwname, strdw_1, 0);
  } else
    as_errortext = strdw_1.is_return + strdw_1.is_sqlca_err;
  return strdw_1.ii_return;
}

std::optional<std::int32_t> update_members(n_quillclient& c, const std::vector<datawindow::DataWindow*>& members,
                                           std::string& as_errors) {
  if (members.empty() || members.size() > kMaxMembers) return -1;
  tns__str_dw strdw_1;
  c.of_config_init(strdw_1);
  bool any = false;
  for (std::size_t k = 1; k <= members.size(); ++k) {
    // A member that refers to nothing raises the runtime's error, as a call
    // through a null reference does; the members before it have been packed.
    if (!members[k - 1]) platform::throw_null_object("member " + std::to_string(k) + " of the multi-save");
    const Packed p = pack_member(c, *members[k - 1], strdw_1, k);
    if (p == Packed::failed) return -1;
    any = any || p == Packed::changes;
  }
  if (!any) return 1;
  c.my_soap.of_updatendw(strdw_1);
  if (strdw_1.ii_return == 1) {
    for (datawindow::DataWindow* m : members) m->ResetUpdate();
    for (std::size_t k = 0; k < members.size(); ++k) store_saved(*members[k], strdw_1, k);
  } else {
    as_errors = strdw_1.is_return + strdw_1.is_sqlca_err;
  }
  return strdw_1.ii_return;
}

}  // namespace

std::optional<std::int32_t> n_quillclient::update(datawindow::DataWindowControl& as_dwname, std::string& as_errortext) {
  return update_one(*this, as_dwname, as_errortext);
}

std::optional<std::int32_t> n_quillclient::update(datawindow::DataStore& as_dwname, std::string& as_errortext) {
  return update_one(*this, as_dwname, as_errortext);
}

std::optional<std::int32_t> n_quillclient::update(datawindow::DataWindowControl& as_dwname) {
  std::string ls_error;
  return update(as_dwname, ls_error);
}

std::optional<std::int32_t> n_quillclient::update(datawindow::DataStore& as_dwname) {
  std::string ls_error;
  return update(as_dwname, ls_error);
}

std::optional<std::int32_t> n_quillclient::updaten2(const std::vector<datawindow::DataWindowControl*>& as_dwname,
                                                    const std::vector<datawindow::DataStore*>& ads_dsname,
                                                    std::string& as_errors) {
  std::vector<datawindow::DataWindow*> members(as_dwname.begin(), as_dwname.end());
  members.insert(members.end(), ads_dsname.begin(), ads_dsname.end());
  return update_members(*this, members, as_errors);
}

std::optional<std::int32_t> n_quillclient::updaten(const std::vector<datawindow::DataWindowControl*>& as_dwname,
                                                   std::string& as_errors) {
  return update_members(*this, {as_dwname.begin(), as_dwname.end()}, as_errors);
}

std::optional<std::int32_t> n_quillclient::updaten(const std::vector<datawindow::DataStore*>& as_dwname,
                                                   std::string& as_errors) {
  return update_members(*this, {as_dwname.begin(), as_dwname.end()}, as_errors);
}

std::optional<std::int32_t> n_quillclient::updaten2(const std::vector<datawindow::DataWindowControl*>& as_dwname,
                                                    const std::vector<datawindow::DataStore*>& ads_dsname) {
  std::string ls_errors;
  return updaten2(as_dwname, ads_dsname, ls_errors);
}

std::optional<std::int32_t> n_quillclient::updaten(const std::vector<datawindow::DataWindowControl*>& as_dwname) {
  std::string ls_error;
  return updaten(as_dwname, ls_error);
}

std::optional<std::int32_t> n_quillclient::updaten(const std::vector<datawindow::DataStore*>& as_dwname) {
  std::string ls_error;
  return updaten(as_dwname, ls_error);
}

}  // namespace client
