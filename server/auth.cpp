#include "server/auth.h"

#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "server/password.h"

namespace quill::server {

AccountCheck::AccountCheck(std::map<std::string, std::string> accounts) {
  for (auto& [id, hash] : accounts) accounts_.emplace(id, std::move(hash));
  if (RAND_bytes(key_.data(), static_cast<int>(key_.size())) != 1) throw std::runtime_error("no secure random source");
}

AccountCheck::Digest AccountCheck::digest(std::string_view logid, std::string_view password) const {
  std::string msg;
  msg.reserve(logid.size() + 1 + password.size());
  msg.append(logid);
  msg.push_back('\0');
  msg.append(password);
  Digest d{};
  unsigned int n = 0;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()), reinterpret_cast<const unsigned char*>(msg.data()),
       msg.size(), d.data(), &n);
  OPENSSL_cleanse(msg.data(), msg.size());
  return d;
}

void AccountCheck::replace(const std::map<std::string, std::string>& accounts) {
  std::lock_guard<std::mutex> lock(mu_);
  accounts_.clear();
  for (const auto& [id, hash] : accounts) accounts_.emplace(id, hash);
  verified_.clear();
}

bool AccountCheck::verify(std::string_view logid, std::string_view password) {
  std::string hash;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = accounts_.find(logid);
    if (it != accounts_.end()) hash = it->second;
  }
  if (hash.empty()) {
    // Same cost as a wrong password, so that account names cannot be probed.
    verify_password(password, "pbkdf2-sha256$210000$AAAAAAAAAAAAAAAAAAAAAA==$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
    return false;
  }
  Digest d = digest(logid, password);
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto v = verified_.find(logid);
    if (v != verified_.end() && CRYPTO_memcmp(v->second.data(), d.data(), d.size()) == 0) return true;
  }
  if (!verify_password(password, hash)) return false;
  std::lock_guard<std::mutex> lock(mu_);
  verified_[std::string(logid)] = d;
  return true;
}

}  // namespace quill::server
