// The JSON reader over simdjson's DOM. simdjson parses at gigabytes per
// second and keeps members in document order, which is why it is under the
// view; the view walks its tape directly (one index per value), so a view is
// two words and nothing is copied out of the document until a caller asks
// for text.
#include "util/json.hpp"

#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/dynlib.hpp"
#include "util/json_tape.hpp"
#include "util/utf8.hpp"

static_assert(simdjson::SIMDJSON_VERSION_MAJOR == 3, "the view reads simdjson 3's tape layout");
static_assert(kiv::JSON_PADDING >= simdjson::SIMDJSON_PADDING);

// simdjson's parsing engine is reached through one function of its library;
// everything else the reader uses is inline in the header. Defining that one
// function here, as a forwarder to the library opened on first use, keeps
// the library (and the C++ runtime it brings) out of the start-up of every
// command that never reads JSON.
namespace simdjson {
internal::atomic_ptr<const implementation>& get_active_implementation() {
  using Fn = internal::atomic_ptr<const implementation>& (*)();
  static const Fn real =
      reinterpret_cast<Fn>(kiv::lazy_symbol(KIV_SIMDJSON_SONAME, "_ZN8simdjson25get_active_implementationEv"));
  return real();
}
}  // namespace simdjson

namespace kiv {

using simdjson::internal::tape_ref;
using simdjson::internal::tape_type;

struct JsonDoc::Impl {
  simdjson::dom::parser parser;
  bool ok = false;
  std::string error;
  std::string scratch;  // padded copy of text handed in as a view
  // Strings of the document (by address of their bytes) that stand for
  // number literals simdjson cannot hold; sorted.
  std::vector<const char*> big_numbers;
  // Tells this parse apart from every other, for the member index below.
  std::uint64_t generation = 0;
};

namespace {

using Impl = JsonDoc::Impl;

const Impl* impl_of(const void* doc) { return static_cast<const Impl*>(doc); }

tape_ref ref(const void* doc, std::size_t index) { return tape_ref(&impl_of(doc)->parser.doc, index); }

bool is_big_number(const void* doc, const tape_ref& t) {
  const auto& big = impl_of(doc)->big_numbers;
  if (big.empty()) return false;
  return std::binary_search(big.begin(), big.end(), t.get_c_str());
}

// A member's tape position (the key's), or 0 when there is none. Of
// duplicate keys the last one wins, as in the platform's own reading.
// Renderers read several members of one record in a row. The keys of the
// object last looked into (per thread) are kept in a flat list, so each
// further lookup compares lengths in a small array instead of walking the
// tape again; searched from the end, the last of duplicate keys wins.
struct MemberIndex {
  struct Key {
    std::size_t size;
    const char* text;
    std::size_t at;  // the key's tape position
  };
  std::uint64_t generation = 0;
  std::size_t object = 0;
  std::vector<Key> keys;
};

std::size_t find_member(const void* doc, std::size_t object, std::string_view key) {
  thread_local MemberIndex index;
  const Impl* d = impl_of(doc);
  if (index.generation != d->generation || index.object != object) {
    const tape_ref obj = ref(doc, object);
    const std::size_t end = obj.after_element() - 1;
    index.keys.clear();
    for (std::size_t i = object + 1; i < end;) {
      const tape_ref k(obj.doc, i);
      index.keys.push_back({k.get_string_length(), k.get_c_str(), i});
      i = tape_ref(obj.doc, i + 1).after_element();
    }
    index.generation = d->generation;
    index.object = object;
  }
  for (auto it = index.keys.rbegin(); it != index.keys.rend(); ++it) {
    if (it->size == key.size() && (key.empty() || it->text[0] == key[0]) &&
        std::memcmp(it->text, key.data(), key.size()) == 0) {
      return it->at;
    }
  }
  return 0;
}

std::uint64_t next_generation() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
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
void collect_marked(const tape_ref& t, const std::vector<std::size_t>& ordinals, std::size_t& seen,
                    std::vector<const char*>& out) {
  auto marked = [&](const tape_ref& s) {
    if (std::binary_search(ordinals.begin(), ordinals.end(), seen)) out.push_back(s.get_c_str());
    ++seen;
  };
  switch (t.tape_ref_type()) {
    case tape_type::STRING:
      marked(t);
      break;
    case tape_type::START_ARRAY: {
      const std::size_t end = t.after_element() - 1;
      for (std::size_t i = t.json_index + 1; i < end; i = tape_ref(t.doc, i).after_element()) {
        collect_marked(tape_ref(t.doc, i), ordinals, seen, out);
      }
      break;
    }
    case tape_type::START_OBJECT: {
      const std::size_t end = t.after_element() - 1;
      for (std::size_t i = t.json_index + 1; i < end;) {
        marked(tape_ref(t.doc, i));  // the key
        const tape_ref value(t.doc, i + 1);
        collect_marked(value, ordinals, seen, out);
        i = value.after_element();
      }
      break;
    }
    default:
      break;
  }
}

std::string error_text(simdjson::error_code e) {
  if (e == simdjson::DEPTH_ERROR) return "nested deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels";
  if (e == simdjson::CAPACITY) return "too large";
  return "not JSON";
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
  d.generation = next_generation();  // before anything changes the tape
  std::string fixed;  // the text once repaired or requoted
  std::string_view text = padded;
  if (parse_small_tape(text, d.parser.doc)) {
    d.ok = true;
    return true;
  }
  std::vector<std::size_t> ordinals;
  bool repaired = false, quoted = false;
  for (;;) {
    if (d.parser.max_depth() != JSON_MAX_DEPTH || d.parser.capacity() < text.size()) {
      if (d.parser.allocate(std::max<std::size_t>(text.size(), 4096), JSON_MAX_DEPTH) != simdjson::SUCCESS) {
        d.error = "too large";
        return false;
      }
    }
    simdjson::dom::element root;
    const auto e = d.parser.parse(text.data(), text.size(), false).get(root);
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
    collect_marked(tape_ref(&d.parser.doc, 1), ordinals, seen, d.big_numbers);
    std::sort(d.big_numbers.begin(), d.big_numbers.end());
  }
  d.ok = true;
  return true;
}

bool JsonDoc::ok() const { return impl_->ok; }
const std::string& JsonDoc::error() const { return impl_->error; }

Json JsonDoc::root() const {
  Json j;
  if (impl_->ok) {
    j.doc_ = impl_.get();
    j.index_ = 1;
  }
  return j;
}

JsonDoc JsonDoc::from(std::string_view text) {
  JsonDoc d;
  d.parse(text);
  return d;
}

// ── Json ─────────────────────────────────────────────────────────────────

Json::Kind Json::kind() const {
  if (!doc_) return Kind::Null;
  const tape_ref t = ref(doc_, index_);
  switch (t.tape_ref_type()) {
    case tape_type::START_ARRAY: return Kind::Array;
    case tape_type::START_OBJECT: return Kind::Object;
    case tape_type::STRING: return is_big_number(doc_, t) ? Kind::BigNumber : Kind::String;
    case tape_type::INT64: return Kind::Int;
    case tape_type::UINT64: return Kind::Uint;
    case tape_type::DOUBLE: return Kind::Double;
    case tape_type::TRUE_VALUE:
    case tape_type::FALSE_VALUE: return Kind::Bool;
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

bool Json::as_bool() const { return doc_ && ref(doc_, index_).tape_ref_type() == tape_type::TRUE_VALUE; }

std::int64_t Json::as_int() const {
  switch (kind()) {
    case Kind::Int: return ref(doc_, index_).next_tape_value<std::int64_t>();
    case Kind::Uint: {
      const auto u = ref(doc_, index_).next_tape_value<std::uint64_t>();
      return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(u) : 0;
    }
    default: return 0;
  }
}

std::uint64_t Json::as_uint() const {
  switch (kind()) {
    case Kind::Uint: return ref(doc_, index_).next_tape_value<std::uint64_t>();
    case Kind::Int: {
      const auto i = ref(doc_, index_).next_tape_value<std::int64_t>();
      return i >= 0 ? static_cast<std::uint64_t>(i) : 0;
    }
    default: return 0;
  }
}

double Json::as_double() const {
  switch (kind()) {
    case Kind::Int: return static_cast<double>(ref(doc_, index_).next_tape_value<std::int64_t>());
    case Kind::Uint: return static_cast<double>(ref(doc_, index_).next_tape_value<std::uint64_t>());
    case Kind::Double: return ref(doc_, index_).next_tape_value<double>();
    case Kind::BigNumber: return std::strtod(std::string(as_string()).c_str(), nullptr);
    default: return 0;
  }
}

std::string_view Json::as_string() const {
  if (!doc_) return {};
  const tape_ref t = ref(doc_, index_);
  if (t.tape_ref_type() != tape_type::STRING) return {};
  return t.get_string_view();
}

std::size_t Json::size() const {
  if (!doc_) return 0;
  const tape_ref t = ref(doc_, index_);
  const tape_type type = t.tape_ref_type();
  if (type != tape_type::START_ARRAY && type != tape_type::START_OBJECT) return 0;
  const std::size_t n = t.scope_count();
  if (n < simdjson::internal::JSON_COUNT_MASK) return n;
  // The tape's count saturates; count a huge container by walking it.
  std::size_t count = 0;
  const std::size_t end = t.after_element() - 1;
  for (std::size_t i = index_ + 1; i < end; ++count) {
    i = type == tape_type::START_OBJECT ? tape_ref(t.doc, i + 1).after_element() : tape_ref(t.doc, i).after_element();
  }
  return count;
}

Json Json::operator[](std::string_view key) const {
  Json v;
  if (!is_object()) return v;
  if (const std::size_t k = find_member(doc_, index_, key)) {
    v.doc_ = doc_;
    v.index_ = k + 1;
  }
  return v;
}

void Json::members(std::span<const std::string_view> keys, Json* out) const {
  std::fill(out, out + keys.size(), Json());
  if (!is_object()) return;
  const tape_ref obj = ref(doc_, index_);
  const std::size_t end = obj.after_element() - 1;
  for (std::size_t i = index_ + 1; i < end;) {
    const tape_ref k(obj.doc, i);
    const std::string_view key(k.get_c_str(), k.get_string_length());
    for (std::size_t w = 0; w < keys.size(); ++w) {
      if (keys[w].size() == key.size() && (key.empty() || keys[w][0] == key[0]) && keys[w] == key) {
        out[w].doc_ = doc_;
        out[w].index_ = i + 1;
        break;
      }
    }
    i = tape_ref(obj.doc, i + 1).after_element();
  }
}

Json::iterator Json::begin() const {
  iterator it;
  if (is_array()) {
    it.doc_ = doc_;
    it.index_ = index_ + 1;
  }
  return it;
}

Json::iterator Json::end() const {
  iterator it;
  if (is_array()) {
    it.doc_ = doc_;
    it.index_ = ref(doc_, index_).after_element() - 1;
  }
  return it;
}

Json Json::iterator::operator*() const {
  Json v;
  v.doc_ = doc_;
  v.index_ = index_;
  return v;
}

Json::iterator& Json::iterator::operator++() {
  index_ = ref(doc_, index_).after_element();
  return *this;
}

Json::Members Json::items() const { return Members{*this}; }

Json::member_iterator Json::Members::begin() const {
  member_iterator it;
  if (of.is_object()) {
    it.doc_ = of.doc_;
    it.index_ = of.index_ + 1;
  }
  return it;
}

Json::member_iterator Json::Members::end() const {
  member_iterator it;
  if (of.is_object()) {
    it.doc_ = of.doc_;
    it.index_ = ref(of.doc_, of.index_).after_element() - 1;
  }
  return it;
}

Json::Member Json::member_iterator::operator*() const {
  Member m;
  m.key = ref(doc_, index_).get_string_view();
  m.value.doc_ = doc_;
  m.value.index_ = index_ + 1;
  return m;
}

Json::member_iterator& Json::member_iterator::operator++() {
  index_ = ref(doc_, index_ + 1).after_element();
  return *this;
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
  static constexpr char kHex[] = "0123456789abcdef";
  auto u_escape = [&](unsigned cp) {
    o += "\\u";
    o.push_back(kHex[(cp >> 12) & 15]);
    o.push_back(kHex[(cp >> 8) & 15]);
    o.push_back(kHex[(cp >> 4) & 15]);
    o.push_back(kHex[cp & 15]);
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
