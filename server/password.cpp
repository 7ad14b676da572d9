/*
 * Turns a password into a self-describing text of scheme, iteration count, salt and hash joined by
 * '$', checks a password against such a text, and makes random tokens. Hashing and checking share
 * derive(), so equal password, salt and count give the same 32 bytes on both paths. Count and salt
 * travel inside the text, so a check needs no other state. Text that does not parse yields false
 * or -1, while a failing random source throws.
 */
#include "server/password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <stdexcept>
#include <vector>

namespace server {
namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
// A check takes its count from the stored text, so this cap also bounds the work that one text can
// demand.
constexpr int kMaxIterations = 10'000'000;

std::string b64(const unsigned char* data, std::size_t n) {
  // Every started group of three bytes takes four characters: 16 bytes give 24. EVP_EncodeBlock
  // also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((n + 2) / 3), '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

bool unb64(std::string_view text, std::vector<unsigned char>& out) {
  if (text.empty() || text.size() % 4 != 0 || text.size() > 1024) return false;
  out.assign(text.size() / 4 * 3, 0);
  int n =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts the zero bytes that '=' stands for, so they are taken off: 44
  // characters decode to 33 bytes, and one '=' leaves 32.
  std::size_t pad = 0;
  if (text.back() == '=') ++pad;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return true;
}

bool derive(std::string_view password, const unsigned char* salt, std::size_t salt_n, int iterations,
            unsigned char* out, std::size_t out_n) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, static_cast<int>(salt_n),
                           iterations, EVP_sha256(), static_cast<int>(out_n), out) == 1;
}

}  // namespace

std::string hash_password(std::string_view password, int iterations) {
  unsigned char salt[kSaltBytes];
  unsigned char hash[kHashBytes];
  if (iterations < 1 || iterations > kMaxIterations) throw std::invalid_argument("bad iteration count");
  if (RAND_bytes(salt, sizeof salt) != 1) throw std::runtime_error("no secure random source");
  if (!derive(password, salt, sizeof salt, iterations, hash, sizeof hash)) throw std::runtime_error("PBKDF2 failed");
  std::string text(kScheme);
  text += '$';
  text += std::to_string(iterations);
  text += '$';
  text += b64(salt, sizeof salt);
  text += '$';
  text += b64(hash, sizeof hash);
  OPENSSL_cleanse(hash, sizeof hash);
  return text;
}

bool verify_password(std::string_view password, std::string_view hash_text) {
  auto next = [&](std::string_view& rest) {
    auto p = rest.find('$');
    std::string_view part = rest.substr(0, p);
    // With no '$' left the remainder becomes empty, so a missing field reads as empty text and
    // fails the checks below.
    rest = p == std::string_view::npos ? std::string_view() : rest.substr(p + 1);
    return part;
  };
  std::string_view rest = hash_text;
  if (next(rest) != kScheme) return false;
  std::string_view iter_text = next(rest);
  std::string_view salt_text = next(rest);
  std::string_view hash_part = rest;
  int iterations = 0;
  auto [ptr, ec] = std::from_chars(iter_text.data(), iter_text.data() + iter_text.size(), iterations);
  // from_chars stops quietly at the first non-digit: "12x" parses as 12, and only the ptr test
  // rejects it.
  if (ec != std::errc() || ptr != iter_text.data() + iter_text.size()) return false;
  if (iterations < 1 || iterations > kMaxIterations) return false;
  std::vector<unsigned char> salt, expected;
  if (!unb64(salt_text, salt) || !unb64(hash_part, expected) || expected.size() != kHashBytes) return false;
  unsigned char actual[kHashBytes];
  if (!derive(password, salt.data(), salt.size(), iterations, actual, sizeof actual)) return false;
  // The comparison takes equally long wherever the bytes differ, so its timing does not tell how
  // much matched.
  bool same = CRYPTO_memcmp(actual, expected.data(), kHashBytes) == 0;
  OPENSSL_cleanse(actual, sizeof actual);
  return same;
}

int password_iterations(std::string_view hash_text) {
  if (hash_text.substr(0, kScheme.size()) != kScheme || hash_text.size() <= kScheme.size() ||
      hash_text[kScheme.size()] != '$') {
    return -1;
  }
  std::string_view rest = hash_text.substr(kScheme.size() + 1);
  int iterations = 0;
  auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), iterations);
  // The end test must come before *ptr is read.
  if (ec != std::errc() || ptr == rest.data() + rest.size() || *ptr != '$' || iterations < 1) return -1;
  return iterations;
}

std::string random_token(std::size_t n) {
  std::vector<unsigned char> bytes(n);
  if (n > 0 && RAND_bytes(bytes.data(), static_cast<int>(n)) != 1) throw std::runtime_error("no secure random source");
  // Sixteen bytes give 24 characters, 22 once the padding is gone.
  std::string text = b64(bytes.data(), n);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

}  // namespace server
