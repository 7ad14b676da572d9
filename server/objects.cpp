/*
 * Keeps parsed DataWindow objects in a table keyed by lower-case name, starting with a built-in
 * one and adding those found as .srd files in a folder. Both sources pass through the same name
 * check and parse, so a lookup yields objects whose syntax parsed. Nothing locks the table here,
 * so loading has to be finished before threads share it.
 */
#include "server/objects.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "datawindow/syntax.h"
#include "objects/objects.h"
#include "platform/text.h"

namespace server {

namespace {

constexpr std::uintmax_t kMaxObjectFile = 1u << 20;

// Takes 1 to 64 ASCII letters, digits and underscores; a digit may come first.
bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// The built-in object goes in first, so a file with the same name in any letter case replaces it.
ObjectTable::ObjectTable() { (void)add("d_user_list", ::objects::d_user_list_source()); }

platform::Status ObjectTable::add(std::string_view name, std::string_view syntax) {
  if (!valid_name(name)) return platform::Status::invalid("not an object name: " + std::string(name));
  auto object = std::make_shared<datawindow::DataWindowObject>();
  // Parsing fills a fresh object, which enters the table after success; a syntax that fails leaves
  // an earlier object of that name in place.
  platform::Status s = datawindow::parse_syntax(syntax, object.get());
  if (!s) return s.with_prefix("the object " + std::string(name) + " does not parse: ");
  objects_[platform::lower(name)] = std::move(object);
  return platform::Status::success();
}

platform::Status ObjectTable::load_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return platform::Status::success();
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().extension() == ".srd") files.push_back(entry.path());
  }
  if (ec) return platform::Status::failed("cannot read the object folder " + folder.string() + ": " + ec.message());
  // Directory order is not defined. Sorting fixes which error is reported first and which of A.srd
  // and a.srd stays in the table (the later one).
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    const std::string name = path.stem().string();
    if (!valid_name(name)) return platform::Status::invalid("not an object name: " + path.string());
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxObjectFile)
      return platform::Status::invalid("the object file " + path.string() + " cannot be read or is above 1 MiB");
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // For an empty file this sets the fail bit of text, not of in, so the file goes on to add() as
    // an empty syntax.
    text << in.rdbuf();
    if (!in) return platform::Status::failed("cannot read " + path.string());
    if (platform::Status s = add(name, text.str()); !s) return s.with_prefix(path.string() + ": ");
  }
  return platform::Status::success();
}

std::shared_ptr<const datawindow::DataWindowObject> ObjectTable::find(std::string_view name) const {
  auto it = objects_.find(platform::lower(name));
  return it == objects_.end() ? nullptr : it->second;
}

}  // namespace server
