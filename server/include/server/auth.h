// Login checks against the server's configured accounts.
//
// A successful check is remembered as a keyed digest (HMAC-SHA256 under a key
// drawn at start) of the password, so that repeated requests of one client do
// not pay the password hash each time; a wrong password always pays it, and
// an unknown account pays as much as the costliest configured one, so that
// the timing does not tell whether an account exists. Failed logins are
// throttled per account and per client address: after `free_failures` in a
// row, each further try must wait (1 s, doubling up to `max_delay`) and is
// refused without a check until then. The clear password is never kept.
// Thread-safe.
#pragma once

#include <array>
#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "server/mutex.h"

namespace server {

struct LoginPolicy {
  int max_iterations = 1'000'000;  // hashes with more iterations are refused
  int free_failures = 5;
  std::chrono::milliseconds max_delay{60'000};
};

enum class LoginResult { ok, refused, throttled };

class AccountCheck {
 public:
  // `accounts`: logid -> password hash (password.h).
  explicit AccountCheck(std::map<std::string, std::string> accounts, LoginPolicy policy = {});

  LoginResult verify(std::string_view logid, std::string_view password, std::string_view client = {});
  // For logins that another party checks (a database): whether `account` or
  // `client` must still wait after failed logins, and the outcome of a check,
  // counted as verify() counts its own.
  bool must_wait(std::string_view account, std::string_view client);
  void record(std::string_view account, std::string_view client, bool good);
  // Replaces the accounts and forgets every remembered login.
  void replace(const std::map<std::string, std::string>& accounts);
  // The iterations an unknown account's check costs: those of the costliest
  // configured account within the bound (at least the default).
  int unknown_account_cost();

 private:
  using Digest = std::array<unsigned char, 32>;
  using clock = std::chrono::steady_clock;
  struct Failures {
    int count = 0;
    clock::time_point next_try{};
  };
  Digest digest(std::string_view logid, std::string_view password) const;
  void set_accounts(const std::map<std::string, std::string>& accounts) REQUIRES(mu_);
  bool throttled(std::string_view logid, std::string_view client, clock::time_point now) REQUIRES(mu_);
  void failed(std::string_view logid, std::string_view client, clock::time_point now) REQUIRES(mu_);

  LoginPolicy policy_;
  std::map<std::string, std::string, std::less<>> accounts_ GUARDED_BY(mu_);
  std::string dummy_hash_ GUARDED_BY(mu_);  // as costly as the costliest account
  std::array<unsigned char, 32> key_{};
  Mutex mu_;
  std::map<std::string, Digest, std::less<>> verified_ GUARDED_BY(mu_);
  std::map<std::string, Failures, std::less<>> account_failures_ GUARDED_BY(mu_);
  std::map<std::string, Failures, std::less<>> address_failures_ GUARDED_BY(mu_);
};

}  // namespace server
