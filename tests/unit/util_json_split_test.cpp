// Reading a list one element at a time must take an answer exactly as a
// parse of the whole text takes it, however the text is cut into pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/json.hpp"
#include "util/json_split.hpp"

namespace kiv {
namespace {

struct Read {
  bool ok = false;
  std::string error;
  std::vector<std::string> elements;  // each in its output form
  std::string whole;                  // the output form, for a non-array
};

// Reads `text` in pieces of `piece` bytes (the whole at once for 0).
Read read_in_pieces(const std::string& text, std::size_t piece) {
  Read r;
  JsonListReader reader([&](Json e) { r.elements.push_back(json_output(e)); });
  if (piece == 0) {
    reader.feed(text);
  } else {
    for (std::size_t i = 0; i < text.size(); i += piece) reader.feed(std::string_view(text).substr(i, piece));
  }
  r.ok = reader.finish();
  r.error = reader.error();
  if (r.ok && !reader.was_array()) r.whole = json_output(reader.whole().root());
  return r;
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Records long enough to cross the reader's 64-byte blocks, with brackets,
// quotes and backslashes inside their strings at every offset.
std::string long_list(std::size_t records) {
  std::string t = "[";
  const std::string tricky[] = {"]}", "{[", "\\\"]", "\\\\", "x\\\"}\\\\\"", "caf\u00e9 ]", "\u005d"};
  for (std::size_t i = 0; i < records; ++i) {
    if (i) t += ",";
    t += R"({"name": ")" + std::string(i % 70, 'a') + tricky[i % 7] + R"(", "list": [[1, {"k": ")" +
         tricky[(i + 3) % 7] + R"("}], []], "n": )" + std::to_string(i) + "}";
  }
  return t + "]";
}

TEST(JsonListReader, TakesEveryTextAsTheWholeParseDoesInAnyPieces) {
  const std::vector<std::string> texts = {
      "[]", " [ ] \n", R"([1, "a\"]", {"k": [1, {"x": "]}"}]}, null, true, -1.5e3, [], {}])",
      R"([{"name":"a","n":18446744073709551616},{"name":"b","n":-1e400}])", "[\"caf\xe9\"]", "[\"\\\\\"]",
      "[\"a\\u005d\", 2]",
      // not JSON
      "[1,]", "[,1]", "[1 2]", "[1] x", "[1", "[{]", "[{\"a\": 1]]", "[tru]", "[\"a]", "[1]]", "[1}", "[\"a\" \"b\"]",
      "[1]\xff", "[\"x\"]\n,", "", "   ",
      // not arrays: read whole
      R"({"items": [1, 2]})", "\"text\"", "42", "nul",
      // nesting at and beyond the limit
      nested(JSON_MAX_DEPTH - 1), nested(JSON_MAX_DEPTH), nested(JSON_MAX_DEPTH + 1),
      "[" + nested(JSON_MAX_DEPTH) + "]", "[1, " + nested(JSON_MAX_DEPTH - 1) + "]",
      // long records, whole and broken in their middle
      long_list(150), long_list(150).substr(0, 5000), long_list(150).substr(0, 5000) + "]",
      "[{\"a\": \"" + std::string(200, 'x') + "\"}, " + nested(JSON_MAX_DEPTH) + "]",
      "[" + std::string(JSON_MAX_DEPTH - 1, '[') + std::string(100, ' ') + std::string(JSON_MAX_DEPTH - 1, ']') + "]"};
  for (const auto& text : texts) {
    const JsonDoc whole = JsonDoc::from(text);
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{100}}) {
      SCOPED_TRACE("text: " + text.substr(0, 60) + " pieces of " + std::to_string(piece));
      const Read r = read_in_pieces(text, piece);
      ASSERT_EQ(r.ok, whole.ok()) << r.error;
      if (!whole.ok()) {
        EXPECT_EQ(r.error, whole.error());
        continue;
      }
      if (whole.root().is_array()) {
        std::vector<std::string> expected;
        for (const Json e : whole.root()) expected.push_back(json_output(e));
        EXPECT_EQ(r.elements, expected);
      } else {
        EXPECT_TRUE(r.elements.empty());
        EXPECT_EQ(r.whole, json_output(whole.root()));
      }
    }
  }
}

TEST(JsonListReader, HandsOutElementsAsTheyCompleteAndHoldsOnlyTheUnfinishedOne) {
  std::vector<std::string> seen;
  JsonListReader reader([&](Json e) { seen.push_back(str(e, "name")); });
  reader.feed(R"([{"name": "a"}, {"na)");
  EXPECT_EQ(seen, std::vector<std::string>{"a"});
  reader.feed(R"(me": "b"})");
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  reader.feed("]");
  EXPECT_TRUE(reader.finish());
  EXPECT_TRUE(reader.was_array());
}

}  // namespace
}  // namespace kiv
