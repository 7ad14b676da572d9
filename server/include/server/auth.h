// Login checks against the server's configured accounts.
//
// A successful check is remembered as a keyed digest (HMAC-SHA256 under a key
// drawn at start) of the password, so that repeated requests of one client do
// not pay the password hash each time; a wrong password always pays it. The
// clear password is never kept. Thread-safe.
#pragma once

#include <array>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace quill::server {

class AccountCheck {
 public:
  // `accounts`: logid -> password hash (password.h).
  explicit AccountCheck(std::map<std::string, std::string> accounts);

  bool verify(std::string_view logid, std::string_view password);
  // Replaces the accounts and forgets every remembered login.
  void replace(const std::map<std::string, std::string>& accounts);

 private:
  using Digest = std::array<unsigned char, 32>;
  Digest digest(std::string_view logid, std::string_view password) const;

  std::map<std::string, std::string, std::less<>> accounts_;  // guarded by mu_ after start
  std::array<unsigned char, 32> key_{};
  std::mutex mu_;
  std::map<std::string, Digest, std::less<>> verified_;
};

}  // namespace quill::server
