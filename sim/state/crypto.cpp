/*
 * Makes random names and tokens, and turns bytes into digests written as lower-case hex. Tokens
 * and both digests end in the same hex helper, two digits a byte, so a SHA-256 result is 64
 * characters long.
 */
#include "state/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <random>
#include <stdexcept>
#include <vector>

namespace kivsim {

std::string short_id(std::size_t n) {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // One generator per thread, seeded on first use, so callers on several threads need no lock.
  thread_local std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<int> pick(0, 35);
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(alphabet[pick(rng)]);
  return out;
}

namespace {
std::string hex(const unsigned char* p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    // The high half goes first: byte 0xAF becomes "af".
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}
}  // namespace

std::string random_hex_token(const std::string& prefix, std::size_t nbytes) {
  std::vector<unsigned char> bytes(nbytes);
  // RAND_bytes answers 1 on success; anything else throws, so no token is built from unfilled
  // bytes.
  if (RAND_bytes(bytes.data(), static_cast<int>(nbytes)) != 1) throw std::runtime_error("no random bytes");
  return prefix + hex(bytes.data(), nbytes);
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  return hex(md, len);
}

std::string hmac_sha256_hex(std::string_view key, std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(bytes.data()),
       bytes.size(), md, &len);
  return hex(md, len);
}

}  // namespace kivsim
