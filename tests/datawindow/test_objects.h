// The DataWindow objects the engine's tests work on: d_syslog and
// d_user_list, the console's object sources, read from the source tree so
// that these tests link the engine alone.
#pragma once

#include <string_view>

#include "platform/status.h"

namespace quilltest::dwobjects {

std::string_view d_syslog_source();
std::string_view d_user_list_source();

// Registers both in the engine's object library (again on a second call).
platform::Status register_test_objects();

}  // namespace quilltest::dwobjects
