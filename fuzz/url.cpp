// The URL builder, on arbitrary names and values: a name is refused or
// becomes one path segment that is never "/"-split, "." or "..", and reads
// back as the name; a query value stays one value; a path value never holds
// a ".." segment.
#include <stdexcept>

#include "client/url.hpp"
#include "fuzz_support.hpp"
#include "util/exit.hpp"
#include "util/text.hpp"

using namespace kiv;

namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // the builder writes upper-case hex only
}

// Percent-decoding that accepts nothing but well-formed escapes.
bool decode(std::string_view t, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '%') {
      out.push_back(t[i]);
      continue;
    }
    if (i + 2 >= t.size()) return false;
    const int hi = hex(t[i + 1]), lo = hex(t[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

// One encoded segment or value: printable ASCII only, none of `banned`, and
// it decodes back to `original`.
void check_encoded(std::string_view enc, std::string_view original, std::string_view banned, const char* what) {
  for (std::size_t i = 0; i < enc.size(); ++i) {
    const auto c = static_cast<unsigned char>(enc[i]);
    FUZZ_CHECK(c > 0x20 && c < 0x7F, what, enc, i);
    FUZZ_CHECK(banned.find(enc[i]) == std::string_view::npos, what, enc, i);
  }
  std::string back;
  FUZZ_CHECK(decode(enc, back) && back == original, "an encoded value does not decode to what was given", enc, 0);
}

void check_segment(std::string_view path, std::string_view original) {
  constexpr std::string_view BASE = "/agents/";
  FUZZ_CHECK(path.substr(0, BASE.size()) == BASE, "the builder changed the path before the name", path, 0);
  const std::string_view seg = path.substr(BASE.size());
  FUZZ_CHECK(seg != "." && seg != "..", "a name became a dot segment", path, 0);
  check_encoded(seg, original, "/?#[]\"<>\\^`{|} ", "a name's segment holds a byte that splits or ends it");
}

void check_no_dot_dot(std::string_view path) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view seg = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    FUZZ_CHECK(seg != "..", "a path value kept a '..' segment", path, start);
    if (slash == std::string_view::npos) return;
    start = slash + 1;
  }
}

bool has_dot_dot(std::string_view path) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    if (path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start) == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = fuzz::as_text(data, size);

  // A typed name.
  const bool refused = in.empty() || in == "." || in == ".." || in.find('/') != std::string_view::npos ||
                       in.find('%') != std::string_view::npos;
  try {
    ApiPath p("/agents");
    p.name(in);
    FUZZ_CHECK(!refused, "a name that must be refused was taken", in, 0);
    check_segment(p.str(), in);
  } catch (const UsageError& e) {
    FUZZ_CHECK(refused, "an ordinary name was refused", in, 0);
    fuzz::check_terminal_safe(e.what(), {.line_breaks = false, .tabs = false, .colours = false});
  }
  try {
    check_name(in);
    FUZZ_CHECK(!refused, "check_name took a name that must be refused", in, 0);
  } catch (const UsageError&) {
    FUZZ_CHECK(refused, "check_name refused an ordinary name", in, 0);
  }

  // A name from the platform: one segment whatever it holds.
  try {
    ApiPath p("/agents");
    p.platform_name(in);
    check_segment(p.str(), in);
  } catch (const std::runtime_error&) {
    FUZZ_CHECK(in == "." || in == "..", "a platform name was refused", in, 0);
  }

  // A query value stays one value of its key.
  {
    ApiPath p("/agents");
    p.query("a", in).query("b", "x");
    const std::string& s = p.str();
    constexpr std::string_view START = "/agents?a=";
    FUZZ_CHECK(s.substr(0, START.size()) == START && s.size() >= START.size() + 4 && s.substr(s.size() - 4) == "&b=x",
               "a query value changed the rest of the query", s, 0);
    check_encoded(std::string_view(s).substr(START.size(), s.size() - START.size() - 4), in, "&=#+ ",
                  "a query value holds a byte that splits or ends it");
  }

  // Path values: no ".." segment gets through.
  for (const bool percent : {true, false}) {
    try {
      ApiPath p("/files/");
      if (percent) {
        p.percent(in);
        std::string back;
        FUZZ_CHECK(decode(std::string_view(p.str()).substr(7), back) && back == in,
                   "a percent-encoded path does not decode to what was given", p.str(), 0);
      } else {
        p.as_path(in);
      }
      FUZZ_CHECK(!has_dot_dot(in), "a path with a '..' segment was taken", in, 0);
      check_no_dot_dot(p.str());
    } catch (const UsageError& e) {
      FUZZ_CHECK(has_dot_dot(in), "a path without a '..' segment was refused", in, 0);
      fuzz::check_terminal_safe(e.what(), {.line_breaks = false, .tabs = false, .colours = false});
    }
  }
  (void)percent_encode(in);
  return 0;
}
