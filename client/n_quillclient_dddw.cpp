// Retrieval of every drop-down DataWindow that a DataWindow control shows.
#include <charconv>

#include "client/n_quillclient.h"
#include "platform/text.h"

namespace client {

namespace {

// The numeric value of a Describe answer; text that is not a number counts as 0.
double number_of(const std::string& text) {
  const std::string t = platform::trim(text);
  double v = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return 0;
  return v;
}

}  // namespace

std::optional<std::int32_t> n_quillclient::of_retrievealldddw(datawindow::DataWindowControl& adw) {
  std::optional<std::int32_t> result = 0;
  const double count = number_of(adw.Describe("DataWindow.Column.Count"));
  for (long i = 1; i <= count; ++i) {
    const std::string col = adw.Describe("#" + std::to_string(i) + ".Name");
    const std::string visible = adw.Describe(col + ".visible");
    const std::string width = adw.Describe(col + ".width");
    const std::string height = adw.Describe(col + ".height");
    if (visible != "1" || !(number_of(width) > 0) || !(number_of(height) > 0)) continue;
    if (adw.Describe(col + ".Edit.Style") != "dddw") continue;
    const std::string name = adw.Describe(col + ".dddw.name");
    const std::string display = adw.Describe(col + ".dddw.DisplayColumn");
    const std::string data = adw.Describe(col + ".dddw.DataColumn");
    adw.Modify(col + ".dddw.name='" + name + "'");
    adw.Modify(col + ".dddw.DisplayColumn ='" + display + "'");
    adw.Modify(col + ".dddw.DataColumn='" + data + "'");
    std::shared_ptr<datawindow::DataWindowChild> child;
    if (adw.GetChild(col, child) == 1) result = retrieve(*child);
  }
  return result;
}

}  // namespace client
