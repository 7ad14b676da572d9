/*
 * Moves the server's settings between an INI file and a ServerSettings value. Loading hands each
 * name and value that ini_parse finds to on_value, which stores it in the caller's settings or
 * leaves a message in a shared ParseState; load_config_file turns that into a Status and then
 * bounds the compression level. Writing goes the other way, through a temporary file that is
 * renamed over the old one. The key names stand in both directions, so a key that is written must
 * also be known to on_value, or the next load refuses the file.
 */
#include "server/settings.h"

#include <ini.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace server {
namespace {

// Passed through ini_parse's untyped user pointer. The error text stays empty when the parser
// itself fails, which is how load_config_file tells such a failure from a refused setting.
struct ParseState {
  ServerSettings* s;
  std::string error;
};

// Accepts a decimal number of 0 or more that fills the whole text: "16" is read, while "", "16k"
// and "-1" are refused. On refusal the value keeps what it held, such as its default.
template <typename T>
bool read_number(const char* text, T& value) {
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old error would make a
  // good number fail.
  errno = 0;
  long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < 0) return false;
  value = static_cast<T>(v);
  return true;
}

// "a, b , c" as {"a", "b", "c"}.
std::vector<std::string> split_list(const char* text) {
  std::vector<std::string> out;
  std::string item;
  // The loop also handles the terminating zero, because the last item has no comma after it.
  for (const char* p = text;; ++p) {
    if (*p == ',' || *p == '\0') {
      std::size_t b = item.find_first_not_of(" \t"), e = item.find_last_not_of(" \t");
      // Items that are empty or blank are dropped: "a,,b" gives two items and "" gives an empty
      // list.
      if (b != std::string::npos) out.push_back(item.substr(b, e - b + 1));
      item.clear();
      if (*p == '\0') break;
    } else {
      item += *p;
    }
  }
  return out;
}

// Called by ini_parse for each name and value pair; returning 1 accepts the pair and 0 reports an
// error at its line.
int on_value(void* user, const char* section, const char* name, const char* value) {
  auto* st = static_cast<ParseState*>(user);
  ServerSettings& s = *st->s;
  std::string sec = section, key = name;
  for (char& c : sec) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Tested before the key is lowered, so login ids keep their case while section names and
  // [server] keys ignore it. An id given twice keeps the later hash.
  if (sec == "accounts") {
    s.accounts[key] = value;
    return 1;
  }
  // Other sections are skipped without an error, unlike an unknown key inside [server].
  if (sec != "server") return 1;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Stays true for the text settings, which are stored as they come; only numbers can turn it
  // false.
  bool good = true;
  Limits& l = s.limits;
  if (key == "listen")
    s.listen = value;
  else if (key == "port")
    good = read_number(value, s.port);
  else if (key == "workers")
    good = read_number(value, s.workers);
  else if (key == "max_body_bytes")
    good = read_number(value, l.max_body_bytes);
  else if (key == "max_pieces")
    good = read_number(value, l.max_pieces);
  else if (key == "max_piece_bytes")
    good = read_number(value, l.max_piece_bytes);
  else if (key == "max_payload_bytes")
    good = read_number(value, l.max_payload_bytes);
  else if (key == "max_syntax_bytes")
    good = read_number(value, l.max_syntax_bytes);
  else if (key == "max_rows")
    good = read_number(value, l.max_rows);
  else if (key == "max_batch_lines")
    good = read_number(value, l.max_batch_lines);
  else if (key == "busy_timeout_ms")
    good = read_number(value, l.busy_timeout_ms);
  else if (key == "compression_level")
    good = read_number(value, l.compression_level);
  else if (key == "postgres_servers")
    s.postgres_servers = split_list(value);
  else if (key == "request_timeout_ms")
    good = read_number(value, l.request_timeout_ms);
  else if (key == "max_request_bytes")
    good = read_number(value, l.max_request_bytes);
  else if (key == "memory_budget_bytes")
    good = read_number(value, l.memory_budget_bytes);
  else if (key == "budget_wait_ms")
    good = read_number(value, l.budget_wait_ms);
  else if (key == "max_answer_bytes")
    good = read_number(value, l.max_answer_bytes);
  else if (key == "header_timeout_ms")
    good = read_number(value, l.header_timeout_ms);
  else if (key == "body_timeout_ms")
    good = read_number(value, l.body_timeout_ms);
  else if (key == "write_timeout_ms")
    good = read_number(value, l.write_timeout_ms);
  else if (key == "keepalive_timeout_ms")
    good = read_number(value, l.keepalive_timeout_ms);
  else if (key == "max_connections")
    good = read_number(value, l.max_connections);
  else if (key == "max_connections_per_address")
    good = read_number(value, l.max_connections_per_address);
  else if (key == "max_workers_per_address")
    good = read_number(value, l.max_workers_per_address);
  else if (key == "login_free_failures")
    good = read_number(value, l.login_free_failures);
  else if (key == "login_max_delay_ms")
    good = read_number(value, l.login_max_delay_ms);
  else if (key == "max_password_iterations")
    good = read_number(value, l.max_password_iterations);
  else if (key == "shutdown_grace_ms")
    good = read_number(value, l.shutdown_grace_ms);
  else if (key == "postgres_idle_timeout_ms")
    good = read_number(value, l.postgres_idle_timeout_ms);
  else if (key == "wsdl_address")
    s.wsdl_address = value;
  else {
    // A misspelt key fails the load instead of silently leaving a default in force. The data
    // folder and the configuration file's own path are not among the known keys, so they are
    // refused here too.
    st->error = "unknown setting [server] " + key;
    return 0;
  }
  if (!good) {
    st->error = "setting [server] " + key + " needs a whole number of 0 or more";
    return 0;
  }
  return 1;
}

}  // namespace

// Changes the settings in place while parsing, so after a failure they may already hold some of
// the file's values.
Status load_config_file(const std::filesystem::path& path, ServerSettings& s, bool& exists) {
  std::error_code ec;
  exists = std::filesystem::exists(path, ec);
  if (!exists) return Status::success();
  ParseState st{&s, {}};
  int rc = ini_parse(path.c_str(), on_value, &st);
  // A positive result is the number of a bad line; a negative one means that the file could not be
  // opened or memory ran out, so there is no line to name.
  if (rc != 0) {
    std::string where = rc > 0 ? " at line " + std::to_string(rc) : "";
    return Status::invalid("configuration file " + path.string() + where + ": " +
                           (st.error.empty() ? std::string("cannot be read") : st.error));
  }
  // Brings the level into 1 to 12 instead of refusing it: 0 becomes 1 and 20 becomes 12. With no
  // file, the function has returned before this point.
  if (s.limits.compression_level < 1) s.limits.compression_level = 1;
  if (s.limits.compression_level > 12) s.limits.compression_level = 12;
  return Status::success();
}

Status write_config_file(const std::filesystem::path& path, const ServerSettings& s) {
  // The temporary file lies beside the target, so the rename stays within one folder and can
  // replace the file in one step.
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  {
    // The inner block closes the stream before the rename below.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return Status::failed("cannot write " + tmp.string());
    ::chmod(tmp.c_str(), 0600);
    out << "; Quill data server settings. Accounts hold salted password hashes.\n"
        << "[server]\n"
        << "listen = " << s.listen << "\n"
        << "port = " << s.port << "\n"
        << "workers = " << s.workers << "\n"
        << (s.wsdl_address.empty() ? "" : "wsdl_address = " + s.wsdl_address + "\n")
        << "max_body_bytes = " << s.limits.max_body_bytes << "\n"
        << "max_pieces = " << s.limits.max_pieces << "\n"
        << "max_piece_bytes = " << s.limits.max_piece_bytes << "\n"
        << "max_payload_bytes = " << s.limits.max_payload_bytes << "\n"
        << "max_syntax_bytes = " << s.limits.max_syntax_bytes << "\n"
        << "max_rows = " << s.limits.max_rows << "\n"
        << "max_batch_lines = " << s.limits.max_batch_lines << "\n"
        << "busy_timeout_ms = " << s.limits.busy_timeout_ms << "\n"
        << "compression_level = " << s.limits.compression_level << "\n"
        << "request_timeout_ms = " << s.limits.request_timeout_ms << "\n"
        << "max_request_bytes = " << s.limits.max_request_bytes << "\n"
        << "memory_budget_bytes = " << s.limits.memory_budget_bytes << "\n"
        << "budget_wait_ms = " << s.limits.budget_wait_ms << "\n"
        << "max_answer_bytes = " << s.limits.max_answer_bytes << "\n"
        << "header_timeout_ms = " << s.limits.header_timeout_ms << "\n"
        << "body_timeout_ms = " << s.limits.body_timeout_ms << "\n"
        << "write_timeout_ms = " << s.limits.write_timeout_ms << "\n"
        << "keepalive_timeout_ms = " << s.limits.keepalive_timeout_ms << "\n"
        << "max_connections = " << s.limits.max_connections << "\n"
        << "max_connections_per_address = " << s.limits.max_connections_per_address << "\n"
        << "max_workers_per_address = " << s.limits.max_workers_per_address << "\n"
        << "login_free_failures = " << s.limits.login_free_failures << "\n"
        << "login_max_delay_ms = " << s.limits.login_max_delay_ms << "\n"
        << "max_password_iterations = " << s.limits.max_password_iterations << "\n"
        << "shutdown_grace_ms = " << s.limits.shutdown_grace_ms << "\n"
        << "postgres_idle_timeout_ms = " << s.limits.postgres_idle_timeout_ms << "\n";
    // Joined in the form that split_list reads; an empty list leaves an empty value, which loads
    // as an empty list again.
    out << "postgres_servers = ";
    for (std::size_t i = 0; i < s.postgres_servers.size(); ++i) out << (i ? ", " : "") << s.postgres_servers[i];
    out << "\n\n[accounts]\n";
    for (const auto& [id, hash] : s.accounts) out << id << " = " << hash << "\n";
    // Buffered output may fail only when it reaches the disk, for instance when that is full.
    // Flushing before the check keeps an incomplete file from replacing the good one.
    out.flush();
    if (!out) return Status::failed("cannot write " + tmp.string());
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) return Status::failed("cannot replace " + path.string() + ": " + ec.message());
  return Status::success();
}

}  // namespace server
