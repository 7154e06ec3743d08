// The JSON reader and writers: arbitrary bytes as a platform answer, walked
// through every accessor, written in both forms and read back.
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "util/json.hpp"
#include "util/json_split.hpp"
#include "util/json_value.hpp"
#include "util/utf8.hpp"

using namespace kiv;

namespace {

// Every accessor on every value; gives the nesting depth below `j`.
std::size_t walk(Json j) {
  (void)j.is_number(), (void)j.is_integer(), (void)j.as_bool(), (void)j.as_int(), (void)j.as_uint(),
      (void)j.as_double();
  (void)integer_text(j);
  (void)text_of(j, "-");
  const std::string_view s = j.as_string();
  FUZZ_CHECK(fuzz::valid_utf8(s), "a string reads as invalid UTF-8", s, 0);
  std::size_t depth = 0;
  if (j.is_array()) {
    std::size_t n = 0;
    for (const Json e : j) {
      depth = std::max(depth, walk(e));
      ++n;
    }
    FUZZ_CHECK(n == j.size(), "an array iterates another number of elements than its size", s, 0);
    return depth + 1;
  }
  if (j.is_object()) {
    std::size_t n = 0;
    for (const auto& m : j.items()) {
      FUZZ_CHECK(fuzz::valid_utf8(m.key), "a key reads as invalid UTF-8", m.key, 0);
      (void)j[m.key].kind();
      (void)has(j, m.key), (void)str(j, m.key), (void)int_or(j, m.key, -1), (void)num_or(j, m.key, 0.5),
          (void)bool_or(j, m.key, true), (void)int_text(j, m.key, 7);
      for (const Json e : list(j, m.key)) (void)e.kind();
      depth = std::max(depth, walk(m.value));
      ++n;
    }
    FUZZ_CHECK(n == j.size(), "an object iterates another number of members than its size", s, 0);
    return depth + 1;
  }
  return 0;
}

void check_ascii_form(std::string_view out, bool multi_line) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    FUZZ_CHECK(c < 0x80, "a written form holds a non-ASCII byte", out, i);
    FUZZ_CHECK(c >= 0x20 || (multi_line && c == '\n'), "a written form holds a control character", out, i);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = fuzz::as_text(data, size);

  // Any bytes written as a string literal read back as the same text, with
  // invalid UTF-8 as U+FFFD.
  {
    std::string literal;
    append_json_string(literal, in);
    check_ascii_form(literal, false);
    JsonDoc back;
    FUZZ_CHECK(back.parse(literal) && back.root().is_string(), "a written string literal does not read back", literal, 0);
    FUZZ_CHECK(back.root().as_string() == utf8_repair(in), "a written string literal reads back as other text", literal,
               0);
  }

  JsonDoc doc;
  const bool ok = doc.parse(in);

  // A list read element by element, in pieces of any size, is taken exactly
  // as the whole text is.
  {
    std::vector<std::string> elements;
    JsonListReader reader([&](Json e) { elements.push_back(json_output(e)); });
    const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 97;
    for (std::size_t at = 0; at < in.size(); at += piece) reader.feed(in.substr(at, piece));
    FUZZ_CHECK(reader.finish() == ok, "the list reader and the whole parse disagree", in, 0);
    if (ok && doc.root().is_array()) {
      std::size_t i = 0;
      for (const Json e : doc.root()) {
        FUZZ_CHECK(i < elements.size() && elements[i] == json_output(e), "the list reader gives another element", in, i);
        ++i;
      }
      FUZZ_CHECK(i == elements.size(), "the list reader gives more elements", in, 0);
    } else if (ok) {
      FUZZ_CHECK(elements.empty() && json_output(reader.whole().root()) == json_output(doc.root()),
                 "the list reader reads a non-list otherwise", in, 0);
    }
  }

  JsonDoc moved;
  FUZZ_CHECK(moved.parse(std::string(in)) == ok, "the two ways of parsing disagree", in, 0);
  FUZZ_CHECK(parse_value(in).has_value() == ok, "the tree reader and the view reader disagree", in, 0);
  if (!ok) {
    FUZZ_CHECK(doc.root().is_null(), "a failed parse leaves a value", in, 0);
    return 0;
  }

  const Json root = doc.root();
  FUZZ_CHECK(walk(root) <= JSON_MAX_DEPTH, "a document nested beyond the bound was taken", in, 0);

  const std::string out = json_output(root);
  const std::string shown = json_display(root);
  check_ascii_form(out, true);
  check_ascii_form(shown, false);

  // Both forms read back as the same document.
  JsonDoc again;
  FUZZ_CHECK(again.parse(out), "the output form does not read back", out, 0);
  FUZZ_CHECK(json_output(again.root()) == out, "the output form changes when read back", out, 0);
  FUZZ_CHECK(again.parse(shown), "the display form does not read back", shown, 0);
  FUZZ_CHECK(json_output(again.root()) == out, "the display form reads back as another document", shown, 0);

  // The tree built from the view writes and reads back too.
  const JsonValue tree = to_value(root);
  JsonDoc from_tree;
  FUZZ_CHECK(from_tree.parse(json_output(tree)), "the tree's output form does not read back", in, 0);
  FUZZ_CHECK(from_tree.parse(json_body(tree)), "the tree's body form does not read back", in, 0);
  return 0;
}
