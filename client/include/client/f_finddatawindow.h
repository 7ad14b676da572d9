// f_finddatawindow: whether a DataWindow object of a given name can be loaded.
//
// Loads the named object into a temporary DataStore and asks it for
// "DataWindow.Processing", which is "" when nothing was loaded. A null or
// empty name answers false without making a DataStore. Nothing outlives the
// call.
#pragma once

#include <optional>
#include <string>

namespace client {

bool f_finddatawindow(const std::optional<std::string>& as_datawindow);

}  // namespace client
