/*
 * Turns bytes into padded Base64 text and back, with no state kept between calls. Encoding packs
 * three bytes into 24 bits and cuts them into four 6-bit indexes; decoding shifts 6-bit values
 * into an accumulator and emits a byte whenever eight bits are waiting.
 */
#include "util/base64.hpp"

namespace kiv {

namespace {
constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string base64_encode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    out.push_back(ALPHABET[(v >> 18) & 63]);
    out.push_back(ALPHABET[(v >> 12) & 63]);
    out.push_back(ALPHABET[(v >> 6) & 63]);
    out.push_back(ALPHABET[v & 63]);
  }
  // One or two bytes are left: the missing ones count as zero bits and '=' fills the group, so the
  // single byte "M" (0x4D) gives indexes 19 and 16, "TQ==".
  if (i < in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out.push_back(ALPHABET[(v >> 18) & 63]);
    out.push_back(ALPHABET[(v >> 12) & 63]);
    out.push_back(i + 1 < in.size() ? ALPHABET[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text, std::string& reason) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned acc = 0;
  int bits = 0;
  std::size_t count = 0;
  for (const char c : text) {
    const int v = value_of(c);
    if (v < 0) continue;  // line breaks, padding, anything else
    ++count;
    // Old bits may run off the top of acc: at most 6 unread bits remain between rounds, and the
    // mask below drops the rest.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // A lone last character carries 6 bits, too few for a byte; after two or three, the 4 or 2 spare
  // bits are dropped unchecked.
  if (count % 4 == 1) {
    reason = "number of data characters (" + std::to_string(count) + ") cannot be 1 more than a multiple of 4";
    return std::nullopt;
  }
  return out;
}

}  // namespace kiv
