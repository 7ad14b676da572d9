// The DataWindow object: what a DataWindow holds besides its rows.
//
// A DataWindowObject is the parsed form of an object's source syntax (see
// syntax.h and docs/datawindow-syntax.md): the `datawindow(...)` header
// attributes (`processing` among them), the bands, the `table(...)` section
// with its typed columns, retrieve statement, procedure, retrieval arguments
// and update settings, and the text, column, compute and other controls with
// their attributes. Attribute names compare case-insensitively and keep the
// spelling they were written with. It is a plain value type; copy it freely.
// Writing it (write_syntax) and parsing the text again gives an equal object.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datawindow/value.h"

namespace datawindow {

// One `name=value` of a section. `quoted` tells whether the syntax writes the
// value between double quotes; the writer also quotes any value that needs it.
struct Attribute {
  std::string name;
  std::string value;
  bool quoted = false;
  bool operator==(const Attribute&) const = default;
};

// True when a value must be written between quotes (it is empty, has blanks
// or quotes outside parentheses, or unbalanced parentheses).
bool value_needs_quotes(std::string_view value);
// The end of a bare value that starts at s[i] (up to a blank or an unmatched
// ")", balanced parentheses taken whole); npos when one is left open.
std::size_t scan_bare_value(std::string_view s, std::size_t i);

// Ordered attributes with case-insensitive lookup. A value that needs quotes
// is always marked quoted.
class AttributeList {
 public:
  const Attribute* find(std::string_view name) const;
  Attribute* find(std::string_view name);
  // The value, or nothing when the attribute is absent.
  std::optional<std::string> get(std::string_view name) const;
  // Sets the value of an existing attribute (keeping its spelling and, unless
  // `quoted` is given, its quoting) or appends a new one.
  void set(std::string_view name, std::string value, std::optional<bool> quoted = std::nullopt);
  bool erase(std::string_view name);
  // Appends without looking for an attribute of the same name (the parser
  // checks names itself).
  void append(Attribute a) { items_.push_back(std::move(a)); }
  bool empty() const { return items_.empty(); }
  const std::vector<Attribute>& items() const { return items_; }
  bool operator==(const AttributeList&) const = default;

 private:
  std::vector<Attribute> items_;
};

// One retrieval argument of the table: its name and its type as written
// ("string", "number", "date", "datetime", "time", "decimal", ...).
struct RetrievalArgument {
  std::string name;
  std::string type;
  bool operator==(const RetrievalArgument&) const = default;
};

// One column of the result set.
struct TableColumn {
  std::string name;    // the column's name in the object ("id")
  std::string dbname;  // its database name ("SYS_LOG.ID")
  ColumnType type;
  bool key = false;                // part of the update key
  bool update = false;             // written by a save
  bool identity = false;           // filled by the database on insert
  bool updatewhereclause = false;  // compared in the WHERE clause of updates
  AttributeList extra;             // every other attribute, kept as written
  bool operator==(const TableColumn&) const = default;
};

// Update-where modes: key columns only; key and updatable columns; key and
// modified columns.
enum class UpdateWhere : int { Key = 0, KeyAndUpdatable = 1, KeyAndModified = 2 };

struct Table {
  std::vector<TableColumn> columns;
  std::optional<std::string> retrieve;   // the SELECT, plain or painter form "PBSELECT(...)", verbatim
  std::optional<std::string> procedure;  // the procedure data source, verbatim
  std::string update_table;              // "" when the object saves nothing
  UpdateWhere update_where = UpdateWhere::Key;
  bool update_key_in_place = false;
  std::vector<RetrievalArgument> arguments;
  AttributeList extra;  // every other attribute (sort, ...), kept as written
  bool operator==(const Table&) const = default;

  // 0-based index of the column named `name` (case-insensitive), or -1.
  int column_index(std::string_view name) const;
};

// A section other than the header and the table: a band ("header",
// "detail", ...) or a control ("text", "column", "compute", "line", ...).
struct Section {
  std::string keyword;
  AttributeList attributes;
  bool operator==(const Section&) const = default;

  // The `name` attribute ("" when absent).
  std::string name() const;
};

struct DataWindowObject {
  std::string release;         // "11.5", "" when the syntax has no release line
  AttributeList header;        // datawindow(...)
  std::vector<Section> bands;  // header, summary, footer, detail, group..., in order
  Table table;
  std::vector<Section> controls;  // text, column, compute and other objects, in order
  bool operator==(const DataWindowObject&) const = default;

  // The `processing` attribute of the header, "0" when absent or empty.
  std::string processing() const;
  // The control named `name` (case-insensitive), or null.
  const Section* control(std::string_view name) const;
  Section* control(std::string_view name);
  // The column control of table column `index` (0-based): the `column`
  // control whose id is index + 1, or whose name is the column's name.
  const Section* column_control(int index) const;
  // The band named `name` ("header", "detail", ...), or null.
  const Section* band(std::string_view name) const;
  Section* band(std::string_view name);
};

}  // namespace datawindow
