// Salted password hashes for the server's accounts.
//
// Hashes are PBKDF2-HMAC-SHA256 (OpenSSL) with a random 16-byte salt, kept as
// one text: "pbkdf2-sha256$<iterations>$<salt base64>$<hash base64>". Only such
// texts are stored in the server's configuration file; the clear password is
// never stored or logged. Functions are thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace server {

inline constexpr int kDefaultPasswordIterations = 210000;

// A new hash text of `password` with a fresh random salt.
std::string hash_password(std::string_view password, int iterations = kDefaultPasswordIterations);

// True when `password` matches `hash_text`; false for any malformed hash text.
// Compares in constant time.
bool verify_password(std::string_view password, std::string_view hash_text);

// The iteration count of a hash text, or -1 when it is not one.
int password_iterations(std::string_view hash_text);

// `n` random bytes as URL-safe text without padding (about 4/3 n characters),
// from the system's secure random source.
std::string random_token(std::size_t n);

}  // namespace server
