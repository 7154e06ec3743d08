// The small reader stands in for simdjson on small texts: whatever it takes
// must come out exactly as simdjson's own tape, and whatever it leaves must
// be left whole to simdjson.
#define SIMDJSON_THREADS_ENABLED 1  // as the reader itself is built
#include <simdjson.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/json.hpp"
#include "util/json_tape.hpp"

namespace kiv {
namespace {

// Checks that the small reader takes `text` and writes simdjson's tape.
void expect_simdjsons_tape(const std::string& text) {
  simdjson::dom::document mine;
  ASSERT_TRUE(parse_small_tape(text, mine)) << text;
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(text);
  ASSERT_TRUE(parser.parse(padded).error() == simdjson::SUCCESS) << text;
  EXPECT_TRUE(same_tape(mine, parser.doc)) << text;
}

TEST(JsonTape, TakesPlainJsonAndWritesSimdjsonsTape) {
  const std::vector<std::string> texts = {
      "{}", "[]", "0", "\"\"", "true", "false", "null", " \t\r\n[ ] ",
      R"({"name":"a","labels":{},"services":["github","slack"],"n":3,"ok":true,"x":null})",
      R"([[[]],{"a":[{"b":{}}]},[1,[2,[3]]]])",
      // Numbers: int64 at both ends, uint64 above, doubles of every form.
      "[0,-1,7,9223372036854775807,-9223372036854775808,9223372036854775808,18446744073709551615]",
      "[1.5,-2.25,0.0,-0.0,0e5,1e10,1E-5,2.5e+3,0.1,0.30000000000000004,1.7976931348623157e308,2.2250738585072014e-308]",
      "[123456789.123456789,3.141592653589793238462643383279,1e22,1e23,9007199254740993.0]",
      // Strings: every escape, escaped and raw code points of every length.
      R"(["\"\\\/\b\f\n\r\t","\u0000\u001f\u0041\u00e9\u20ac\ud83d\ude00\uFFFF","é€😀"])",
      R"({"k\u00e9y":"v","":"","dup":1,"dup":2})",
      // Member counts and string offsets across a longer record.
      R"({"a":1,"b":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17],"c":{"d":{"e":"f"}},"g":"0123456789abcdefghijklmnop"})",
  };
  for (const auto& t : texts) expect_simdjsons_tape(t);

  // A quote, a backslash, a control escape and a multi-byte character at
  // every offset around the reader's 16-byte steps.
  for (std::size_t pad = 0; pad < 40; ++pad) {
    const std::string run(pad, 'x');
    for (const char* special : {R"(\")", R"(\\)", R"(\n)", "é", "😀", R"(\u00e9)"}) {
      expect_simdjsons_tape("[\"" + run + special + run + "\",\"" + run + "\"]");
    }
  }

  // 64 levels are taken.
  expect_simdjsons_tape(std::string(64, '[') + std::string(64, ']'));
}

TEST(JsonTape, LeavesEverythingElseToSimdjson) {
  const std::vector<std::string> texts = {
      // Not JSON.
      "", " ", "[1,]", "[,1]", R"({"a"})", R"({"a":})", R"({"a":1,})", "{1:2}", "[1 2]", "[1]x", "1 2", "[", "]",
      "01", "-01", "1.", ".5", "-", "+1", "1e", "1e+", "--1", "tru", "truex", "nul", "[true false]", "'a'",
      R"(["\x"])", R"(["\u12"])", R"(["\u12G4"])", "[\"a\x01b\"]", "[\"a\nb\"]", "\"unclosed", "\"a\\",
      // Left to simdjson's own rules: invalid UTF-8, lone surrogates, big
      // numbers, negative integer zero, underflow, subnormals.
      "[\"\xff\"]", "[\"\xc3\"]", "[\"\xed\xa0\x80\"]", "[\xc3\xa9]", R"(["\ud800"])", R"(["\udc00"])",
      R"(["\ud800\u0041"])", "[18446744073709551616]", "[-9223372036854775809]", "[1e400]", "[-0]", "[1e-400]",
      "[5e-324]",
      // Deeper than the small reader goes.
      std::string(65, '[') + std::string(65, ']'),
      // Longer than it reads.
      "[\"" + std::string(JSON_SMALL_TEXT, 'a') + "\"]",
  };
  for (const auto& t : texts) {
    simdjson::dom::document doc;
    EXPECT_FALSE(parse_small_tape(t, doc)) << t;
  }
  // What it leaves still reads as it always did.
  EXPECT_EQ(JsonDoc::from(R"({"a":18446744073709551616})").root()["a"].kind(), Json::Kind::BigNumber);
  EXPECT_EQ(JsonDoc::from("{\"a\":\"\xff\"}").root()["a"].as_string(), "\xef\xbf\xbd");
  EXPECT_TRUE(JsonDoc::from(std::string(100, '[') + std::string(100, ']')).ok());
  EXPECT_EQ(JsonDoc::from(std::string(513, '[') + std::string(513, ']')).error(), "nested deeper than 512 levels");
  EXPECT_FALSE(JsonDoc::from("[1,]").ok());
}

// A document read by the small reader, then by simdjson, then by the small
// reader again keeps no trace of the reader before.
TEST(JsonTape, ADocumentReusedAcrossBothReadersReadsEachText) {
  JsonDoc doc;
  ASSERT_TRUE(doc.parse(R"({"a":"small"})"));
  EXPECT_EQ(doc.root()["a"].as_string(), "small");
  ASSERT_TRUE(doc.parse(R"({"a":18446744073709551616})"));
  EXPECT_EQ(doc.root()["a"].kind(), Json::Kind::BigNumber);
  ASSERT_TRUE(doc.parse(R"({"a":["x","y"]})"));
  EXPECT_EQ(doc.root()["a"].size(), 2u);
  EXPECT_EQ(doc.root()["a"].kind(), Json::Kind::Array);
  const std::string big = "{\"a\":\"" + std::string(JSON_SMALL_TEXT, 'b') + "\"}";
  ASSERT_TRUE(doc.parse(big));
  EXPECT_EQ(doc.root()["a"].as_string().size(), JSON_SMALL_TEXT);
  ASSERT_TRUE(doc.parse(R"({"a":1,"b":2})"));
  EXPECT_EQ(doc.root()["b"].as_int(), 2);
}

}  // namespace
}  // namespace kiv
