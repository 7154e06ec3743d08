// The JSON reader. RapidJSON's reader (header-only, so nothing is loaded at
// start-up for it) parses the text and reports each value through its event
// interface; the events are written into one flat array of nodes (a tape)
// in document order, beside the document's copy of the text, in which the
// parser decodes the strings. A view is the document and a node's place in
// the array, so nothing is copied out of the document until a caller asks
// for text, and a reused document keeps its memory.
#include "util/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

// The whitespace and string scans go sixteen bytes at a time (x86-64 has
// SSE2 everywhere).
#if defined(__SSE2__)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/reader.h>

#include "util/scan.hpp"
#include "util/utf8.hpp"

namespace kiv {

namespace {

using Kind = Json::Kind;

// One value of the document. Containers are followed by their contents (an
// object's members as key, value, key, value...) and know where they end.
struct Node {
  Kind kind;
  std::uint32_t n;  // a string's length; a container's count of items
  union {
    std::int64_t i;
    std::uint64_t u;
    double d;
    std::uint64_t offset;  // a string's first byte in the document's strings
    std::uint64_t end;     // a container's: the node after its last item
  };
};
static_assert(sizeof(Node) == 16);

bool is_container(const Node& n) { return n.kind == Kind::Array || n.kind == Kind::Object; }

}  // namespace

struct JsonDoc::Impl {
  std::vector<Node> nodes;
  // The text as the parser left it: it decodes strings in place, so the
  // document's strings are inside it.
  std::string strings;
  std::size_t text_size = 0;  // the text's bytes at the start of `strings`
  // Kept for their memory, which a reused document keeps.
  rapidjson::Reader reader;
  std::vector<std::uint32_t> open;  // the containers open while writing
  bool ok = false;
  std::string error;

  std::uint32_t next(std::uint32_t at) const {
    const Node& n = nodes[at];
    return is_container(n) ? static_cast<std::uint32_t>(n.end) : at + 1;
  }
  std::string_view text(const Node& n) const { return {strings.data() + n.offset, n.n}; }
};

struct JsonAccess {
  static const JsonDoc::Impl& doc(const void* d) { return *static_cast<const JsonDoc::Impl*>(d); }
  static const Node* node(const Json& j) { return j.doc_ ? &doc(j.doc_).nodes[j.at_] : nullptr; }
  static Json view(const void* d, std::uint32_t at) {
    Json j;
    j.doc_ = d;
    j.at_ = at;
    j.kind_ = doc(d).nodes[at].kind;
    return j;
  }
  template <class It>
  static It at(const void* d, std::uint32_t at) {
    It it;
    it.doc_ = d;
    it.at_ = at;
    return it;
  }
  template <class It>
  static std::uint32_t place(const It& it) {
    return it.at_;
  }
};

namespace {

using Impl = JsonDoc::Impl;
using A = JsonAccess;

// ── Writing the tape ─────────────────────────────────────────────────────

// Writes the parser's events as nodes; containers get their count of items
// and their end when they close.
class TapeWriter {
 public:
  TapeWriter(Impl& doc, const std::vector<std::size_t>& big) : doc_(doc), big_(big) {
    doc_.nodes.clear();
    doc_.open.clear();
  }

  // Whether the text was refused for its depth.
  bool too_deep() const { return too_deep_; }

  bool null_value() {
    value(Kind::Null);
    return true;
  }
  bool bool_value(bool b) {
    value(Kind::Bool).u = b;
    return true;
  }
  bool int_value(std::int64_t v) {
    value(Kind::Int).i = v;
    return true;
  }
  bool uint_value(std::uint64_t v) {
    // Integers of the int64 range read as Int whatever their sign.
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return int_value(static_cast<std::int64_t>(v));
    }
    value(Kind::Uint).u = v;
    return true;
  }
  bool double_value(double d) {
    value(Kind::Double).d = d;
    return true;
  }
  // A number beyond the 64-bit integers and the finite doubles, as received.
  bool big_number(std::string_view text) { return text_to(value(Kind::BigNumber), text); }
  // Strings that stand for requoted numbers (their ordinals among all the
  // strings and keys are in `big`) read as the numbers they were.
  bool string_value(std::string_view s) {
    const bool big = !big_.empty() && std::binary_search(big_.begin(), big_.end(), strings_seen_);
    ++strings_seen_;
    return text_to(value(big ? Kind::BigNumber : Kind::String), s);
  }
  bool key(std::string_view s) {
    ++strings_seen_;
    ++doc_.nodes[doc_.open.back()].n;
    return text_to(add(Kind::String), s);
  }

  bool open(Kind k) {
    if (doc_.open.size() >= JSON_MAX_DEPTH) {
      too_deep_ = true;
      return false;
    }
    const auto at = static_cast<std::uint32_t>(doc_.nodes.size());
    value(k);
    doc_.open.push_back(at);
    return true;
  }
  bool close() {
    doc_.nodes[doc_.open.back()].end = doc_.nodes.size();
    doc_.open.pop_back();
    return true;
  }

 private:
  Node& add(Kind k) {
    Node& node = doc_.nodes.emplace_back();
    node.kind = k;
    node.n = 0;
    node.u = 0;
    return node;
  }
  // A value counts as an item of the array around it; an object counts its
  // keys.
  Node& value(Kind k) {
    if (!doc_.open.empty()) {
      Node& parent = doc_.nodes[doc_.open.back()];
      if (parent.kind == Kind::Array) ++parent.n;
    }
    return add(k);
  }
  // Strings are decoded inside the document's copy of the text, which is
  // shorter than 4 GiB (read() checks).
  bool text_to(Node& node, std::string_view s) {
    node.n = static_cast<std::uint32_t>(s.size());
    node.offset = static_cast<std::uint64_t>(s.data() - doc_.strings.data());
    return true;
  }

  Impl& doc_;
  const std::vector<std::size_t>& big_;
  std::size_t strings_seen_ = 0;
  bool too_deep_ = false;
};

// ── Numbers beyond the parser's range ────────────────────────────────────

// Where the number literal that begins at `i` ends, by JSON's grammar;
// npos when the text there is not one.
std::size_t number_end(std::string_view t, std::size_t i) {
  auto digit = [&](std::size_t at) { return at < t.size() && t[at] >= '0' && t[at] <= '9'; };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (digit(i)) {
    while (digit(i)) ++i;
  } else {
    return std::string_view::npos;
  }
  if (i < t.size() && t[i] == '.') {
    if (!digit(++i)) return std::string_view::npos;
    while (digit(i)) ++i;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digit(i)) return std::string_view::npos;
    while (digit(i)) ++i;
  }
  return i;
}

bool number_char(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// Whether the parser takes a number literal and it reads as an int64, a
// uint64 or a finite double. The parser refuses integer parts of more than
// 308 digits whatever the exponent.
bool parser_holds(std::string_view lit) {
  const char* first = lit.data();
  const char* last = first + lit.size();
  const std::size_t fraction = lit.find_first_of(".eE");
  if (fraction == std::string_view::npos) {
    std::int64_t i;
    if (auto [p, ec] = std::from_chars(first, last, i); ec == std::errc() && p == last) return true;
    std::uint64_t u;
    auto [p, ec] = std::from_chars(first, last, u);
    return ec == std::errc() && p == last;
  }
  if (fraction - (lit[0] == '-') > 308) return false;
  const std::string copy(lit);
  char* end = nullptr;
  const double d = std::strtod(copy.c_str(), &end);
  return end == copy.c_str() + copy.size() && std::isfinite(d);
}

// The text with every number literal that the parser cannot hold put
// between quotes; `ordinals` gets the places (among all the strings of the
// text, keys included) of the strings so made. Only literals that JSON's
// grammar takes are quoted: anything else is left for the parser to refuse.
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
      if (number_end(text, start) == i && !parser_holds(lit)) {
        out.push_back('"');
        out.append(lit);
        out.push_back('"');
        ordinals.push_back(strings++);
      } else {
        out.append(lit);
      }
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

// A number literal, already checked by the parser, as its value.
bool number_text(TapeWriter& w, std::string_view lit) {
  const char* first = lit.data();
  const char* last = first + lit.size();
  if (lit.find_first_of(".eE") == std::string_view::npos) {
    std::int64_t i;
    if (auto [p, ec] = std::from_chars(first, last, i); ec == std::errc() && p == last) return w.int_value(i);
    std::uint64_t u;
    if (auto [p, ec] = std::from_chars(first, last, u); ec == std::errc() && p == last) return w.uint_value(u);
    return w.big_number(lit);
  }
  double d;
  if (auto [p, ec] = std::from_chars(first, last, d); ec == std::errc() && p == last) return w.double_value(d);
  // Out of range: below the smallest double reads as zero (as strtod has
  // it), beyond the largest keeps its text.
  const std::string copy(lit);
  d = std::strtod(copy.c_str(), nullptr);
  return std::isfinite(d) ? w.double_value(d) : w.big_number(lit);
}

// ── The parser's events ──────────────────────────────────────────────────

enum class Outcome : unsigned char { Ok, NotJson, TooDeep, TooLarge, NumberTooBig };

// A lone low surrogate escape (\udc00) is not a character; the parser
// writes it as the three bytes it would have in UTF-8 (ED B0 80), which no
// valid text holds (the text is checked before parsing), so they tell it
// apart.
bool lone_surrogate(std::string_view s) {
  for (std::size_t at = s.find('\xED'); at != std::string_view::npos; at = s.find('\xED', at + 1)) {
    if (at + 1 < s.size() && static_cast<unsigned char>(s[at + 1]) >= 0xA0) return true;
  }
  return false;
}

// Whether a parsed document holds such a string. The strings are inside the
// document's text, so a text without the byte ED needs no closer look.
bool holds_lone_surrogate(const Impl& doc) {
  if (!std::memchr(doc.strings.data(), 0xED, doc.text_size)) return false;
  return std::any_of(doc.nodes.begin(), doc.nodes.end(),
                     [&](const Node& n) { return n.kind == Kind::String && lone_surrogate(doc.text(n)); });
}

// What the parser reports, written to the tape. Numbers arrive as their
// text (kParseNumbersAsStringsFlag), so that those beyond 64 bits keep it.
struct Events : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Events> {
  using Size = rapidjson::SizeType;
  explicit Events(TapeWriter& w) : w(w) {}
  bool Null() { return w.null_value(); }
  bool Bool(bool b) { return w.bool_value(b); }
  bool RawNumber(const char* s, Size n, bool) { return number_text(w, {s, n}); }
  bool String(const char* s, Size n, bool) { return w.string_value({s, n}); }
  bool Key(const char* s, Size n, bool) { return w.key({s, n}); }
  bool StartObject() { return w.open(Kind::Object); }
  bool EndObject(Size) { return w.close(); }
  bool StartArray() { return w.open(Kind::Array); }
  bool EndArray(Size) { return w.close(); }
  TapeWriter& w;
};

constexpr std::size_t SCAN_BLOCK = 16;  // what the parser's scans read at a time

// Parses valid UTF-8 text, whose traits are `traits`, into the document.
Outcome read(Impl& doc, std::string_view text, TextTraits traits, const std::vector<std::size_t>& big) {
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return Outcome::TooLarge;
  if (traits.late_control) return Outcome::NotJson;
  // Parsed in place (kParseInsituFlag): the parser writes decoded strings
  // over the copy, which ends in the zero byte it takes for the end. Its
  // sixteen-byte scans read whole aligned blocks, up to fifteen bytes past
  // that zero: the copy's memory reaches that far. A reused document only
  // copies the text over what it holds.
  if (doc.strings.size() < text.size() + SCAN_BLOCK) doc.strings.resize(text.size() + SCAN_BLOCK);
  std::memcpy(doc.strings.data(), text.data(), text.size());
  doc.strings[text.size()] = '\0';
  doc.text_size = text.size();
  rapidjson::InsituStringStream in(doc.strings.data());
  TapeWriter w(doc, big);
  Events events(w);
  constexpr unsigned flags = rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag;
  const rapidjson::ParseResult r = doc.reader.Parse<flags>(in, events);
  if (r.IsError()) {
    if (w.too_deep()) return Outcome::TooDeep;
    return r.Code() == rapidjson::kParseErrorNumberTooBig ? Outcome::NumberTooBig : Outcome::NotJson;
  }
  // A zero byte inside the text ended it early: JSON has none outside
  // strings, nor unescaped inside them.
  if (in.Tell() != text.size()) return Outcome::NotJson;
  const bool may_hold_surrogate = traits.non_ascii || traits.backslash;
  return may_hold_surrogate && holds_lone_surrogate(doc) ? Outcome::NotJson : Outcome::Ok;
}

}  // namespace

// ── JsonDoc ──────────────────────────────────────────────────────────────

JsonDoc::JsonDoc() : impl_(std::make_unique<Impl>()) {}
JsonDoc::~JsonDoc() = default;
JsonDoc::JsonDoc(JsonDoc&&) noexcept = default;
JsonDoc& JsonDoc::operator=(JsonDoc&&) noexcept = default;

bool JsonDoc::parse(std::string_view text) {
  Impl& d = *impl_;
  d.ok = false;
  d.error.clear();
  std::string fixed;  // the text once repaired or requoted
  std::string_view t = text;
  // Invalid UTF-8 inside strings reads as U+FFFD; anywhere else it leaves
  // the text refused.
  TextTraits traits = text_traits(t);
  if (traits.non_ascii && !utf8_valid(t)) {
    fixed = utf8_repair(t);
    t = fixed;
    traits = text_traits(t);
  }
  std::vector<std::size_t> big;
  for (bool quoted = false;;) {
    // Quoting a number adds only quotes: the traits stay.
    const Outcome r = read(d, t, traits, big);
    if (r == Outcome::Ok) break;
    if (r == Outcome::NumberTooBig && !quoted) {
      quoted = true;
      std::string requoted = quote_big_numbers(t, big);
      if (!big.empty()) {
        fixed = std::move(requoted);
        t = fixed;
        continue;
      }
    }
    d.nodes.clear();
    d.error = r == Outcome::TooDeep    ? "nested deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels"
              : r == Outcome::TooLarge ? "too large"
                                       : "not JSON";
    return false;
  }
  d.ok = true;
  return true;
}

bool JsonDoc::ok() const { return impl_->ok; }
const std::string& JsonDoc::error() const { return impl_->error; }

Json JsonDoc::root() const { return impl_->ok ? A::view(impl_.get(), 0) : Json(); }

JsonDoc JsonDoc::from(std::string_view text) {
  JsonDoc d;
  d.parse(text);
  return d;
}

// ── Json ─────────────────────────────────────────────────────────────────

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
  const Node* n = A::node(*this);
  return n && n->kind == Kind::Bool && n->u != 0;
}

std::int64_t Json::as_int() const {
  const Node* n = A::node(*this);
  if (!n) return 0;
  switch (n->kind) {
    case Kind::Int: return n->i;
    case Kind::Uint:
      return n->u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(n->u) : 0;
    default: return 0;
  }
}

std::uint64_t Json::as_uint() const {
  const Node* n = A::node(*this);
  if (!n) return 0;
  switch (n->kind) {
    case Kind::Uint: return n->u;
    case Kind::Int: return n->i >= 0 ? static_cast<std::uint64_t>(n->i) : 0;
    default: return 0;
  }
}

double Json::as_double() const {
  const Node* n = A::node(*this);
  if (!n) return 0;
  switch (n->kind) {
    case Kind::Int: return static_cast<double>(n->i);
    case Kind::Uint: return static_cast<double>(n->u);
    case Kind::Double: return n->d;
    case Kind::BigNumber: return std::strtod(std::string(as_string()).c_str(), nullptr);
    default: return 0;
  }
}

std::string_view Json::as_string() const {
  const Node* n = A::node(*this);
  if (!n || (n->kind != Kind::String && n->kind != Kind::BigNumber)) return {};
  return A::doc(doc_).text(*n);
}

std::size_t Json::size() const {
  const Node* n = A::node(*this);
  return n && is_container(*n) ? n->n : 0;
}

Json Json::operator[](std::string_view key) const {
  const Node* n = A::node(*this);
  if (!n || n->kind != Kind::Object) return {};
  const Impl& d = A::doc(doc_);
  // Of duplicate keys the last one wins, as in the platform's own reading.
  Json found;
  std::uint32_t at = at_ + 1;
  for (std::uint32_t i = 0; i < n->n; ++i) {
    const std::uint32_t value = at + 1;
    if (d.text(d.nodes[at]) == key) found = A::view(doc_, value);
    at = d.next(value);
  }
  return found;
}

void Json::members(std::span<const std::string_view> keys, Json* out) const {
  const std::size_t count = keys.size();
  for (std::size_t w = 0; w < count; ++w) out[w] = Json();
  if (kind_ != Kind::Object) return;
  const Impl& d = A::doc(doc_);
  // Records of one kind carry their members in one order, which a reader's
  // keys mostly follow: the search for a member starts at the key after the
  // one the member before it matched.
  std::size_t from = 0;
  const auto end = static_cast<std::uint32_t>(d.nodes[at_].end);
  for (std::uint32_t at = at_ + 1; at < end;) {
    const std::string_view key = d.text(d.nodes[at]);
    const std::uint32_t value = at + 1;
    std::size_t w = from;
    for (std::size_t tried = 0; tried < count; ++tried) {
      if (same_key(keys[w], key)) {
        out[w] = A::view(doc_, value);
        from = w + 1 == count ? 0 : w + 1;
        break;
      }
      if (++w == count) w = 0;
    }
    at = d.next(value);
  }
}

Json::iterator Json::begin() const {
  const Node* n = A::node(*this);
  if (!n || n->kind != Kind::Array) return {};
  return A::at<iterator>(doc_, at_ + 1);
}

Json::iterator Json::end() const {
  const Node* n = A::node(*this);
  if (!n || n->kind != Kind::Array) return {};
  return A::at<iterator>(doc_, static_cast<std::uint32_t>(n->end));
}

Json Json::iterator::operator*() const { return A::view(doc_, at_); }

Json::iterator& Json::iterator::operator++() {
  at_ = A::doc(doc_).next(at_);
  return *this;
}

bool Json::iterator::operator==(const iterator& o) const { return doc_ == o.doc_ && at_ == o.at_; }

Json::Members Json::items() const { return Members{*this}; }

Json::member_iterator Json::Members::begin() const {
  const Node* n = A::node(of);
  if (!n || n->kind != Kind::Object) return {};
  return A::at<member_iterator>(of.doc_, A::place(of) + 1);
}

Json::member_iterator Json::Members::end() const {
  const Node* n = A::node(of);
  if (!n || n->kind != Kind::Object) return {};
  return A::at<member_iterator>(of.doc_, static_cast<std::uint32_t>(n->end));
}

Json::Member Json::member_iterator::operator*() const {
  const Impl& d = A::doc(doc_);
  return Member{d.text(d.nodes[at_]), A::view(doc_, at_ + 1)};
}

Json::member_iterator& Json::member_iterator::operator++() {
  at_ = A::doc(doc_).next(at_ + 1);
  return *this;
}

bool Json::member_iterator::operator==(const member_iterator& o) const { return doc_ == o.doc_ && at_ == o.at_; }

// ── Accessors ────────────────────────────────────────────────────────────

bool has(Json j, std::string_view key) { return !j[key].is_null(); }

std::string text_of(Json v, std::string_view def) {
  switch (v.kind()) {
    case Json::Kind::Null: return std::string(def);
    case Json::Kind::String: return std::string(v.as_string());
    default: return json_display(v);
  }
}

std::string_view text_view_of(Json v, std::string& held) {
  switch (v.kind()) {
    case Json::Kind::Null: return {};
    case Json::Kind::String: return v.as_string();
    default: return held = json_display(v);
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
  auto as_is = [](unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; };
  for (std::size_t i = 0; i < s.size();) {
    // ASCII that needs no escape is written a run at a time.
    std::size_t plain = i;
    while (plain < s.size() && as_is(static_cast<unsigned char>(s[plain]))) ++plain;
    if (plain > i) {
      o.append(s.substr(i, plain - i));
      i = plain;
      continue;
    }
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
