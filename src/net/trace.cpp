#include "net/trace.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "util/io.hpp"
#include "util/text.hpp"

namespace kiv {

namespace {

constexpr std::string_view MASK = "***";
constexpr std::string_view PREFIX = "kiv api: ";
// Shorter "secrets" would blank out ordinary letters all over the line; no
// token is that short.
constexpr std::size_t MIN_SECRET = 4;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::size_t ifind(std::string_view text, std::string_view word, std::size_t from = 0) {
  for (std::size_t i = from; i + word.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < word.size() && lower(text[i + k]) == word[k]) ++k;
    if (k == word.size()) return i;
  }
  return std::string_view::npos;
}

bool one_of(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A query item's name as the server reads it: percent-decoded, "+" a blank.
std::string decoded_name(std::string_view raw) {
  std::string name;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && hex(raw[i + 1]) >= 0 && hex(raw[i + 2]) >= 0) {
      name.push_back(lower(static_cast<char>(hex(raw[i + 1]) * 16 + hex(raw[i + 2]))));
      i += 2;
    } else {
      name.push_back(raw[i] == '+' ? ' ' : lower(raw[i]));
    }
  }
  return name;
}

bool secret_name(std::string_view raw) {
  const std::string name = decoded_name(raw);
  return name == "t" || name.find("token") != std::string::npos;
}

void mask_exact(std::string& text, std::vector<std::string> secrets) {
  // The longest first: a secret that holds another is masked whole.
  std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const std::string& s : secrets) {
    if (s.size() < MIN_SECRET) continue;
    for (std::size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + MASK.size())) {
      text.replace(at, s.size(), MASK);
    }
  }
}

// "Authorization: ..." and "Proxy-Authorization: ..." up to the line's end.
void mask_authorization(std::string& text) {
  static constexpr std::string_view NAME = "authorization:";
  for (std::size_t at = ifind(text, NAME); at != std::string::npos; at = ifind(text, NAME, at + NAME.size())) {
    const std::size_t value = at + NAME.size();
    const std::size_t end = std::min(text.find_first_of("\r\n", value), text.size());
    if (end > value) text.replace(value, end - value, " " + std::string(MASK));
  }
}

// "scheme://user:password@host" as "scheme://***@host".
void mask_user_info(std::string& text) {
  for (std::size_t at = text.find("://"); at != std::string::npos; at = text.find("://", at + 3)) {
    const std::size_t start = at + 3;
    std::size_t end = start;
    while (end < text.size() && !one_of(text[end], "/?# \t\r\n\"'<>")) ++end;
    const std::size_t sign = std::string_view(text).substr(start, end - start).rfind('@');
    if (sign != std::string_view::npos && sign > 0) text.replace(start, sign, MASK);
  }
}

// The value of every query item with a secret name: "?t=...", "&token=...",
// also at the very start of the text or after a blank.
std::string mask_query(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (i == 0 || one_of(text[i - 1], "?&; \t\r\n")) {
      std::size_t eq = i;
      while (eq < text.size() && !one_of(text[eq], "=&#;?/ \t\r\n")) ++eq;
      if (eq < text.size() && text[eq] == '=' && eq > i && secret_name(text.substr(i, eq - i))) {
        std::size_t end = eq + 1;
        while (end < text.size() && !one_of(text[end], "&#; \t\r\n")) ++end;
        if (end > eq + 1) {
          out.append(text.substr(i, eq + 1 - i)).append(MASK);
          i = end;
          continue;
        }
      }
    }
    out.push_back(text[i++]);
  }
  return out;
}

}  // namespace

bool debug_wants_api(std::string_view value) {
  std::size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && one_of(value[i], ", \t")) ++i;
    std::size_t end = i;
    while (end < value.size() && !one_of(value[end], ", \t")) ++end;
    const std::string_view word = value.substr(i, end - i);
    if (word.size() == 3 && lower(word[0]) == 'a' && lower(word[1]) == 'p' && lower(word[2]) == 'i') return true;
    i = end;
  }
  return false;
}

bool api_trace_on() {
  static const bool on = [] {
    const char* v = std::getenv(DEBUG_VARIABLE);
    return v && debug_wants_api(v);
  }();
  return on;
}

std::string redact(std::string_view text, const std::vector<std::string>& secrets) {
  std::string t(text);
  mask_exact(t, secrets);
  mask_authorization(t);
  mask_user_info(t);
  return mask_query(t);
}

std::vector<std::string> header_secrets(const std::vector<std::string>& headers) {
  std::vector<std::string> found;
  for (const std::string& h : headers) {
    const std::size_t colon = h.find(':');
    if (colon == std::string::npos || !decoded_name(h.substr(0, colon)).ends_with("authorization")) continue;
    std::string_view value = std::string_view(h).substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (!value.empty()) found.emplace_back(value);
    if (const std::size_t sp = value.find(' '); sp != std::string_view::npos) found.emplace_back(value.substr(sp + 1));
  }
  return found;
}

CallTrace::CallTrace(std::string_view method, std::string_view url, std::vector<std::string> secrets,
                     std::string_view proxy, std::string_view what, std::uint64_t bytes)
    : on_(api_trace_on()) {
  if (!on_) return;
  start_ = std::chrono::steady_clock::now();
  secrets_ = std::move(secrets);
  call_ = std::string(method) + " " + std::string(url);
  std::string line = "> " + call_;
  if (!proxy.empty()) line += " via " + std::string(proxy);
  line += " (" + std::string(what) + ", " + std::to_string(bytes) + " bytes)";
  write(line);
}

void CallTrace::answered(int status, std::string_view reason, std::string_view what, std::uint64_t bytes) {
  if (done()) return;
  done_ = true;
  std::string line = "< " + std::to_string(status);
  if (!reason.empty()) line += " " + std::string(reason);
  line += " for " + call_ + " in " + std::to_string(elapsed_ms()) + " ms (" + std::string(what) + ", " +
          std::to_string(bytes) + " bytes)";
  write(line);
}

void CallTrace::failed(std::string_view why) {
  if (done()) return;
  done_ = true;
  write("< no answer for " + call_ + " after " + std::to_string(elapsed_ms()) + " ms: " + std::string(why));
}

void CallTrace::broken(int status, std::string_view reason, std::string_view what, std::uint64_t bytes,
                       std::string_view why) {
  if (done()) return;
  done_ = true;
  std::string line = "< " + std::to_string(status);
  if (!reason.empty()) line += " " + std::string(reason);
  line += " for " + call_ + ", broken off after " + std::to_string(elapsed_ms()) + " ms (" + std::string(what) +
          ", " + std::to_string(bytes) + " bytes): " + std::string(why);
  write(line);
}

long long CallTrace::elapsed_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
}

void CallTrace::write(const std::string& line) const {
  clear_shown_status_line();
  std::string text(PREFIX);
  text += safe_text(redact(line, secrets_));
  text.push_back('\n');
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(2, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a trace that cannot be written is not the command's failure
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace kiv
