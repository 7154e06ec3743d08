/*
 * Parses a whole string as a double: it strips the text and drops a leading plus, because
 * std::from_chars accepts neither leading blanks nor '+'.
 */
#include "commands/common/view_support.hpp"

#include <charconv>

namespace kiv {

std::optional<double> _to_double(std::string_view text) {
  std::string s = strip(text);
  std::string_view v = s;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  double d = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
  // Requiring the parse to reach the end rejects "12abc"; an out-of-range "1e999" fails through
  // `ec`.
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return d;
}

}  // namespace kiv
