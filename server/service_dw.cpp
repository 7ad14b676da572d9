// The operations that read DataWindow syntaxes, write full states and apply
// change blobs.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <string_view>

#include "answer.h"
#include "datawindow/changes.h"
#include "datawindow/fullstate.h"
#include "datawindow/syntax.h"
#include "dw_values.h"
#include "painter/painter_sql.h"
#include "platform/datetime.h"
#include "platform/text.h"
#include "server/payload.h"
#include "server/save.h"
#include "server/service.h"
#include "server/sql_batch.h"

using wire::tns__str_dw;
using wire::tns__str_retrieve;

namespace server {
namespace {

// The parser reports a platform::Status and this service a Status of its own, so a parse failure
// is turned into an invalid-request status that keeps the parser's text. Text made of white space
// alone counts as empty.
Status parse_object(const std::string& syntax, datawindow::DataWindowObject& object) {
  if (platform::trim(syntax).empty()) return Status::invalid("the DataWindow syntax is empty");
  platform::Status s = datawindow::parse_syntax(syntax, &object);
  if (!s.ok()) return Status::invalid("the DataWindow syntax cannot be read: " + s.to_string());
  return Status::success();
}

// The plain SQL of the object's retrieve statement.
Status select_of(const datawindow::DataWindowObject& object, std::string& sql) {
  // The retrieve text comes in two forms. One in painter form is translated to SQL first, any
  // other is handed on unchanged. The procedure is looked at just when the retrieve text is blank,
  // to give a more exact error. On failure sql is left as it was.
  const auto& t = object.table;
  std::string statement = t.retrieve.value_or("");
  if (platform::trim(statement).empty()) {
    if (t.procedure && !platform::trim(*t.procedure).empty()) {
      return Status::invalid("the DataWindow reads a stored procedure, which SQLite does not have");
    }
    return Status::invalid("the DataWindow has no retrieve statement");
  }
  if (!painter::is_painter_form(statement)) {
    sql = std::move(statement);
    return Status::success();
  }
  painter::PainterResult r = painter::painter_to_sql(statement);
  if (!r.status.ok()) return r.status;
  sql = std::move(r.sql);
  return Status::success();
}

// Whole numbers below 9.0e15 lie under 2^53, where a double still holds each integer exactly, so
// the later cast to int64 loses nothing. 5.0 passes and is bound as integer 5; 2.5, NaN and
// infinities do not pass.
bool integral(double d) { return std::isfinite(d) && std::fabs(d) < 9.0e15 && d == std::trunc(d); }

// The database value of one typed retrieval argument.
SqlValue argument_value(const tns__str_retrieve& a) {
  // The type name picks which field of the request is read, and a missing field binds NULL instead
  // of failing the request. The name is trimmed and lowercased first, so " DateTime" works too.
  std::string type = platform::lower(platform::trim(a.as_type));
  auto datetime_text = [](const platform::DateTime& dt) {
    std::string t = platform::to_iso8601(dt);
    // SQLite's own datetime() writes a space between date and time, and text compares byte by
    // byte, so the ISO "T" is replaced: 2024-03-05T14:30:00 becomes 2024-03-05 14:30:00.
    for (char& c : t)
      if (c == 'T') c = ' ';
    return t;
  };
  if (type == "string") return a.as_string ? SqlValue::text(*a.as_string) : SqlValue::null();
  if (type == "datetime") return a.adt_datetime ? SqlValue::text(datetime_text(*a.adt_datetime)) : SqlValue::null();
  if (type == "date") return a.ad_date ? SqlValue::text(platform::to_iso8601(a.ad_date->date)) : SqlValue::null();
  // Every other type travels as a number in adb_num, as the client sends it:
  // a character as its code, a time as seconds since midnight.
  if (!a.adb_num) return SqlValue::null();
  double d = *a.adb_num;
  if (type == "char") {
    // The range is tested in negated form so that NaN, for which each comparison is false, also
    // gives NULL and never reaches the cast. 65 becomes "A".
    if (!(d >= 1 && d <= 0xFFFF)) return SqlValue::null();
    return SqlValue::text(platform::to_utf8(std::u16string(1, static_cast<char16_t>(d))));
  }
  if (type == "time") {
    if (!(d >= 0 && d < 86400)) return SqlValue::null();
    // Working in whole microseconds avoids fractions drifting between the parts. 3661.5 gives
    // 3661500000, which splits into 1 hour, 1 minute, 1 second and 500000 microseconds.
    const auto micros = static_cast<std::int64_t>(std::llround(d * 1e6));
    const platform::Time t{static_cast<int>(micros / 3600000000), static_cast<int>(micros / 60000000 % 60),
                           static_cast<int>(micros / 1000000 % 60), static_cast<int>(micros % 1000000)};
    // Rounding can lift a value just under 86400, such as 86399.9999999, to hour 24, so the split
    // time is checked again before it is used.
    return platform::is_valid(t) ? SqlValue::text(platform::to_iso8601(t)) : SqlValue::null();
  }
  if (integral(d)) return SqlValue::integer(static_cast<std::int64_t>(d));
  return SqlValue::real(d);
}

// Binds the request's typed arguments to the statement's parameters: ":name"
// by the object's argument of that name, others by position.
Status bind_arguments(Statement& st, const datawindow::DataWindowObject& object,
                      const std::vector<tns__str_retrieve>& args) {
  const auto& declared = object.table.arguments;
  // SQLite numbers parameters from 1 while args and declared count from 0. A named parameter goes
  // through the declared list, so the client must send its values in the order in which the
  // DataWindow declares its arguments.
  for (int p = 1; p <= st.parameter_count(); ++p) {
    std::string name = st.parameter_name(p);
    std::size_t index = static_cast<std::size_t>(p - 1);
    if (name.size() > 1 && (name[0] == ':' || name[0] == '@' || name[0] == '$')) {
      std::string bare = name.substr(1);
      std::size_t k = 0;
      while (k < declared.size() && !platform::iequals(declared[k].name, bare)) ++k;
      if (k == declared.size()) {
        return Status::invalid("the retrieve statement uses " + name + ", which is not a retrieval argument");
      }
      index = k;
    } else if (name.size() > 1 && name[0] == '?') {
      // A numbered parameter chooses its value by its number and not by where it stands: "?3"
      // reads args[2]. A parameter without a name keeps the index p - 1 set above.
      index = static_cast<std::size_t>(std::atoi(name.c_str() + 1) - 1);
    }
    // Fewer values than the statement needs is an error, named by the declared argument where
    // there is one and else by its position. Surplus values are ignored.
    if (index >= args.size()) {
      std::string what = index < declared.size() ? declared[index].name : std::to_string(index + 1);
      return Status::invalid("no value was sent for the retrieval argument " + what);
    }
    Status s = st.bind(p, argument_value(args[index]));
    if (!s) return s;
  }
  return Status::success();
}

// The column name of a dbname such as "SYS_LOG.ID".
std::string column_of(const datawindow::TableColumn& c) {
  // Everything up to the last dot is dropped, so "main.SYS_LOG.ID" also gives "ID". A column
  // without a dbname falls back to its name in the DataWindow.
  const std::string& d = c.dbname.empty() ? c.name : c.dbname;
  auto dot = d.rfind('.');
  return dot == std::string::npos ? d : d.substr(dot + 1);
}

SaveTarget target_of(const datawindow::DataWindowObject& object) {
  SaveTarget t;
  t.table = object.table.update_table;
  // Translates the DataWindow's update settings into the terms of the save code. The where mode
  // decides which columns find the old row again: the key alone, or the key together with
  // updatable or modified columns.
  switch (object.table.update_where) {
    case datawindow::UpdateWhere::Key: t.where = WhereMode::key; break;
    case datawindow::UpdateWhere::KeyAndUpdatable: t.where = WhereMode::key_and_updatable; break;
    case datawindow::UpdateWhere::KeyAndModified: t.where = WhereMode::key_and_modified; break;
  }
  // The columns keep the order of the DataWindow, and columns that are not updatable are passed
  // along with their flags instead of being left out.
  for (const auto& c : object.table.columns) t.columns.push_back({column_of(c), c.key, c.update, c.identity, c.type});
  return t;
}

// One DataWindow of a save: its object, its change blob and the blob's rows.
struct SaveSlot {
  datawindow::DataWindowObject object;
  platform::blob change_blob;
  datawindow::ChangeIndex changes;
  // Stays true until a change blob with at least one row has been read. save_slots skips such
  // slots, and opens no transaction when it finds no others.
  bool empty = true;
};

// Does all checking that needs no write, so that callers can prepare each slot before the first
// change reaches the database. The syntax is parsed even when there is no change blob, so a bad
// syntax is reported either way.
Status prepare_slot(const std::string& syntax, platform::blob&& change_blob, SaveSlot& slot) {
  Status s = parse_object(syntax, slot.object);
  if (!s) return s;
  if (change_blob.empty()) return Status::success();
  // The slot keeps the blob as well as its index because apply_changes is later given both.
  slot.change_blob = std::move(change_blob);
  platform::Status d = datawindow::index_changes(slot.change_blob, &slot.changes);
  if (!d.ok()) return Status::corrupt("the change blob cannot be read: " + d.to_string());
  // The index must fit the object's columns before its rows are used, since a blob made for
  // another DataWindow may be readable by itself.
  d = datawindow::check_changes_match(slot.changes, slot.object);
  if (!d.ok()) return Status::invalid("the change blob does not fit the DataWindow: " + d.to_string());
  slot.empty = slot.changes.rows.empty();
  if (slot.empty) return Status::success();
  bool needs_key = false;
  for (const auto& r : slot.changes.rows) {
    // Deleting or modifying has to find an existing row again, which takes a key. If no row does
    // either, as with inserts alone, check_target is told that no key is needed.
    needs_key = needs_key || r.buffer == datawindow::Buffer::Delete || r.status == datawindow::RowStatus::DataModified;
  }
  return check_target(target_of(slot.object), needs_key);
}

// Runs the slots in one transaction; on failure fills the answer and rolls back.
std::int32_t save_slots(Session& session, std::vector<SaveSlot>& slots, tns__str_dw& rec) {
  rec.is_sqlca_err.clear();
  rec.ii_sqlca_code = 0;
  // With no changed rows in any slot the save succeeds at once, without taking the write lock.
  bool any = false;
  for (const auto& s : slots) any = any || !s.empty;
  if (!any) {
    return succeed(rec);
  }
  Status s = session.begin_write();
  if (!s) {
    rec.is_sqlca_err = s.message();
    return fail(rec, "save failed: ", s.code());
  }
  std::vector<std::vector<datawindow::SavedRow>> saved(slots.size());
  for (std::size_t k = 0; k < slots.size(); ++k) {
    if (slots[k].empty) continue;
    std::string step;
    // Slots are applied in the order of the request, so a master DataWindow sent before its detail
    // is written first. step receives the name of the operation under way, for the error text.
    s = apply_changes(session, target_of(slots[k].object), slots[k].change_blob, slots[k].changes, step, &saved[k]);
    if (!s) {
      session.rollback();
      // With several slots the text says which one failed, counting from 1. is_sqlca_err gets the
      // bare database message without this wording.
      std::string where = slots.size() > 1 ? "DataWindow " + std::to_string(k + 1) + ", " : "";
      rec.is_sqlca_err = s.message();
      return fail(rec, "save failed (" + where + step + "), nothing was saved: ", s.code());
    }
  }
  s = session.commit();
  if (!s) {
    rec.is_sqlca_err = s.message();
    return fail(rec, "save failed at commit, nothing was saved: ", s.code());
  }
  // What the database filled into inserted rows, one item per slot.
  for (std::size_t k = 0; k < slots.size(); ++k) {
    if (saved[k].empty()) continue;
    // Sized to the number of slots so that item k belongs to slot k even when earlier slots have
    // nothing to report: if slot 2 of 3 alone has saved rows, its data is still the second item.
    // This runs after the commit, so values of an undone save are not reported.
    rec.ib_saveds.resize(slots.size());
    datawindow::encode_saved(slots[k].object, saved[k], rec.ib_saveds[k]);
  }
  return succeed(rec);
}

}  // namespace

// When this returns false, rec already holds the failure, and callers return -1 without calling
// fail again. The database is opened before the syntax is read. Each later step runs only if the
// one before it succeeded, so s keeps the first error.
bool DataService::open_select(RequestContext& ctx, tns__str_dw& rec, std::shared_ptr<Session>& session,
                              datawindow::DataWindowObject& object, std::string& sql) {
  if (!open_database(ctx, rec, session)) return false;
  std::string syntax;
  Status s = read_syntax(rec, syntax);
  if (s) s = parse_object(syntax, object);
  if (s) s = select_of(object, sql);
  if (!s) fail(rec, s);
  return s.ok();
}

// Runs no query: the SQL is taken from the syntax and translated if needed. The request still has
// to open the database first, because open_select does both.
std::int32_t DataService::of_getsqlselect(RequestContext& ctx, tns__str_dw& rec) {
  std::shared_ptr<Session> session;
  datawindow::DataWindowObject object;
  std::string sql;
  if (!open_select(ctx, rec, session, object, sql)) return -1;
  rec.is_sql = std::move(sql);
  return succeed(rec);
}

// Steps the statement to its end and appends each row to the writer. The caller must have checked
// that the statement has exactly as many columns as the object, because columns is indexed by
// result position. deflater may be null, as for child DataWindows.
Status DataService::read_rows(RequestContext& ctx, Statement& st, const datawindow::DataWindowObject& object,
                              datawindow::FullStateWriter& writer, PieceDeflater* deflater) {
  const auto& columns = object.table.columns;
  const int n = st.column_count();
  // Answers up to this size pass check_answer_size() as they are.
  std::size_t room_to = answer_room(ctx);
  bool has_row = false;
  while (true) {
    Status s = st.step(has_row);
    if (!s) return s.with_prefix("the retrieve failed: ");
    if (!has_row) return Status::success();
    // Tested after a row has arrived and before it is stored, so a result of exactly max_rows rows
    // passes and one more row fails.
    if (static_cast<std::size_t>(writer.rows()) >= settings_.limits.max_rows) {
      return Status::invalid("the retrieve gives more than " + std::to_string(settings_.limits.max_rows) + " rows");
    }
    // The row is sized before it is copied: each cell within the room the
    // answer has, and the whole row checked when one does not fit.
    const std::size_t start = writer.bytes();
    // The room left for this row, less one byte. With room_to at 1000 and 400 bytes written it is
    // 599; when the writer is already at the limit it is 0 instead of wrapping around to a huge
    // unsigned number.
    std::size_t room = room_to > start + 1 ? room_to - start - 1 : 0;
    writer.BeginRow();
    for (int i = 0; i < n;) {
      // A false return means the cell did not fit, and i stays where it is so that the same cell
      // is tried again after the check below.
      if (append_cell(st, i, columns[static_cast<std::size_t>(i)].type, writer, room)) {
        ++i;
        continue;
      }
      if (Status big = check_answer_size(ctx, start + st.row_bytes()); !big) {
        return big.with_prefix("the retrieve failed: ");
      }
      room_to = answer_room(ctx);
      // The whole row has now passed the size check, so its remaining cells are no longer held to
      // the room computed earlier. Without this the same cell would be refused again and the loop
      // would not end.
      room = std::numeric_limits<std::size_t>::max();
    }
    platform::Status a = writer.EndRow();
    if (!a.ok()) {
      return Status::invalid("row " + std::to_string(writer.rows() + 1) +
                             " does not fit the DataWindow: " + a.to_string());
    }
    // The check above used the size of the row as the database gives it. The encoded row can be
    // larger, so the bytes really written are measured as well.
    if (writer.bytes() > room_to) {
      if (Status big = check_answer_size(ctx, writer.bytes()); !big) return big.with_prefix("the retrieve failed: ");
      room_to = answer_room(ctx);
    }
    // Whole pieces of the answer are compressed while the next rows are read.
    if (deflater) deflater->add(writer.data(), writer.final_from(), writer.bytes());
  }
}

void DataService::fill_children(RequestContext& ctx, Session& session, const datawindow::DataWindowObject& object,
                                datawindow::FullStateWriter& writer) {
  // An object used by several columns is retrieved once and its state attached to each of them. A
  // failed child is kept as an empty blob, so it is not tried again for the next column.
  std::map<std::string, platform::blob> done;  // by lowercased object name
  for (std::size_t i = 0; i < object.table.columns.size(); ++i) {
    const datawindow::Section* control = object.column_control(static_cast<int>(i));
    if (!control) continue;
    const auto style = control->attributes.get("edit.style");
    const auto name = control->attributes.get("dddw.name");
    // A column counts as a drop-down when it names a child and its edit style is either absent or
    // "dddw". Another style wins over a leftover dddw.name.
    if (!name || name->empty() || (style && !platform::iequals(*style, "dddw"))) continue;
    const std::string key = platform::lower(*name);
    auto it = done.find(key);
    if (it == done.end()) {
      platform::blob state;
      auto child = objects_.find(*name);
      std::string sql;
      std::unique_ptr<Statement> st;
      // Each child in a read-only transaction of its own: one that fails
      // leaves the others readable.
      if (child && child->table.arguments.empty() && select_of(*child, sql) && session.begin_read() &&
          session.prepare_one(sql, st) && st->readonly() && st->parameter_count() == 0 &&
          static_cast<std::size_t>(st->column_count()) == child->table.columns.size()) {
        datawindow::FullStateWriter child_writer(*child, *name);
        if (read_rows(ctx, *st, *child, child_writer)) state = child_writer.Finish();
      }
      it = done.emplace(key, std::move(state)).first;
    }
    // A child that could not be read or added is left out, and the retrieve itself still succeeds.
    if (!it->second.empty()) (void)writer.AddChild(object.table.columns[i].name, it->second);
  }
}

std::int32_t DataService::of_retrieve(RequestContext& ctx, tns__str_dw& rec) {
  clear_answer_payload(rec);
  std::shared_ptr<Session> session;
  datawindow::DataWindowObject object;
  std::string sql;
  if (!open_select(ctx, rec, session, object, sql)) return -1;
  std::unique_ptr<Statement> st;
  Status s = session->prepare_one(sql, st);
  if (!s) return fail(rec, s.with_prefix("the retrieve statement cannot run: "));
  if (!st->readonly() || st->column_count() == 0) return fail(rec, "the retrieve statement must be a SELECT");
  const auto& columns = object.table.columns;
  // Result columns are matched to DataWindow columns by position, not by name, so a differing
  // count is refused before any row is read.
  if (static_cast<std::size_t>(st->column_count()) != columns.size()) {
    return fail(rec, "the retrieve statement gives " + std::to_string(st->column_count()) +
                         " columns but the DataWindow has " + std::to_string(columns.size()));
  }
  s = bind_arguments(*st, object, rec.istr_retrieve);
  if (!s) return fail(rec, s);
  s = session->begin_read();
  if (!s) return fail(rec, s.with_prefix("the retrieve failed: "));
  // The buffer of the answer is reserved from the size of this worker's last
  // retrieve, which saves growing it step by step for the large ones.
  std::size_t& last_rows = ctx.worker.last_rows;
  datawindow::FullStateWriter writer(object, {}, std::min<std::size_t>(last_rows, 1'000'000), take_answer_buffer());
  const bool pieces = !rec.istr_config.plain_mode();
  // Declared after the writer and therefore destroyed before it, while the bytes that its
  // compression jobs read still exist.
  PieceDeflater deflater(settings_.limits.compression_level, kAnswerPieceBytes);
  // The pieces being compressed read the writer's bytes: they end before
  // those bytes move.
  if (pieces) writer.OnMove([&deflater] { deflater.wait(); });
  s = read_rows(ctx, *st, object, writer, pieces ? &deflater : nullptr);
  if (!s) {
    // Compression may still be reading the buffer, so it must end before the buffer is taken from
    // the writer and given back for reuse.
    deflater.wait();
    give_back_answer_buffer(writer.Finish());
    return fail(rec, s);
  }
  // Taken before the children are added. This count is the return value and covers the main
  // DataWindow's rows, not those of its children.
  long rows = writer.rows();
  last_rows = static_cast<std::size_t>(rows);
  fill_children(ctx, *session, object, writer);
  platform::blob state = writer.Finish();
  if (pieces) {
    rec.ib_return.clear();
    // Compresses what the row loop had not handed over yet, including the children, and fills the
    // pieces with their sizes. Only then can the buffer go back; in plain mode it leaves with the
    // answer instead.
    deflater.finish(state.data(), state.size(), rec.ib_returns, rec.ii_returns);
    give_back_answer_buffer(std::move(state));
  } else {
    write_payload(rec, std::move(state));
  }
  return succeed(rec, static_cast<std::int32_t>(rows));
}

std::int32_t DataService::of_getsyntaxfromsql(RequestContext& ctx, tns__str_dw& rec) {
  clear_answer_payload(rec);
  // In this call is_syntax carries the presentation style for the generated DataWindow, not a
  // DataWindow syntax.
  std::string style = rec.is_syntax;
  std::shared_ptr<Session> session;
  if (!open_database(ctx, rec, session)) return -1;
  if (platform::trim(rec.is_sql).empty()) return fail(rec, "the SELECT statement is empty");
  std::unique_ptr<Statement> st;
  Status s = session->prepare_one(rec.is_sql, st);
  if (!s) return fail(rec, s.with_prefix("the SELECT statement cannot run: "));
  if (!st->readonly() || st->column_count() == 0) return fail(rec, "the statement must be a SELECT");
  s = session->begin_read();
  if (!s) return fail(rec, s.with_prefix("the SELECT statement failed: "));
  std::vector<ColumnInfo> info = st->columns();
  bool need_sample = false;
  // SQLite reports a declared type for plain table columns but none for expressions such as
  // count(*). For those the kind of value in the first row decides, so the query is stepped only
  // if such a column exists.
  for (const auto& c : info) need_sample = need_sample || c.decl_type.empty();
  bool has_row = false;
  if (need_sample) {
    s = st->step(has_row);
    if (!s) return fail(rec, s.with_prefix("the SELECT statement failed: "));
  }
  std::vector<datawindow::ResultColumn> columns;
  for (std::size_t i = 0; i < info.size(); ++i) {
    // Values can be read only while the statement stands on a row. If none was fetched, or the
    // result is empty, the sample is null and the declared type is all there is to go by.
    SqlValue::Kind sample = has_row ? st->kind(static_cast<int>(i)) : SqlValue::Kind::null;
    columns.push_back({info[i].name, column_type_from_decl(info[i].decl_type, sample)});
  }
  std::string syntax = datawindow::generate_syntax(columns, style, rec.is_sql);
  write_payload(rec, platform::to_utf16le(syntax));
  return succeed(rec);
}

// A save of one DataWindow is the one-slot case of save_slots. Syntax, blob and target are all
// checked before the write transaction begins.
std::int32_t DataService::of_update(RequestContext& ctx, tns__str_dw& rec) {
  std::shared_ptr<Session> session;
  if (!open_database(ctx, rec, session)) return -1;
  std::string syntax;
  Status s = read_syntax(rec, syntax);
  platform::blob change_blob;
  if (s) s = read_payload(rec, change_blob);
  if (!s) return fail(rec, s);
  std::vector<SaveSlot> slots(1);
  s = prepare_slot(syntax, std::move(change_blob), slots[0]);
  if (!s) return fail(rec, s);
  return save_slots(*session, slots, rec);
}

std::int32_t DataService::of_updatendw(RequestContext& ctx, tns__str_dw& rec) {
  const bool plain = rec.istr_config.plain_mode();
  // A DataWindow without changes gets no change blob from the client, so in
  // plain mode ib_returns may end before the last syntax.
  std::size_t count = plain ? rec.is_syntaxs.size() : rec.ib_syntaxs.size();
  // The upper limit matches the five pairs of piece and size arrays below, which are indexed by k.
  if (count < 1 || count > 5) {
    return fail(rec, "a save of several DataWindows takes 1 to 5 of them, not " + std::to_string(count));
  }
  // The login comes before anything is inflated.
  std::shared_ptr<Session> session;
  if (!open_database(ctx, rec, session)) return -1;
  Status s;
  std::vector<std::string> syntaxes(count);
  std::vector<platform::blob> blobs(count);
  if (plain) {
    if (rec.ib_returns.size() > count) {
      return fail(rec, "ib_returns holds " + std::to_string(rec.ib_returns.size()) + " change blobs for " +
                           std::to_string(count) + " syntaxes in is_syntaxs");
    }
    for (std::size_t k = 0; k < count; ++k) {
      syntaxes[k] = std::move(rec.is_syntaxs[k]);
      // Blobs belong to syntaxes by position. With three syntaxes and two blobs the third slot
      // gets an empty blob and counts as unchanged.
      if (k < rec.ib_returns.size()) blobs[k] = std::move(rec.ib_returns[k]);
    }
    rec.ib_returns.clear();
  } else {
    if (rec.il_syntaxlens.size() != count) {
      return fail(rec, "il_syntaxlens must give one length per syntax in ib_syntaxs");
    }
    std::vector<platform::blob>* pieces[5] = {&rec.ib_returns, &rec.ib_returns1, &rec.ib_returns2, &rec.ib_returns3,
                                              &rec.ib_returns4};
    std::vector<std::int32_t>* sizes[5] = {&rec.ii_returns, &rec.ii_returns1, &rec.ii_returns2, &rec.ii_returns3,
                                           &rec.ii_returns4};
    for (std::size_t k = 0; k < count; ++k) {
      // The syntax is inflated against its announced length, and the change blob is joined from
      // the pieces in the array that belongs to this DataWindow.
      s = inflate_syntax(rec.ib_syntaxs[k], rec.il_syntaxlens[k], settings_.limits, syntaxes[k]);
      if (s) s = inflate_pieces(*pieces[k], *sizes[k], settings_.limits, blobs[k]);
      if (!s) return fail(rec, s.with_prefix("DataWindow " + std::to_string(k + 1) + ": "));
    }
    // The same record goes back as the answer, and ib_returns is a field that answers use too, so
    // the request's pieces are dropped here.
    rec.ib_returns.clear();
    rec.ii_returns.clear();
  }
  std::vector<SaveSlot> slots(count);
  // All slots are prepared before save_slots starts, so an unreadable third DataWindow is reported
  // before the first one has written anything.
  for (std::size_t k = 0; k < count; ++k) {
    s = prepare_slot(syntaxes[k], std::move(blobs[k]), slots[k]);
    if (!s) return fail(rec, s.with_prefix("DataWindow " + std::to_string(k + 1) + ": "));
  }
  return save_slots(*session, slots, rec);
}

std::int32_t DataService::of_executesql(RequestContext& ctx, tns__str_dw& rec) {
  clear_answer_payload(rec);
  std::shared_ptr<Session> session;
  if (!open_database(ctx, rec, session)) return -1;
  // The whole text runs in one transaction: a failing item undoes the items
  // before it. Whatever is left open ends with the request, undone, since the
  // worker's connection serves other clients next.
  struct EndTransaction {
    Session& session;
    // Several error returns below do not roll back themselves and rely on this. It also runs after
    // a successful commit, when no transaction of the text is left open.
    ~EndTransaction() { session.rollback(); }
  } end_transaction{*session};
  if (platform::trim(rec.is_sql).empty()) return fail(rec, "the SQL text is empty");
  std::vector<std::string> items;
  Status s = split_batch(*session, rec.is_sql, settings_.limits.max_batch_lines, items);
  if (!s) return fail(rec, s);
  s = session->begin_write();
  if (!s) return fail(rec, s);
  std::optional<platform::blob> result_set;
  std::size_t statement_no = 0;
  for (std::size_t k = 0; k < items.size(); ++k) {
    // rest and tail are views into items[k], so items must not change during the loop. Each pass
    // prepares the first statement of rest and then continues with the tail: "insert ...; select
    // ..." takes two passes.
    std::string_view rest = items[k];
    while (true) {
      std::unique_ptr<Statement> st;
      std::string_view tail;
      s = session->prepare(rest, st, tail);
      std::string where = items.size() > 1 ? "item " + std::to_string(k + 1) +
                                                 " of the SQL text failed, nothing of the text was applied: "
                                           : "";
      if (!s) {
        session->rollback();
        return fail(rec, s.with_prefix(where));
      }
      // No statement although prepare succeeded means that only white space or comments remain in
      // this item.
      if (!st) break;
      ++statement_no;
      // Tested before the statement is stepped, so a COMMIT is refused without having run. Cutting
      // the tail off leaves the text of this one statement.
      if (session->ends_transaction(rest.substr(0, rest.size() - tail.size()))) {
        session->rollback();
        return fail(rec, where +
                             "the SQL text runs in one transaction of its own; "
                             "BEGIN, COMMIT, END and ROLLBACK cannot be used in it");
      }
      if (st->parameter_count() != 0) {
        return fail(rec, where + "the statement holds parameters, which dynamic SQL cannot fill");
      }
      bool has_row = false;
      // The first step already does the work of a statement that returns no rows, and for a query
      // it fetches the first row. That row is therefore stored below before the next step.
      s = st->step(has_row);
      // The column count decides, not the verb, so an INSERT with a RETURNING clause also gives a
      // result set. A query without rows still gives a state, with columns and no rows.
      if (s && st->column_count() > 0) {
        // A result set: its rows become a full state with a generated syntax.
        std::vector<ColumnInfo> info = st->columns();
        std::vector<datawindow::ResultColumn> columns;
        for (std::size_t i = 0; i < info.size(); ++i) {
          SqlValue::Kind sample = has_row ? st->kind(static_cast<int>(i)) : SqlValue::Kind::null;
          columns.push_back({info[i].name, column_type_from_decl(info[i].decl_type, sample)});
        }
        datawindow::DataWindowObject object = datawindow::generate_object(
            columns, "style(type=grid)", platform::trim(rest.substr(0, rest.size() - tail.size())));
        datawindow::FullStateWriter writer(object);
        std::vector<datawindow::Value> values(columns.size());
        while (s && has_row) {
          if (static_cast<std::size_t>(writer.rows()) >= settings_.limits.max_rows) {
            return fail(rec, where + "the result has more than " + std::to_string(settings_.limits.max_rows) + " rows");
          }
          // Checked on the raw size before the values are copied, and again on the encoded size
          // once the row has been appended.
          if (Status big = check_answer_size(ctx, writer.bytes() + st->row_bytes()); !big) {
            return fail(rec, big.with_prefix(where));
          }
          for (std::size_t i = 0; i < columns.size(); ++i) {
            read_value_into(*st, static_cast<int>(i), object.table.columns[i].type, values[i]);
          }
          platform::Status a = writer.AppendRow(values);
          if (!a.ok()) return fail(rec, where + "row " + std::to_string(writer.rows() + 1) + ": " + a.to_string());
          if (Status big = check_answer_size(ctx, writer.bytes()); !big) return fail(rec, big.with_prefix(where));
          s = st->step(has_row);
        }
        // A later result set replaces an earlier one, so the answer carries the last one of the
        // whole text.
        if (s) result_set = writer.Finish();
      } else {
        while (s && has_row) s = st->step(has_row);
      }
      if (!s) {
        session->rollback();
        return fail(rec, s.with_prefix(where));
      }
      // No statement may end the text's transaction and leave the rest to
      // run on its own.
      if (!session->in_transaction()) {
        session->rollback();
        return fail(rec, where +
                             "the statement ended the transaction of the SQL text, which runs in one transaction "
                             "of its own");
      }
      rest = tail;
    }
  }
  if (statement_no == 0) return fail(rec, "the SQL text holds no statement");
  s = session->commit();
  if (!s) return fail(rec, s.with_prefix("the SQL text was not applied: "));
  // Written only after the commit, so the client gets no rows from a text that was undone.
  if (result_set) write_payload(rec, std::move(*result_set));
  return succeed(rec);
}

}  // namespace server
