/*
 * Checks logins against stored password hashes and makes repeated failures wait, per account and
 * per client address. verify() first asks throttled(), then tries a remembered digest of an
 * earlier good login, and only then runs the slow password hash; the outcome clears or raises the
 * failure counts. Accounts, digests and counts are shared between threads under mu_, which is not
 * held during the slow hash.
 */
#include "server/auth.h"

#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

#include "server/password.h"

namespace server {

// policy_ has to be set before set_accounts(), which reads its iteration limit. No lock is needed
// while no other thread can know the object.
AccountCheck::AccountCheck(std::map<std::string, std::string> accounts, LoginPolicy policy) : policy_(policy) {
  if (RAND_bytes(key_.data(), static_cast<int>(key_.size())) != 1) throw std::runtime_error("no secure random source");
  set_accounts(accounts);
}

// The caller holds mu_, except in the constructor. The dummy hash gets the highest iteration count
// among the accounts, at least the default and at most the policy's limit; counts above the limit
// are left out because verify() does not run those hashes.
void AccountCheck::set_accounts(const std::map<std::string, std::string>& accounts) {
  accounts_.clear();
  int cost = kDefaultPasswordIterations;
  for (const auto& [id, hash] : accounts) {
    accounts_.emplace(id, hash);
    int n = password_iterations(hash);
    if (n > 0 && n <= policy_.max_iterations) cost = std::max(cost, n);
  }
  cost = std::min(cost, policy_.max_iterations);
  dummy_hash_ = "pbkdf2-sha256$" + std::to_string(cost) +
                "$AAAAAAAAAAAAAAAAAAAAAA==$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
}

AccountCheck::Digest AccountCheck::digest(std::string_view logid, std::string_view password) const {
  std::string msg;
  // Reserving the full size avoids a reallocation, which would leave a copy of the password in
  // freed memory that the cleanse below does not reach.
  msg.reserve(logid.size() + 1 + password.size());
  msg.append(logid);
  // The separator keeps "ab" with "c" apart from "a" with "bc".
  msg.push_back('\0');
  msg.append(password);
  Digest d{};
  unsigned int n = 0;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()), reinterpret_cast<const unsigned char*>(msg.data()),
       msg.size(), d.data(), &n);
  OPENSSL_cleanse(msg.data(), msg.size());
  return d;
}

// The failure counts stay, so loading new accounts does not end a wait.
void AccountCheck::replace(const std::map<std::string, std::string>& accounts) {
  MutexLock lock(mu_);
  set_accounts(accounts);
  verified_.clear();
}

int AccountCheck::unknown_account_cost() {
  MutexLock lock(mu_);
  return password_iterations(dummy_hash_);
}

// The caller holds mu_. Either wait is enough to hold a login back; an empty client is not looked
// up.
bool AccountCheck::throttled(std::string_view logid, std::string_view client, clock::time_point now) {
  auto waits = [&](const std::map<std::string, Failures, std::less<>>& m, std::string_view key) {
    auto it = m.find(key);
    return it != m.end() && now < it->second.next_try;
  };
  return waits(account_failures_, logid) || (!client.empty() && waits(address_failures_, client));
}

void AccountCheck::failed(std::string_view logid, std::string_view client, clock::time_point now) {
  auto count = [&](std::map<std::string, Failures, std::less<>>& m, std::string_view key) {
    // Bounded: an attacker naming ever new accounts must not grow it without end.
    if (m.size() >= 100'000 && m.find(key) == m.end()) m.clear();
    Failures& f = m[std::string(key)];
    ++f.count;
    // With free_failures 5, the fifth failure gives 0 and a wait of 1 second, the sixth 2, the
    // seventh 4, up to max_delay. The cap of 20 keeps the shift in range.
    int over = f.count - policy_.free_failures;
    if (over >= 0) {
      auto delay = std::chrono::milliseconds(1000) * (1LL << std::min(over, 20));
      f.next_try = now + std::min<std::chrono::milliseconds>(delay, policy_.max_delay);
    }
  };
  count(account_failures_, logid);
  if (!client.empty()) count(address_failures_, client);
}

LoginResult AccountCheck::verify(std::string_view logid, std::string_view password, std::string_view client) {
  std::string hash;
  std::string dummy;
  {
    MutexLock lock(mu_);
    if (throttled(logid, client, clock::now())) return LoginResult::throttled;
    auto it = accounts_.find(logid);
    if (it != accounts_.end()) hash = it->second;
    // Copied, because replace() may change both hashes once the lock is released.
    dummy = dummy_hash_;
  }
  bool good = false;
  // The result of the dummy check is dropped, so `good` stays false whatever password was sent.
  if (hash.empty() || password_iterations(hash) > policy_.max_iterations) {
    // Same cost as a wrong password, so that account names cannot be probed.
    verify_password(password, dummy);
  } else {
    Digest d = digest(logid, password);
    {
      MutexLock lock(mu_);
      auto v = verified_.find(logid);
      good = v != verified_.end() && CRYPTO_memcmp(v->second.data(), d.data(), d.size()) == 0;
    }
    if (!good) good = verify_password(password, hash);
    if (good) {
      MutexLock lock(mu_);
      verified_[std::string(logid)] = d;
    }
  }
  MutexLock lock(mu_);
  if (good) {
    account_failures_.erase(std::string(logid));
    if (!client.empty()) address_failures_.erase(std::string(client));
    return LoginResult::ok;
  }
  failed(logid, client, clock::now());
  return LoginResult::refused;
}

bool AccountCheck::must_wait(std::string_view account, std::string_view client) {
  MutexLock lock(mu_);
  return throttled(account, client, clock::now());
}

// Feeds the same counts as verify(), for a check made elsewhere: must_wait() is asked before it,
// and this is told the outcome.
void AccountCheck::record(std::string_view account, std::string_view client, bool good) {
  MutexLock lock(mu_);
  if (good) {
    account_failures_.erase(std::string(account));
    if (!client.empty()) address_failures_.erase(std::string(client));
  } else {
    failed(account, client, clock::now());
  }
}

}  // namespace server
