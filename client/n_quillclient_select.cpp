// Value and column selects and row counts through the data server's of_select.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "client/n_quillclient.h"
#include "platform/text.h"

using wire::tns__str_dw;

namespace client {

namespace {

// The not-found value of the string forms: Char(9).
const std::string kTab = "\t";

bool missing(const std::optional<std::string>& s) { return !s || s->empty(); }

// The runtime's Long of a text: the number it holds (blanks around it
// allowed; a fraction is cut toward zero), 0 for a text that is no number or
// lies outside a long's range.
std::int32_t to_long(const std::string& text) {
  const std::string t = platform::trim(text, true);
  if (t.empty()) return 0;
  const char* begin = t.c_str();
  char* end = nullptr;
  errno = 0;
  const double d = std::strtod(begin, &end);
  if (end != begin + t.size() || errno == ERANGE || !std::isfinite(d)) return 0;
  // Only decimal forms: strtod also reads hexadecimal and "inf"/"nan".
  for (char ch : t)
    if (!(std::isdigit(static_cast<unsigned char>(ch)) || ch == '+' || ch == '-' || ch == '.' || ch == 'e' ||
          ch == 'E'))
      return 0;
  const double cut = std::trunc(d);
  if (cut < std::numeric_limits<std::int32_t>::min() || cut > std::numeric_limits<std::int32_t>::max()) return 0;
  return static_cast<std::int32_t>(cut);
}

}  // namespace

std::optional<std::int32_t> n_quillclient::of_select(const std::optional<std::string>& table_get,
                                                     const std::vector<std::string>& column_get,
                                                     const std::string& cond_get, std::vector<std::string>& values,
                                                     std::int16_t ai_row) {
  if (missing(table_get)) return -1;
  if (column_get.empty()) return -1;
  tns__str_dw strdw_1;
  of_config_init(strdw_1);
  strdw_1.is_sql = *table_get;
  strdw_1.is_returns = column_get;
  strdw_1.is_filter = cond_get;
  strdw_1.il_syntaxlen = ai_row;
  const std::optional<std::int32_t> ll_rtn = my_soap.of_select(strdw_1);
  values = std::move(strdw_1.is_returns);
  return ll_rtn;
}

std::optional<std::int32_t> n_quillclient::of_select(const std::optional<std::string>& table_get,
                                                     const std::vector<std::string>& column_get,
                                                     const std::string& cond_get, std::vector<std::string>& values) {
  return of_select(table_get, column_get, cond_get, values, std::int16_t{1});
}

std::string n_quillclient::of_select(const std::optional<std::string>& table_get,
                                     const std::optional<std::string>& column_get, const std::string& cond_get,
                                     std::int16_t ai_row) {
  // A null column name travels as an empty one; the server refuses it.
  const std::vector<std::string> columns = {column_get.value_or("")};
  std::vector<std::string> ls_value;
  const std::optional<std::int32_t> rc = of_select(table_get, columns, cond_get, ls_value, ai_row);
  if (rc == 1 && !ls_value.empty()) return ls_value.front();
  return kTab;
}

std::string n_quillclient::of_select(const std::optional<std::string>& table_get,
                                     const std::optional<std::string>& column_get, const std::string& cond_get) {
  return of_select(table_get, column_get, cond_get, std::int16_t{1});
}

std::int32_t n_quillclient::of_select(const std::optional<std::string>& table_get,
                                      const std::optional<std::string>& column_get, const std::string& cond_get,
                                      std::vector<std::string>& values) {
  if (missing(table_get)) return 0;
  if (missing(column_get)) return 0;
  tns__str_dw strdw_1;
  of_config_init(strdw_1);
  strdw_1.is_sql = *table_get;
  strdw_1.is_returns = {*column_get};
  strdw_1.is_filter = cond_get;
  strdw_1.ii_return = 1;
  my_soap.of_select(strdw_1);
  values = std::move(strdw_1.is_returns);
  return static_cast<std::int32_t>(values.size());
}

std::int32_t n_quillclient::of_getcount(const std::optional<std::string>& as_table, const std::string& as_where) {
  return to_long(of_select(as_table, std::optional<std::string>("COUNT(1)"), as_where));
}

}  // namespace client
