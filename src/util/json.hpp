#pragma once
// Reading platform JSON. Answers and stream events are parsed once into a
// `JsonDoc`; renderers and handlers read them through `Json`, a small
// read-only view of one value, and the accessors below (`str`, `int_or`,
// `list`, ...), never through the parser's own types, so the parser under
// them can change in one place. A member that is present but null reads
// exactly as if it were absent.
//
// What the reader guarantees, whatever the platform sends:
// - members keep the order received; of duplicate keys the last one wins;
// - nesting deeper than `JSON_MAX_DEPTH` is refused (the text is not taken
//   as JSON), so no later walk can run out of stack;
// - invalid UTF-8 inside strings reads as U+FFFD;
// - integers beyond 64 bits and numbers beyond a double keep the text they
//   were received as (kind BigNumber).
//
// Request bodies and the configuration file are built as trees with
// `JsonValue` (json_value.hpp); a view never changes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kiv {

inline constexpr std::size_t JSON_MAX_DEPTH = 512;

class JsonDoc;

class Json {
 public:
  enum class Kind : unsigned char { Null, Bool, Int, Uint, Double, BigNumber, String, Array, Object };

  Json() = default;  // null: what an absent member reads as
  Json(std::nullptr_t) {}  // NOLINT: the same, spelled as a literal

  Kind kind() const { return kind_; }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }
  bool is_number() const;
  bool is_integer() const;  // Int, Uint, or a BigNumber written without fraction or exponent

  // Typed reads; a value of another kind gives the zero of the type.
  bool as_bool() const;
  std::int64_t as_int() const;    // Int, and Uint up to INT64_MAX
  std::uint64_t as_uint() const;  // Uint, and Int from 0
  double as_double() const;       // any number
  // Strings as decoded; a BigNumber's text as received.
  std::string_view as_string() const;

  // Elements of an array or members of an object; 0 for anything else.
  std::size_t size() const;
  bool empty() const { return size() == 0; }

  // The member of an object (the last of duplicates); null when absent or
  // when this is not an object.
  Json operator[](std::string_view key) const;

  // Several members in one pass over the object, for a renderer that reads
  // most of a record: out[i] becomes the member named keys[i] (the last of
  // duplicates, as with operator[]), null when absent or when this is not an
  // object. The keys must differ from one another.
  void members(std::span<const std::string_view> keys, Json* out) const;

  // Iterates the elements of an array; nothing for anything else.
  class iterator;
  iterator begin() const;
  iterator end() const;

  // Iterates the members of an object in the order received; nothing for
  // anything else.
  struct Member;
  class member_iterator;
  struct Members;
  Members items() const;

 private:
  friend class JsonDoc;
  friend struct JsonAccess;
  const void* doc_ = nullptr;  // the parsed document; null for a null view
  std::uint32_t at_ = 0;       // the value's place in the document
  Kind kind_ = Kind::Null;     // the value's kind, read once when the view is made
};

struct Json::Member {
  std::string_view key;
  Json value;
};

struct Json::Members {
  Json of;  // a copy: `for (auto m : doc.root().items())` must not dangle
  member_iterator begin() const;
  member_iterator end() const;
};

class Json::iterator {
 public:
  using value_type = Json;
  using difference_type = std::ptrdiff_t;
  iterator() = default;
  Json operator*() const;
  iterator& operator++();
  bool operator==(const iterator& o) const;
  bool operator!=(const iterator& o) const { return !(*this == o); }

 private:
  friend struct JsonAccess;
  const void* doc_ = nullptr;  // null past a non-array
  std::uint32_t at_ = 0;
};

class Json::member_iterator {
 public:
  member_iterator() = default;
  Member operator*() const;
  member_iterator& operator++();
  bool operator==(const member_iterator& o) const;
  bool operator!=(const member_iterator& o) const { return !(*this == o); }

 private:
  friend struct JsonAccess;
  const void* doc_ = nullptr;  // null past a non-object
  std::uint32_t at_ = 0;
};

// An owned, parsed document. Views taken from it (root() and everything
// reached from there) are valid while it lives and until it is parsed again.
class JsonDoc {
 public:
  JsonDoc();
  ~JsonDoc();
  JsonDoc(JsonDoc&&) noexcept;
  JsonDoc& operator=(JsonDoc&&) noexcept;

  // Parses text; false when it is not JSON (error() says why). The document
  // keeps its own copy of what it needs: the text may go once parsed. A
  // document may be parsed again and again, reusing its memory (one per
  // stream).
  bool parse(std::string_view text);
  bool parse(const std::string& text) { return parse(std::string_view(text)); }
  bool parse(const char* text) { return parse(std::string_view(text)); }

  bool ok() const;
  const std::string& error() const;
  Json root() const;  // null when not ok

  // A document parsed from text; check ok().
  static JsonDoc from(std::string_view text);

  struct Impl;  // defined by the reader alone

 private:
  std::unique_ptr<Impl> impl_;
};

// ── Accessors ────────────────────────────────────────────────────────────

bool has(Json j, std::string_view key);  // present and not null
inline Json member(Json j, std::string_view key) { return j[key]; }

// Text of a value: strings as they are, other values in their one-line JSON
// form, null as the default.
std::string text_of(Json v, std::string_view def = "");
// The same without a copy for a string: a view of its own bytes, or of the
// JSON form written into `held`; empty for null.
std::string_view text_view_of(Json v, std::string& held);
std::string str(Json j, std::string_view key, std::string_view def = "");

// Integer of a member: integers in the int64 range, whole-valued or
// truncated finite doubles in range, all-digit text of up to 18 digits;
// anything else gives def.
std::int64_t int_or(Json j, std::string_view key, std::int64_t def);
std::int64_t int_or(Json v, std::int64_t def);  // the same for a value in hand
double num_or(Json j, std::string_view key, double def);
bool bool_or(Json j, std::string_view key, bool def);

// A member that is an array; a null view (which iterates as empty) otherwise.
Json list(Json j, std::string_view key);

// The exact decimal text of an integer value (64-bit signed or unsigned, or
// wider as received); nothing for anything else.
std::optional<std::string> integer_text(Json v);

// An integer member as decimal text: integers exactly as received (64-bit
// signed and unsigned, and wider ones as their text), anything else as
// int_or reads it, def when there is none.
std::string int_text(Json j, std::string_view key, std::int64_t def);

// ── Writers ──────────────────────────────────────────────────────────────

// The output form for other programs: two-space indent, one member or
// element per line, "," at line ends, ": " after keys, non-ASCII as
// lower-case \u escapes, "[]"/"{}" when empty.
std::string json_output(Json j);

// The same rules on one line, for terminal display: ", " between items and
// ": " after keys.
std::string json_display(Json j);

// A JSON string literal with the escapes of both forms above.
void append_json_string(std::string& out, std::string_view text);

}  // namespace kiv
