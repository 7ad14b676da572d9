// of_excuteproc: a stored procedure's call, its output values or its result
// set.
//
// The call text has the one form of proc_call.h; its arguments are bound
// parameters. Mode 1 runs the call; mode 2 answers the first row that the
// procedure gives back (its output values) as strings in is_returns, a null
// as ""; mode 3 answers all of its rows as a full state with a generated
// grid syntax. The call runs on its own, outside any transaction that the
// server opens, so a procedure may end transactions of its own.
#include "answer.h"
#include "datawindow/fullstate.h"
#include "datawindow/syntax.h"
#include "dw_values.h"
#include "platform/text.h"
#include "server/proc_call.h"
#include "server/service.h"

using wire::tns__str_dw;

namespace server {
namespace {

std::int32_t proc_fail(tns__str_dw& rec, const Status& s) { return fail(rec, s.with_prefix("of_excuteproc: ")); }

}  // namespace

std::int32_t DataService::of_excuteproc(RequestContext& ctx, tns__str_dw& rec) {
  rec.is_returns.clear();
  clear_answer_payload(rec);
  const std::int32_t mode = rec.ii_return.value_or(0);
  rec.ii_return = 0;
  std::shared_ptr<Session> session;
  Status s = connect(ctx, rec, session);
  if (!s) return proc_fail(rec, s);
  std::unique_ptr<Statement> st;
  if (!session->has_procedures()) return proc_fail(rec, session->prepare_call(rec.is_sql, 0, st));
  if (mode < 1 || mode > 3) {
    return proc_fail(rec, Status::invalid("the mode in ii_return must be 1, 2 or 3, not " + std::to_string(mode)));
  }
  ProcedureCall call;
  s = parse_procedure_call(rec.is_sql, call);
  if (!s) return proc_fail(rec, s);
  s = session->prepare_call(call.name, static_cast<int>(call.arguments.size()), st);
  if (!s) return proc_fail(rec, s);
  for (std::size_t i = 0; s && i < call.arguments.size(); ++i) s = st->bind(static_cast<int>(i + 1), call.arguments[i]);
  if (!s) return proc_fail(rec, s);
  bool has_row = false;
  s = st->step(has_row);
  if (!s) return proc_fail(rec, s);
  std::vector<std::string> outputs;
  if (mode == 2 && has_row) {
    if (Status big = check_answer_size(ctx, st->row_bytes()); !big) return proc_fail(rec, big);
    for (int i = 0; i < st->column_count(); ++i) outputs.emplace_back(st->as_text(i));
  }
  if (mode == 3) {
    std::vector<ColumnInfo> info = st->columns();
    std::vector<datawindow::ResultColumn> columns;
    for (std::size_t i = 0; i < info.size(); ++i) {
      SqlValue::Kind sample = has_row ? st->kind(static_cast<int>(i)) : SqlValue::Kind::null;
      columns.push_back({info[i].name, column_type_from_decl(info[i].decl_type, sample)});
    }
    if (columns.empty()) return proc_fail(rec, Status::invalid(call.name + " gives back no values for mode 3"));
    datawindow::DataWindowObject object = datawindow::generate_object(columns, "style(type=grid)", "");
    datawindow::FullStateWriter writer(object);
    std::vector<datawindow::Value> values(columns.size());
    while (s && has_row) {
      if (static_cast<std::size_t>(writer.rows()) >= settings_.limits.max_rows) {
        return proc_fail(
            rec, Status::invalid("the result has more than " + std::to_string(settings_.limits.max_rows) + " rows"));
      }
      if (Status big = check_answer_size(ctx, writer.bytes() + st->row_bytes()); !big) return proc_fail(rec, big);
      for (std::size_t i = 0; i < columns.size(); ++i) {
        read_value_into(*st, static_cast<int>(i), object.table.columns[i].type, values[i]);
      }
      platform::Status a = writer.AppendRow(values);
      if (!a.ok())
        return proc_fail(rec, Status::invalid("row " + std::to_string(writer.rows() + 1) + ": " + a.to_string()));
      if (Status big = check_answer_size(ctx, writer.bytes()); !big) return proc_fail(rec, big);
      s = st->step(has_row);
    }
    if (!s) return proc_fail(rec, s);
    write_payload(rec, writer.Finish());
  } else {
    while (s && has_row) s = st->step(has_row);
    if (!s) return proc_fail(rec, s);
  }
  rec.is_returns = std::move(outputs);
  return succeed(rec);
}

}  // namespace server
