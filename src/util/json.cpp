// The JSON reader over simdjson's DOM. simdjson parses at gigabytes per
// second and keeps members in document order, which is why it is under the
// view. A view holds one of the DOM's own elements, so nothing is copied out
// of the document until a caller asks for text.
#include "util/json.hpp"

#include <simdjson.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/utf8.hpp"

static_assert(kiv::JSON_PADDING >= simdjson::SIMDJSON_PADDING);

namespace kiv {

namespace dom = simdjson::dom;

struct JsonDoc::Impl {
  dom::parser parser;
  dom::element root;
  bool ok = false;
  std::string error;
  std::string scratch;  // padded copy of text handed in as a view
  // Strings of the document (by address of their bytes) that stand for
  // number literals simdjson cannot hold; sorted.
  std::vector<const char*> big_numbers;
};

// The DOM's elements and iterators are small copyable values; a view keeps
// one as bytes (Json::Handle).
struct JsonAccess {
  template <class T>
  static Json::Handle pack(const T& v) {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) == sizeof(Json::Handle));
    return std::bit_cast<Json::Handle>(v);
  }
  template <class T>
  static T unpack(const Json::Handle& h) {
    return std::bit_cast<T>(h);
  }

  static const JsonDoc::Impl* doc(const Json& j) { return static_cast<const JsonDoc::Impl*>(j.doc_); }
  static dom::element element(const Json& j) { return unpack<dom::element>(j.value_); }
  static Json view(const void* doc, const dom::element& e) {
    Json j;
    j.doc_ = doc;
    j.value_ = pack(e);
    return j;
  }

  static Json::iterator array_at(const void* doc, const dom::array::iterator& it) {
    Json::iterator out;
    out.doc_ = doc;
    out.at_ = pack(it);
    return out;
  }
  static dom::array::iterator array_it(const Json::iterator& it) { return unpack<dom::array::iterator>(it.at_); }
  static const void* doc(const Json::iterator& it) { return it.doc_; }

  static Json::member_iterator object_at(const void* doc, const dom::object::iterator& it) {
    Json::member_iterator out;
    out.doc_ = doc;
    out.at_ = pack(it);
    return out;
  }
  static dom::object::iterator object_it(const Json::member_iterator& it) {
    return unpack<dom::object::iterator>(it.at_);
  }
  static const void* doc(const Json::member_iterator& it) { return it.doc_; }

  template <class It>
  static void set(It& it, const dom::array::iterator& at) {
    it.at_ = pack(at);
  }
  template <class It>
  static void set(It& it, const dom::object::iterator& at) {
    it.at_ = pack(at);
  }
};

namespace {

using Impl = JsonDoc::Impl;
using A = JsonAccess;

bool is_big_number(const Impl* doc, const dom::element& e) {
  const auto& big = doc->big_numbers;
  if (big.empty()) return false;
  const char* s = nullptr;
  return e.get_c_str().get(s) == simdjson::SUCCESS && std::binary_search(big.begin(), big.end(), s);
}

// ── Number literals beyond simdjson's range ──────────────────────────────

bool number_char(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// Whether simdjson holds the literal as an int64, uint64 or finite double.
bool representable(std::string_view lit) {
  const bool integer = lit.find_first_of(".eE") == std::string_view::npos;
  if (integer) {
    std::int64_t i;
    if (auto [p, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), i); ec == std::errc() && p == lit.data() + lit.size()) {
      return true;
    }
    std::uint64_t u;
    auto [p, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), u);
    return ec == std::errc() && p == lit.data() + lit.size();
  }
  const std::string copy(lit);
  char* end = nullptr;
  const double d = std::strtod(copy.c_str(), &end);
  return end == copy.c_str() + copy.size() && std::isfinite(d);
}

// Puts every number literal that simdjson cannot hold between quotes, and
// gives the ordinals (among all strings of the text, keys included) of the
// strings so made.
std::string quote_big_numbers(std::string_view text, std::vector<std::size_t>& ordinals) {
  std::string out;
  out.reserve(text.size() + 64);
  std::size_t strings = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t start = i++;
      while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      i = std::min(i + 1, text.size());
      out.append(text.substr(start, i - start));
      ++strings;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      const std::size_t start = i;
      while (i < text.size() && number_char(text[i])) ++i;
      const std::string_view lit = text.substr(start, i - start);
      if (representable(lit)) {
        out.append(lit);
      } else {
        out.push_back('"');
        out.append(lit);
        out.push_back('"');
        ordinals.push_back(strings++);
      }
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

// Walks the document in the text's order, counting strings the way
// quote_big_numbers did, and collects the addresses of the marked ones.
void collect_marked(const dom::element& e, const std::vector<std::size_t>& ordinals, std::size_t& seen,
                    std::vector<const char*>& out) {
  auto marked = [&](const char* s) {
    if (std::binary_search(ordinals.begin(), ordinals.end(), seen)) out.push_back(s);
    ++seen;
  };
  const char* s = nullptr;
  dom::array a;
  dom::object o;
  if (e.get_c_str().get(s) == simdjson::SUCCESS) {
    marked(s);
  } else if (e.get_array().get(a) == simdjson::SUCCESS) {
    for (const dom::element v : a) collect_marked(v, ordinals, seen, out);
  } else if (e.get_object().get(o) == simdjson::SUCCESS) {
    for (auto it = o.begin(); it != o.end(); ++it) {
      marked(it.key_c_str());
      collect_marked(it.value(), ordinals, seen, out);
    }
  }
}

std::string error_text(simdjson::error_code e) {
  if (e == simdjson::DEPTH_ERROR) return "nested deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels";
  if (e == simdjson::CAPACITY) return "too large";
  return "not JSON";
}

// The DOM counts a container's items up to this and no further.
constexpr std::size_t SATURATED_COUNT = 0xFFFFFF;

template <class Container>
std::size_t count_of(const Container& c) {
  const std::size_t n = c.size();
  if (n < SATURATED_COUNT) return n;
  std::size_t count = 0;
  for (auto it = c.begin(); it != c.end(); ++it) ++count;
  return count;
}

}  // namespace

// ── JsonDoc ──────────────────────────────────────────────────────────────

JsonDoc::JsonDoc() : impl_(std::make_unique<Impl>()) {}
JsonDoc::~JsonDoc() = default;
JsonDoc::JsonDoc(JsonDoc&&) noexcept = default;
JsonDoc& JsonDoc::operator=(JsonDoc&&) noexcept = default;

bool JsonDoc::parse(std::string_view text) {
  std::string s = std::move(impl_->scratch);
  s.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  s.assign(text);
  return parse(std::move(s));
}

bool JsonDoc::parse(std::string&& text) {
  std::string owned = std::move(text);
  // simdjson reads a little past the end of the text: room is made, no copy.
  owned.reserve(owned.size() + simdjson::SIMDJSON_PADDING);
  const bool ok = parse_padded(owned);
  // The document holds its own copy of every string: the text's buffer is
  // kept for the next parse of a reused document, unless it is large.
  if (ok && owned.capacity() <= (1u << 20)) {
    owned.clear();
    impl_->scratch.swap(owned);
  }
  return ok;
}

bool JsonDoc::parse_padded(std::string_view padded) {
  Impl& d = *impl_;
  d.ok = false;
  d.error.clear();
  d.big_numbers.clear();
  std::string fixed;  // the text once repaired or requoted
  std::string_view text = padded;
  std::vector<std::size_t> ordinals;
  bool repaired = false, quoted = false;
  for (;;) {
    if (d.parser.max_depth() != JSON_MAX_DEPTH || d.parser.capacity() < text.size()) {
      if (d.parser.allocate(std::max<std::size_t>(text.size(), 4096), JSON_MAX_DEPTH) != simdjson::SUCCESS) {
        d.error = "too large";
        return false;
      }
    }
    const auto e = d.parser.parse(text.data(), text.size(), false).get(d.root);
    if (e == simdjson::SUCCESS) break;
    if (e == simdjson::UTF8_ERROR && !repaired) {
      repaired = true;
      fixed = utf8_repair(text);
      fixed.reserve(fixed.size() + simdjson::SIMDJSON_PADDING);
      text = fixed;
      continue;
    }
    if (e == simdjson::NUMBER_ERROR && !quoted) {
      quoted = true;
      std::string requoted = quote_big_numbers(text, ordinals);
      if (!ordinals.empty()) {
        fixed = std::move(requoted);
        fixed.reserve(fixed.size() + simdjson::SIMDJSON_PADDING);
        text = fixed;
        continue;
      }
    }
    d.error = error_text(e);
    return false;
  }
  if (!ordinals.empty()) {
    std::size_t seen = 0;
    collect_marked(d.root, ordinals, seen, d.big_numbers);
    std::sort(d.big_numbers.begin(), d.big_numbers.end());
  }
  d.ok = true;
  return true;
}

bool JsonDoc::ok() const { return impl_->ok; }
const std::string& JsonDoc::error() const { return impl_->error; }

Json JsonDoc::root() const { return impl_->ok ? A::view(impl_.get(), impl_->root) : Json(); }

JsonDoc JsonDoc::from(std::string_view text) {
  JsonDoc d;
  d.parse(text);
  return d;
}

// ── Json ─────────────────────────────────────────────────────────────────

Json::Kind Json::kind() const {
  if (!doc_) return Kind::Null;
  const dom::element e = A::element(*this);
  switch (e.type()) {
    case dom::element_type::ARRAY: return Kind::Array;
    case dom::element_type::OBJECT: return Kind::Object;
    case dom::element_type::STRING: return is_big_number(A::doc(*this), e) ? Kind::BigNumber : Kind::String;
    case dom::element_type::INT64: return Kind::Int;
    case dom::element_type::UINT64: return Kind::Uint;
    case dom::element_type::DOUBLE: return Kind::Double;
    case dom::element_type::BOOL: return Kind::Bool;
    default: return Kind::Null;
  }
}

bool Json::is_number() const {
  const Kind k = kind();
  return k == Kind::Int || k == Kind::Uint || k == Kind::Double || k == Kind::BigNumber;
}

bool Json::is_integer() const {
  const Kind k = kind();
  if (k == Kind::Int || k == Kind::Uint) return true;
  return k == Kind::BigNumber && as_string().find_first_of(".eE") == std::string_view::npos;
}

bool Json::as_bool() const {
  bool b = false;
  return doc_ && A::element(*this).get_bool().get(b) == simdjson::SUCCESS && b;
}

std::int64_t Json::as_int() const {
  if (!doc_) return 0;
  const dom::element e = A::element(*this);
  switch (e.type()) {
    case dom::element_type::INT64: return e.get_int64().value_unsafe();
    case dom::element_type::UINT64: {
      const std::uint64_t u = e.get_uint64().value_unsafe();
      return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(u) : 0;
    }
    default: return 0;
  }
}

std::uint64_t Json::as_uint() const {
  if (!doc_) return 0;
  const dom::element e = A::element(*this);
  switch (e.type()) {
    case dom::element_type::UINT64: return e.get_uint64().value_unsafe();
    case dom::element_type::INT64: {
      const std::int64_t i = e.get_int64().value_unsafe();
      return i >= 0 ? static_cast<std::uint64_t>(i) : 0;
    }
    default: return 0;
  }
}

double Json::as_double() const {
  switch (kind()) {
    case Kind::Int:
    case Kind::Uint:
    case Kind::Double: return A::element(*this).get_double().value_unsafe();
    case Kind::BigNumber: return std::strtod(std::string(as_string()).c_str(), nullptr);
    default: return 0;
  }
}

std::string_view Json::as_string() const {
  std::string_view s;
  if (!doc_ || A::element(*this).get_string().get(s) != simdjson::SUCCESS) return {};
  return s;
}

std::size_t Json::size() const {
  if (!doc_) return 0;
  const dom::element e = A::element(*this);
  dom::array a;
  if (e.get_array().get(a) == simdjson::SUCCESS) return count_of(a);
  dom::object o;
  if (e.get_object().get(o) == simdjson::SUCCESS) return count_of(o);
  return 0;
}

Json Json::operator[](std::string_view key) const {
  dom::object o;
  if (!doc_ || A::element(*this).get_object().get(o) != simdjson::SUCCESS) return {};
  // Of duplicate keys the last one wins, as in the platform's own reading.
  Json found;
  for (auto it = o.begin(); it != o.end(); ++it) {
    if (it.key_length() == key.size() && std::memcmp(it.key_c_str(), key.data(), key.size()) == 0) {
      found = A::view(doc_, it.value());
    }
  }
  return found;
}

void Json::members(std::span<const std::string_view> keys, Json* out) const {
  std::fill(out, out + keys.size(), Json());
  dom::object o;
  if (!doc_ || A::element(*this).get_object().get(o) != simdjson::SUCCESS) return;
  for (auto it = o.begin(); it != o.end(); ++it) {
    const std::string_view key(it.key_c_str(), it.key_length());
    for (std::size_t w = 0; w < keys.size(); ++w) {
      if (keys[w] == key) {
        out[w] = A::view(doc_, it.value());
        break;
      }
    }
  }
}

Json::iterator Json::begin() const {
  dom::array a;
  if (!doc_ || A::element(*this).get_array().get(a) != simdjson::SUCCESS) return {};
  return A::array_at(doc_, a.begin());
}

Json::iterator Json::end() const {
  dom::array a;
  if (!doc_ || A::element(*this).get_array().get(a) != simdjson::SUCCESS) return {};
  return A::array_at(doc_, a.end());
}

Json Json::iterator::operator*() const { return A::view(doc_, *A::array_it(*this)); }

Json::iterator& Json::iterator::operator++() {
  auto it = A::array_it(*this);
  A::set(*this, ++it);
  return *this;
}

bool Json::iterator::operator==(const iterator& o) const {
  if (!doc_ || !o.doc_) return doc_ == o.doc_;
  return A::array_it(*this) == A::array_it(o);
}

Json::Members Json::items() const { return Members{*this}; }

Json::member_iterator Json::Members::begin() const {
  dom::object o;
  if (!of.doc_ || A::element(of).get_object().get(o) != simdjson::SUCCESS) return {};
  return A::object_at(of.doc_, o.begin());
}

Json::member_iterator Json::Members::end() const {
  dom::object o;
  if (!of.doc_ || A::element(of).get_object().get(o) != simdjson::SUCCESS) return {};
  return A::object_at(of.doc_, o.end());
}

Json::Member Json::member_iterator::operator*() const {
  const auto it = A::object_it(*this);
  return Member{it.key(), A::view(doc_, it.value())};
}

Json::member_iterator& Json::member_iterator::operator++() {
  auto it = A::object_it(*this);
  A::set(*this, ++it);
  return *this;
}

bool Json::member_iterator::operator==(const member_iterator& o) const {
  if (!doc_ || !o.doc_) return doc_ == o.doc_;
  return A::object_it(*this) == A::object_it(o);
}

// ── Accessors ────────────────────────────────────────────────────────────

bool has(Json j, std::string_view key) { return !j[key].is_null(); }

std::string text_of(Json v, std::string_view def) {
  switch (v.kind()) {
    case Json::Kind::Null: return std::string(def);
    case Json::Kind::String: return std::string(v.as_string());
    default: return json_display(v);
  }
}

std::string str(Json j, std::string_view key, std::string_view def) { return text_of(j[key], def); }

std::int64_t int_or(Json j, std::string_view key, std::int64_t def) { return int_or(j[key], def); }

std::int64_t int_or(Json v, std::int64_t def) {
  switch (v.kind()) {
    case Json::Kind::Int: return v.as_int();
    case Json::Kind::Uint: {
      const std::uint64_t u = v.as_uint();
      return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(u) : def;
    }
    case Json::Kind::Double: {
      const double d = v.as_double();
      if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return def;
      return static_cast<std::int64_t>(d);
    }
    case Json::Kind::String: {
      const std::string_view s = v.as_string();
      if (s.empty() || s.size() > 18) return def;
      std::int64_t n = 0;
      for (char c : s) {
        if (c < '0' || c > '9') return def;
        n = n * 10 + (c - '0');
      }
      return n;
    }
    default: return def;
  }
}

double num_or(Json j, std::string_view key, double def) {
  const Json v = j[key];
  return v.is_number() ? v.as_double() : def;
}

bool bool_or(Json j, std::string_view key, bool def) {
  const Json v = j[key];
  return v.is_bool() ? v.as_bool() : def;
}

Json list(Json j, std::string_view key) {
  const Json v = j[key];
  return v.is_array() ? v : Json();
}

std::optional<std::string> integer_text(Json v) {
  switch (v.kind()) {
    case Json::Kind::Int: return std::to_string(v.as_int());
    case Json::Kind::Uint: return std::to_string(v.as_uint());
    case Json::Kind::BigNumber:
      if (v.is_integer()) return std::string(v.as_string());
      return std::nullopt;
    default: return std::nullopt;
  }
}

std::string int_text(Json j, std::string_view key, std::int64_t def) {
  if (auto exact = integer_text(j[key])) return *exact;
  return std::to_string(int_or(j, key, def));
}

// ── Writers ──────────────────────────────────────────────────────────────

namespace {

// Writes the escaped form of `s` up to its first byte that does not begin a
// valid UTF-8 sequence, and gives that byte's position (s.size() when all of
// it is valid).
std::size_t append_escaped(std::string& o, std::string_view s) {
  static constexpr char HEX[] = "0123456789abcdef";
  auto u_escape = [&](unsigned cp) {
    o += "\\u";
    o.push_back(HEX[(cp >> 12) & 15]);
    o.push_back(HEX[(cp >> 8) & 15]);
    o.push_back(HEX[(cp >> 4) & 15]);
    o.push_back(HEX[cp & 15]);
  };
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': o += "\\\""; break;
        case '\\': o += "\\\\"; break;
        case '\b': o += "\\b"; break;
        case '\f': o += "\\f"; break;
        case '\n': o += "\\n"; break;
        case '\r': o += "\\r"; break;
        case '\t': o += "\\t"; break;
        default:
          if (c < 0x20) {
            u_escape(c);
          } else {
            o.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    // Shortest forms only, no surrogates, nothing beyond U+10FFFF.
    std::size_t need;
    unsigned lo = 0x80, hi = 0xBF;  // bounds of the second byte
    unsigned cp;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2, cp = c & 0x0F;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3, cp = c & 0x07;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return i;
    }
    if (i + need >= s.size()) return i;
    for (std::size_t k = 1; k <= need; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if (d < (k == 1 ? lo : 0x80u) || d > (k == 1 ? hi : 0xBFu)) return i;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      u_escape(0xD800 + (cp >> 10));
      u_escape(0xDC00 + (cp & 0x3FF));
    } else {
      u_escape(cp);
    }
    i += need + 1;
  }
  return s.size();
}

}  // namespace

void append_json_string(std::string& o, std::string_view s) {
  o.push_back('"');
  // Strings of a parsed document are valid UTF-8. Other text is written as
  // the reader would read it: each invalid sequence as U+FFFD.
  if (const std::size_t bad = append_escaped(o, s); bad < s.size()) append_escaped(o, utf8_repair(s.substr(bad)));
  o.push_back('"');
}

namespace {

void append_number(std::string& o, Json v) {
  switch (v.kind()) {
    case Json::Kind::Int: o += std::to_string(v.as_int()); break;
    case Json::Kind::Uint: o += std::to_string(v.as_uint()); break;
    case Json::Kind::BigNumber: o += v.as_string(); break;
    default:
      // The shortest text that reads back as the same double.
      o += nlohmann::json(v.as_double()).dump();
  }
}

// One walker for both forms: `indent` < 0 writes one line with ", " and ": ".
// Depth is bounded by the reader, so recursion is safe.
void write(std::string& o, Json j, int indent, int depth) {
  const bool multi = indent >= 0;
  auto newline = [&](int d) {
    o.push_back('\n');
    o.append(static_cast<std::size_t>(indent * d), ' ');
  };
  switch (j.kind()) {
    case Json::Kind::Object: {
      if (j.empty()) {
        o += "{}";
        return;
      }
      o.push_back('{');
      bool first = true;
      for (const auto& m : j.items()) {
        if (!first) o += multi ? "," : ", ";
        first = false;
        if (multi) newline(depth + 1);
        append_json_string(o, m.key);
        o += ": ";
        write(o, m.value, indent, depth + 1);
      }
      if (multi) newline(depth);
      o.push_back('}');
      return;
    }
    case Json::Kind::Array: {
      if (j.empty()) {
        o += "[]";
        return;
      }
      o.push_back('[');
      bool first = true;
      for (const Json v : j) {
        if (!first) o += multi ? "," : ", ";
        first = false;
        if (multi) newline(depth + 1);
        write(o, v, indent, depth + 1);
      }
      if (multi) newline(depth);
      o.push_back(']');
      return;
    }
    case Json::Kind::String: append_json_string(o, j.as_string()); return;
    case Json::Kind::Bool: o += j.as_bool() ? "true" : "false"; return;
    case Json::Kind::Null: o += "null"; return;
    default: append_number(o, j);
  }
}

}  // namespace

std::string json_output(Json j) {
  std::string o;
  write(o, j, 2, 0);
  return o;
}

std::string json_display(Json j) {
  std::string o;
  write(o, j, -1, 0);
  return o;
}

}  // namespace kiv
