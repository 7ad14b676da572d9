#include "server/save.h"

#include <memory>
#include <unordered_map>

#include "dw_values.h"
#include "platform/text.h"

namespace server {
namespace {

using datawindow::Value;

// One prepared statement of a save: the statement for one kind of row and one
// set of columns, the values it binds and the columns it gives back.
struct Prepared {
  struct Param {
    std::size_t column;
    bool original;  // the value as retrieved (WHERE) or as it is now (SET, VALUES)
  };
  std::unique_ptr<Statement> st;
  std::vector<Param> params;
  std::vector<std::size_t> returning;  // columns an INSERT gives back
  // Where the INSERT has no RETURNING: the select that reads them back, or
  // nothing when they are the row id alone, which the session knows.
  std::unique_ptr<Statement> readback;
  bool row_id = false;
};

// The prepared statements of one save, by the shape of the row: its kind and
// per column what the statement does with it. Rows of one DataWindow mostly
// share a shape, so the last one is checked before the map.
class StatementCache {
 public:
  explicit StatementCache(Session& s) : session_(s) {}
  // The statement of `shape`, ready to bind; `sql` and `prepared` describe
  // it the first time. Whoever runs it resets it when done.
  bool has(const std::string& shape) const { return (last_ && shape == last_shape_) || cache_.count(shape) != 0; }
  template <class Build>
  Status get(const std::string& shape, Build&& build, Prepared*& out) {
    if (last_ && shape == last_shape_) {
      out = last_;
      return Status::success();
    }
    auto it = cache_.find(shape);
    if (it == cache_.end()) {
      Prepared p;
      std::string sql, readback;
      build(sql, readback, p);
      Status s = session_.prepare_one(sql, p.st);
      if (!s) return s;
      // A table that cannot be read back so (no rowid) gives nothing back.
      if (!readback.empty() && !session_.prepare_one(readback, p.readback)) p.returning.clear();
      it = cache_.emplace(shape, std::move(p)).first;
    }
    last_shape_ = shape;
    last_ = &it->second;
    out = last_;
    return Status::success();
  }

 private:
  Session& session_;
  std::unordered_map<std::string, Prepared> cache_;
  std::string last_shape_;
  Prepared* last_ = nullptr;
};

// One row as the statements see it: what it is and its cells.
struct RowView {
  ChangedRow::Kind kind;
  long row;
  datawindow::Buffer buffer;
  const std::vector<datawindow::ChangeCell>* cells;  // read only for the rows that run
};

bool in_where(const SaveTarget& t, const RowView& r, std::size_t c) {
  const SaveColumn& col = t.columns[c];
  if (col.key) return true;
  switch (t.where) {
    case WhereMode::key: return false;
    case WhereMode::key_and_updatable: return col.updatable;
    case WhereMode::key_and_modified: return col.updatable && (*r.cells)[c].modified;
  }
  return false;
}

bool is_set(const RowView& r, std::size_t c) { return (*r.cells)[c].modified; }

const Value& original(const RowView& r, std::size_t c) {
  const datawindow::ChangeCell& cell = (*r.cells)[c];
  return cell.modified ? cell.original : cell.current;
}

// A column whose values are integers (as an integer column reads).
bool is_long(const datawindow::ColumnType& type) {
  return type.kind == datawindow::ColumnKind::Long || type.kind == datawindow::ColumnKind::ULong ||
         type.kind == datawindow::ColumnKind::Int;
}

bool plain_name(const std::string& name) {
  std::vector<std::string> parts;
  return identifier_parts(name, parts) && parts.size() == 1;
}

std::string row_text(const char* what, long row) { return std::string(what) + " of row " + std::to_string(row); }
std::string row_text(const char* what, const RowView& r) { return row_text(what, r.row); }

template <class Rows>
Status apply_rows(Session& session, const SaveTarget& t, const Rows& rows, std::string& where,
                  std::vector<datawindow::SavedRow>* saved);

}  // namespace

Status check_target(const SaveTarget& t, bool needs_key) {
  if (t.table.empty()) return Status::invalid("the DataWindow has no update table");
  if (t.columns.empty()) return Status::invalid("the DataWindow has no columns");
  std::vector<std::string> parts;
  if (!identifier_parts(t.table, parts)) {
    return Status::invalid("the update table \"" + t.table + "\" is not a table name");
  }
  for (const auto& c : t.columns) {
    if (!c.key && !c.updatable) continue;  // never named in the statements
    if (!identifier_parts(c.name, parts) || parts.size() != 1) {
      return Status::invalid("the column \"" + c.name + "\" is not a column name");
    }
  }
  if (needs_key) {
    bool key = false;
    for (const auto& c : t.columns) key = key || c.key;
    if (!key) return Status::invalid("the DataWindow's update settings name no key column");
  }
  return Status::success();
}

namespace {

// The rows of a vector of ChangedRow.
class RowList {
 public:
  explicit RowList(const std::vector<ChangedRow>& rows) : rows_(rows) {}
  std::size_t size() const { return rows_.size(); }
  bool head(std::size_t i, RowView& v) const {
    const ChangedRow& r = rows_[i];
    v = {r.kind, r.row, r.buffer, &r.cells};
    return true;
  }
  Status cells(std::size_t, RowView&) const { return Status::success(); }

 private:
  const std::vector<ChangedRow>& rows_;
};

// The rows of an indexed change blob, each read into the same cells when
// its turn comes.
class BlobRows {
 public:
  BlobRows(platform::byte_span blob, const datawindow::ChangeIndex& index) : blob_(blob), index_(index) {}
  std::size_t size() const { return index_.rows.size(); }
  // False for a row that is no change to write.
  bool head(std::size_t i, RowView& v) const {
    const datawindow::ChangeRowRef& r = index_.rows[i];
    if (r.buffer == datawindow::Buffer::Delete)
      v.kind = ChangedRow::Kind::deleted;
    else if (r.status == datawindow::RowStatus::DataModified)
      v.kind = ChangedRow::Kind::modified;
    else if (r.status == datawindow::RowStatus::NewModified)
      v.kind = ChangedRow::Kind::inserted;
    else
      return false;
    v.row = r.row;
    v.buffer = r.buffer;
    v.cells = &cells_;
    return true;
  }
  Status cells(std::size_t i, RowView&) const {
    platform::Status s = datawindow::read_change_cells(blob_, index_, index_.rows[i], cells_);
    if (!s.ok()) return Status::corrupt(s.to_string());
    return Status::success();
  }

 private:
  platform::byte_span blob_;
  const datawindow::ChangeIndex& index_;
  mutable std::vector<datawindow::ChangeCell> cells_;
};

}  // namespace

Status apply_changes(Session& session, const SaveTarget& t, const std::vector<ChangedRow>& rows, std::string& where,
                     std::vector<datawindow::SavedRow>* saved) {
  return apply_rows(session, t, RowList(rows), where, saved);
}

Status apply_changes(Session& session, const SaveTarget& t, platform::byte_span blob,
                     const datawindow::ChangeIndex& index, std::string& where,
                     std::vector<datawindow::SavedRow>* saved) {
  return apply_rows(session, t, BlobRows(blob, index), where, saved);
}

namespace {

template <class Rows>
Status apply_rows(Session& session, const SaveTarget& t, const Rows& rows, std::string& where,
                  std::vector<datawindow::SavedRow>* saved) {
  StatementCache cache(session);
  const std::string table = session.quote_name(t.table);
  const std::size_t n = t.columns.size();
  std::vector<std::string> names(n);
  for (std::size_t c = 0; c < n; ++c) names[c] = session.quote_name(t.columns[c].name);
  // Codes of a row's shape, one per column: what its statement does with it.
  enum : char { skip = '0', where_only = '1', set_only = '2', set_and_where = '3', returned = '4' };
  auto add_where = [&](const std::string& shape, std::string& sql, Prepared& p) {
    sql += " WHERE ";
    bool first = true;
    for (std::size_t c = 0; c < n; ++c) {
      const char code = shape[c + 1];
      if (code != where_only && code != set_and_where) continue;
      if (!first) sql += " AND ";
      first = false;
      sql += names[c];
      sql += ' ';
      sql += session.null_safe_equal();
      sql += " ?";
      p.params.push_back({c, true});
    }
  };
  const std::string readback_where = session.inserted_row_condition();
  bool row_id_known = false;
  std::string row_id_name;
  auto row_id_column = [&]() -> const std::string& {
    if (!row_id_known) row_id_name = session.row_id_column(table);
    row_id_known = true;
    return row_id_name;
  };
  auto build = [&](const std::string& shape, std::string& sql, std::string& readback, Prepared& p) {
    switch (shape[0]) {
      case 'D':
        sql = "DELETE FROM " + table;
        add_where(shape, sql, p);
        break;
      case 'U': {
        sql = "UPDATE " + table + " SET ";
        bool any = false;
        for (std::size_t c = 0; c < n; ++c) {
          if (shape[c + 1] != set_only && shape[c + 1] != set_and_where) continue;
          if (any) sql += ", ";
          any = true;
          sql += names[c] + " = ?";
          p.params.push_back({c, false});
        }
        add_where(shape, sql, p);
        break;
      }
      default: {
        std::string list, marks, back;  // back: the columns given back
        for (std::size_t c = 0; c < n; ++c) {
          if (shape[c + 1] == set_only) {
            if (!list.empty()) {
              list += ", ";
              marks += ", ";
            }
            list += names[c];
            marks += "?";
            p.params.push_back({c, false});
          } else if (shape[c + 1] == returned) {
            if (!back.empty()) back += ", ";
            back += names[c];
            p.returning.push_back(c);
          }
        }
        sql = list.empty() ? "INSERT INTO " + table + " DEFAULT VALUES"
                           : "INSERT INTO " + table + " (" + list + ") VALUES (" + marks + ")";
        if (back.empty()) break;
        if (readback_where.empty()) {
          sql += " RETURNING " + back;
        } else if (p.returning.size() == 1 && is_long(t.columns[p.returning[0]].type) &&
                   platform::iequals(t.columns[p.returning[0]].name, row_id_column())) {
          p.row_id = true;
        } else {
          readback = "SELECT " + back + " FROM " + table + " WHERE " + readback_where;
        }
      }
    }
  };
  // Which columns an INSERT may give back: those of the table (key, updatable
  // or identity) whose names are plain names.
  std::vector<bool> may_return(n);
  for (std::size_t c = 0; c < n; ++c) {
    const SaveColumn& col = t.columns[c];
    may_return[c] = saved && (col.key || col.updatable || col.identity) && plain_name(col.name);
  }
  std::string shape(n + 1, skip);
  std::vector<std::string> scratch;  // text forms of bound values, alive until the step
  // The first row of `st` as the saved values of row `row` of `buffer`.
  auto keep = [&](const Prepared& p, datawindow::Buffer buffer, long row, Statement& st) {
    if (st.column_count() != static_cast<int>(p.returning.size())) return;
    datawindow::SavedRow out{buffer, row, {}};
    out.cells.resize(p.returning.size());
    for (std::size_t k = 0; k < p.returning.size(); ++k) {
      const std::size_t c = p.returning[k];
      out.cells[k].column = static_cast<std::uint32_t>(c);
      read_value_into(st, static_cast<int>(k), t.columns[c].type, out.cells[k].value);
    }
    saved->push_back(std::move(out));
  };
  auto returns = [](const Prepared& p) { return !p.returning.empty() && !p.readback && !p.row_id; };
  const char* const kChanged = "the row was changed or deleted since it was retrieved";
  // Where the database takes runs sent ahead: the runs sent whose outcomes
  // are still to be read, read in order when there are `depth` of them,
  // before a statement is prepared, and at the end.
  const std::size_t depth = session.pipeline_depth();
  struct Sent {
    Prepared* p;
    ChangedRow::Kind kind;
    datawindow::Buffer buffer;
    long row;
    const char* what;
  };
  std::vector<Sent> sent;
  bool piping = false;
  auto receive_sent = [&]() -> Status {
    Status s = Status::success();
    for (const Sent& q : sent) {
      bool has_row = false;
      s = q.p->st->receive(has_row);
      if (s && has_row && returns(*q.p)) keep(*q.p, q.buffer, q.row, *q.p->st);
      if (s && q.kind != ChangedRow::Kind::inserted && q.p->st->changes() == 0) s = Status::failed(kChanged);
      if (!s) {
        where = row_text(q.what, q.row);
        break;
      }
    }
    const long last = sent.empty() ? 0 : sent.back().row;
    sent.clear();
    piping = false;
    Status e = session.end_pipeline();
    if (s && !e) {
      where = row_text("save", last);
      s = e;
    }
    return s;
  };
  // Leaves a pipeline on a failure found before its outcomes were read.
  auto give_up = [&](Status s) {
    if (piping) {
      sent.clear();
      piping = false;
      (void)session.end_pipeline();
    }
    return s;
  };
  for (ChangedRow::Kind phase : {ChangedRow::Kind::deleted, ChangedRow::Kind::modified, ChangedRow::Kind::inserted}) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      RowView r;
      if (!rows.head(i, r) || r.kind != phase) continue;
      Status s = rows.cells(i, r);
      if (s && r.cells->size() != n) s = Status::invalid("the row does not have the DataWindow's columns");
      if (!s) {
        where = row_text("save", r);
        return give_up(s);
      }
      const char* what = "insert";
      bool any = false;
      if (phase == ChangedRow::Kind::deleted) {
        what = "delete";
        shape[0] = 'D';
        for (std::size_t c = 0; c < n; ++c) shape[c + 1] = in_where(t, r, c) ? where_only : skip;
      } else if (phase == ChangedRow::Kind::modified) {
        what = "update";
        shape[0] = 'U';
        for (std::size_t c = 0; c < n; ++c) {
          const bool set = t.columns[c].updatable && is_set(r, c);
          any = any || set;
          const bool w = in_where(t, r, c);
          shape[c + 1] = set ? (w ? set_and_where : set_only) : (w ? where_only : skip);
        }
        if (!any) continue;
      } else {
        shape[0] = 'I';
        for (std::size_t c = 0; c < n; ++c) {
          const SaveColumn& col = t.columns[c];
          // Left to the database: an identity column, one that is not
          // updatable, and one never set on the row.
          if (!col.updatable || col.identity || (!is_set(r, c) && (*r.cells)[c].current.is_null())) {
            shape[c + 1] = may_return[c] ? returned : skip;
          } else {
            shape[c + 1] = set_only;
          }
        }
      }
      // A statement is prepared with no runs outstanding.
      if (piping && !cache.has(shape)) {
        s = receive_sent();
        if (!s) return s;
      }
      Prepared* p = nullptr;
      s = cache.get(
          shape, [&](std::string& sql, std::string& readback, Prepared& out) { build(shape, sql, readback, out); }, p);
      if (!s) {
        where = row_text(what, r);
        return give_up(s);
      }
      if (scratch.size() < p->params.size()) scratch.resize(p->params.size());
      for (std::size_t k = 0; s && k < p->params.size(); ++k) {
        const Prepared::Param& param = p->params[k];
        s = bind_value(*p->st, static_cast<int>(k + 1),
                       param.original ? original(r, param.column) : (*r.cells)[param.column].current, scratch[k]);
      }
      if (s && depth > 0) {
        if (!piping) s = session.begin_pipeline();
        piping = s.ok();
        if (s) s = p->st->send();
        if (!s) {
          where = row_text(what, r);
          return give_up(s);
        }
        sent.push_back({p, phase, r.buffer, r.row, what});
        if (sent.size() >= depth) {
          s = receive_sent();
          if (!s) return s;
        }
        continue;
      }
      bool has_row = false;
      bool first = true;
      while (s) {
        s = p->st->step(has_row);
        if (!has_row) break;
        if (first && returns(*p)) keep(*p, r.buffer, r.row, *p->st);
        first = false;
      }
      if (!s) {
        where = row_text(what, r);
        return give_up(s);
      }
      if (p->row_id) {
        datawindow::SavedRow out{r.buffer, r.row, {}};
        out.cells.resize(1);
        out.cells[0].column = static_cast<std::uint32_t>(p->returning[0]);
        out.cells[0].value.storage().emplace<std::int64_t>(session.last_row_id());
        saved->push_back(std::move(out));
      } else if (p->readback && !p->returning.empty()) {
        // Reading back is no part of the save: a failure only loses the values.
        p->readback->reset();
        bool back_row = false;
        first = true;
        while (p->readback->step(back_row) && back_row) {
          if (first) keep(*p, r.buffer, r.row, *p->readback);
          first = false;
        }
      }
      if (phase != ChangedRow::Kind::inserted && p->st->changes() == 0) {
        where = row_text(what, r);
        return Status::failed(kChanged);
      }
      // The bound values belong to this row's cells: let go of them.
      p->st->reset();
    }
  }
  if (piping) return receive_sent();
  return Status::success();
}

}  // namespace

}  // namespace server
