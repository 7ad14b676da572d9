// The DataWindow objects that the data server knows by name: the objects of
// the drop-down children that a retrieve fills.
//
// The table holds the demo's drop-down object d_user_list (built in, from the
// objects library) and every `<name>.srd` file of one folder, read once at
// start; a file replaces a built-in object of the same name. Names are
// letters, digits and "_" (1 to 64), compared without regard to case. A name
// from a request is only ever a key of this table, never a path. Read-only
// after loading, so any thread may look names up.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "datawindow/object.h"
#include "platform/status.h"

namespace server {

class ObjectTable {
 public:
  // The built-in objects only.
  ObjectTable();

  // Adds the *.srd files of `folder` (a missing folder adds nothing). Fails,
  // naming the file, for a file whose name is not a valid object name, that is
  // larger than 1 MiB, or whose syntax does not parse.
  platform::Status load_folder(const std::filesystem::path& folder);

  // The object of that name, or null.
  std::shared_ptr<const datawindow::DataWindowObject> find(std::string_view name) const;

  // Adds or replaces one object.
  platform::Status add(std::string_view name, std::string_view syntax);

 private:
  std::map<std::string, std::shared_ptr<const datawindow::DataWindowObject>> objects_;  // by lowercased name
};

}  // namespace server
