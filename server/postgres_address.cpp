/*
 * Parses a PostgreSQL server address into a lower-case host and a port, and matches a request's
 * server against the list in servers_. A blank request takes the first entry of that list; any
 * other must equal one entry in both host and port.
 */
#include <cctype>
#include <cstdlib>
#include <string>

#include "platform/text.h"
#include "server/postgres_db.h"

namespace server {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool parse_pg_server(std::string_view text, std::pair<std::string, int>& out) {
  std::string t = platform::trim(std::string(text));
  if (t.empty()) return false;
  std::string host;
  std::string port;
  if (t.front() == '[') {
    auto close = t.find(']');
    if (close == std::string::npos) return false;
    // "[::1]:5433" gives host "::1" and port 5433.
    host = t.substr(1, close - 1);
    std::string rest = t.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
  } else {
    auto colon = t.find(':');
    if (colon != std::string::npos && t.find(':', colon + 1) != std::string::npos) {
      host = t;  // a bare IPv6 address
    } else if (colon != std::string::npos) {
      host = t.substr(0, colon);
      port = t.substr(colon + 1);
    } else {
      host = t;
    }
  }
  if (host.empty()) return false;
  for (char c : host) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '_')) return false;
  }
  int p = kPostgresDefaultPort;
  // An empty port, as in "db:", keeps the default.
  if (!port.empty()) {
    // Five digits at most keep atoi from overflowing; 99999 then fails the range test.
    if (port.size() > 5) return false;
    for (char c : port)
      if (!is_digit(c)) return false;
    p = std::atoi(port.c_str());
    if (p < 1 || p > 65535) return false;
  }
  out = {platform::lower(host), p};
  return true;
}

bool PostgresBackend::server_of(const ConnectRequest& request, std::pair<std::string, int>& out) const {
  if (platform::trim(request.server).empty()) {
    if (servers_.empty()) return false;
    out = servers_.front();
    return true;
  }
  // `out` is filled even when the address is then not found in servers_ and the result is false.
  if (!parse_pg_server(request.server, out)) return false;
  for (const auto& s : servers_)
    if (s == out) return true;
  return false;
}

}  // namespace server
