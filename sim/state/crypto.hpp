#pragma once
// Random names and secrets, and the digests the platform keeps instead of
// the secrets (OpenSSL underneath).
#include <cstddef>
#include <string>
#include <string_view>

namespace kivsim {

// Random text of `n` characters from a-z and 0-9 (names of sessions, pods):
// unpredictable enough to tell things apart, not to keep anything secret.
std::string short_id(std::size_t n = 6);
// `prefix` followed by 2*nbytes lower-case hex digits from the system's
// cryptographic random source.
std::string random_hex_token(const std::string& prefix, std::size_t nbytes = 20);

std::string sha256_hex(std::string_view bytes);
std::string hmac_sha256_hex(std::string_view key, std::string_view bytes);

}  // namespace kivsim
