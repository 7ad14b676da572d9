// The DataWindow objects d_syslog (the log table) and d_user_list (its
// userid column's drop-down), whose source syntaxes are compiled into the
// program from objects/*.srd.
//
// register_objects() puts both into the engine's object library, so that
// DataObject = "d_syslog" loads the log table and its userid column finds
// d_user_list. Call it once at start; calling it again re-registers the same
// objects.
#pragma once

#include <string_view>

#include "platform/status.h"

namespace objects {

std::string_view d_syslog_source();
std::string_view d_user_list_source();

// Registers both objects; fails only if a source does not parse.
platform::Status register_objects();

}  // namespace objects
