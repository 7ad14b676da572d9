// The application's library of DataWindow objects.
//
// Objects are registered by name with their source syntax (the console
// registers d_syslog and d_user_list at start) and loaded by name when a
// DataWindow's DataObject is set or a drop-down child is made. Names compare
// case-insensitively. A name is only ever a key of this library: it never
// becomes a file path. The library is process-wide and thread-safe.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "datawindow/object.h"
#include "platform/status.h"

namespace datawindow {

// Parses `syntax` and registers it as `name`, replacing an object of that
// name. An empty name or a syntax that does not parse is refused and leaves
// the library unchanged.
platform::Status register_object(std::string_view name, std::string_view syntax);
// Removes the object `name`; false when there was none.
bool unregister_object(std::string_view name);
// Removes every object.
void clear_library();
// The object named `name`, or null when the library holds none.
std::shared_ptr<const DataWindowObject> find_object(std::string_view name);
// The registered names, in the order they were first registered.
std::vector<std::string> object_names();

}  // namespace datawindow
