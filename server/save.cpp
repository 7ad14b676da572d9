#include "server/save.h"

#include <map>
#include <memory>

#include "dw_values.h"

namespace quill::server {
namespace {

using datawindow::Value;

class StatementCache {
 public:
  explicit StatementCache(Session& s) : session_(s) {}
  Status get(const std::string& sql, Statement*& out) {
    auto it = cache_.find(sql);
    if (it != cache_.end()) {
      it->second->reset();
      out = it->second.get();
      return Status::success();
    }
    std::unique_ptr<Statement> st;
    Status s = session_.prepare_one(sql, st);
    if (!s) return s;
    out = st.get();
    cache_.emplace(sql, std::move(st));
    return Status::success();
  }

 private:
  Session& session_;
  std::map<std::string, std::unique_ptr<Statement>> cache_;
};

bool in_where(const SaveTarget& t, const ChangedRow& r, std::size_t c) {
  const SaveColumn& col = t.columns[c];
  if (col.key) return true;
  switch (t.where) {
    case WhereMode::key: return false;
    case WhereMode::key_and_updatable: return col.updatable;
    case WhereMode::key_and_modified: return col.updatable && c < r.modified.size() && r.modified[c];
  }
  return false;
}

const Value& original(const ChangedRow& r, std::size_t c) {
  static const Value null;
  if (c < r.originals.size()) return r.originals[c];
  return c < r.values.size() ? r.values[c] : null;
}

bool plain_name(const std::string& name) {
  std::vector<std::string> parts;
  return identifier_parts(name, parts) && parts.size() == 1;
}

std::string row_text(const char* what, const ChangedRow& r) {
  return std::string(what) + " of row " + std::to_string(r.row);
}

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

Status apply_changes(Session& session, const SaveTarget& t, const std::vector<ChangedRow>& rows, std::string& where,
                     std::vector<datawindow::SavedRow>* saved) {
  StatementCache cache(session);
  const std::string table = session.quote_name(t.table);
  const std::size_t n = t.columns.size();
  auto run = [&](const std::string& sql, const std::vector<const Value*>& params, const ChangedRow& r, const char* what,
                 bool must_touch, const std::vector<std::size_t>* returning = nullptr) -> Status {
    Statement* st = nullptr;
    Status s = cache.get(sql, st);
    for (std::size_t i = 0; s && i < params.size(); ++i) s = st->bind(static_cast<int>(i + 1), to_sql(*params[i]));
    bool has_row = false;
    bool first = true;
    while (s) {
      s = st->step(has_row);
      if (!has_row) break;
      if (returning && first && saved && st->column_count() == static_cast<int>(returning->size())) {
        datawindow::SavedRow out{r.buffer, r.row, {}};
        out.cells.resize(returning->size());
        for (std::size_t i = 0; i < returning->size(); ++i) {
          const std::size_t c = (*returning)[i];
          out.cells[i].column = static_cast<std::uint32_t>(c);
          read_value_into(*st, static_cast<int>(i), t.columns[c].type, out.cells[i].value);
        }
        saved->push_back(std::move(out));
      }
      first = false;
    }
    if (!s) {
      where = row_text(what, r);
      return s;
    }
    if (must_touch && st->changes() == 0) {
      where = row_text(what, r);
      return Status::failed("the row was changed or deleted since it was retrieved");
    }
    return Status::success();
  };
  auto add_where = [&](std::string& sql, std::vector<const Value*>& params, const ChangedRow& r) {
    sql += " WHERE ";
    bool first = true;
    for (std::size_t c = 0; c < n; ++c) {
      if (!in_where(t, r, c)) continue;
      if (!first) sql += " AND ";
      first = false;
      sql += session.quote_name(t.columns[c].name) + " " + session.null_safe_equal() + " ?";
      params.push_back(&original(r, c));
    }
  };
  for (ChangedRow::Kind phase : {ChangedRow::Kind::deleted, ChangedRow::Kind::modified, ChangedRow::Kind::inserted}) {
    for (const ChangedRow& r : rows) {
      if (r.kind != phase) continue;
      if (r.values.size() != n) {
        where = row_text("save", r);
        return Status::invalid("the row does not have the DataWindow's columns");
      }
      std::vector<const Value*> params;
      std::string sql;
      if (phase == ChangedRow::Kind::deleted) {
        sql = "DELETE FROM " + table;
        add_where(sql, params, r);
        if (Status s = run(sql, params, r, "delete", true); !s) return s;
      } else if (phase == ChangedRow::Kind::modified) {
        sql = "UPDATE " + table + " SET ";
        bool any = false;
        for (std::size_t c = 0; c < n; ++c) {
          if (!t.columns[c].updatable || c >= r.modified.size() || !r.modified[c]) continue;
          if (any) sql += ", ";
          any = true;
          sql += session.quote_name(t.columns[c].name) + " = ?";
          params.push_back(&r.values[c]);
        }
        if (!any) continue;
        add_where(sql, params, r);
        if (Status s = run(sql, params, r, "update", true); !s) return s;
      } else {
        std::string names, marks, back;
        std::vector<std::size_t> returning;
        for (std::size_t c = 0; c < n; ++c) {
          const SaveColumn& col = t.columns[c];
          bool set = c < r.modified.size() && r.modified[c];
          if (!col.updatable || col.identity || (!set && r.values[c].is_null())) {
            // Left to the database: given back when it is a column of the table.
            if (saved && (col.key || col.updatable || col.identity) && plain_name(col.name)) {
              back += back.empty() ? " RETURNING " : ", ";
              back += session.quote_name(col.name);
              returning.push_back(c);
            }
            continue;
          }
          if (!names.empty()) {
            names += ", ";
            marks += ", ";
          }
          names += session.quote_name(col.name);
          marks += "?";
          params.push_back(&r.values[c]);
        }
        sql = names.empty() ? "INSERT INTO " + table + " DEFAULT VALUES"
                            : "INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")";
        sql += back;
        if (Status s = run(sql, params, r, "insert", false, returning.empty() ? nullptr : &returning); !s) return s;
      }
    }
  }
  return Status::success();
}

}  // namespace quill::server
