#include "test_objects.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "datawindow/library.h"

namespace quilltest::dwobjects {
namespace {

std::string read_source(const char* name) {
  const std::string path = std::string(QUILL_TEST_OBJECTS_DIR) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string_view d_syslog_source() {
  static const std::string text = read_source("d_syslog.srd");
  return text;
}

std::string_view d_user_list_source() {
  static const std::string text = read_source("d_user_list.srd");
  return text;
}

platform::Status register_test_objects() {
  if (auto st = datawindow::register_object("d_user_list", d_user_list_source()); !st) return st;
  return datawindow::register_object("d_syslog", d_syslog_source());
}

}  // namespace quilltest::dwobjects
