/*
 * Hands the two embedded syntaxes to the engine's object library, d_user_list before d_syslog, and
 * returns the first failure without trying the rest.
 */
#include "objects/objects.h"

#include "datawindow/library.h"
#include "quill_objects_embedded.h"

namespace objects {

std::string_view d_syslog_source() { return data::d_syslog(); }
std::string_view d_user_list_source() { return data::d_user_list(); }

platform::Status register_objects() {
  if (auto st = datawindow::register_object("d_user_list", d_user_list_source()); !st) return st;
  return datawindow::register_object("d_syslog", d_syslog_source());
}

}  // namespace objects
