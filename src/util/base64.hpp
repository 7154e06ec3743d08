#pragma once
// Base64 (RFC 4648, standard alphabet, padded), for archives carried in exec
// bodies and WebSocket handshake keys.
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

std::string base64_encode(std::string_view bytes);
// Characters outside the Base64 alphabet (line breaks above all) are
// skipped. Nothing, with the reason, when what is left is not Base64.
std::optional<std::string> base64_decode(std::string_view text, std::string& reason);

}  // namespace kiv
