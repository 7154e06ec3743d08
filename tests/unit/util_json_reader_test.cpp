// What the JSON reader under every answer and event could get wrong:
// numbers at and beyond 64 bits, invalid UTF-8 inside strings, duplicate
// keys, deep nesting, and views that outlive a reparse.
#include <gtest/gtest.h>

#include <string>

#include "util/json.hpp"
#include "util/json_value.hpp"
#include "util/text.hpp"

namespace kiv {
namespace {

TEST(JsonReader, IntegersAcrossTheWhole64BitRangeAndBeyond) {
  const JsonDoc d = JsonDoc::from(R"({"min": -9223372036854775808, "max": 18446744073709551615,
    "i64": 9223372036854775807, "beyond": 18446744073709551616, "neg": -9223372036854775809,
    "huge": 1e400, "frac": 12345678901234567890.5})");
  ASSERT_TRUE(d.ok()) << d.error();
  const Json r = d.root();
  EXPECT_EQ(int_text(r, "min", 0), "-9223372036854775808");
  EXPECT_EQ(int_text(r, "max", 0), "18446744073709551615");
  EXPECT_EQ(int_text(r, "i64", 0), "9223372036854775807");
  EXPECT_EQ(int_text(r, "beyond", 0), "18446744073709551616");
  EXPECT_EQ(int_text(r, "neg", 0), "-9223372036854775809");
  EXPECT_EQ(group_thousands(int_text(r, "min", 0)), "-9,223,372,036,854,775,808");
  EXPECT_EQ(group_thousands(std::int64_t{INT64_MIN}), "-9,223,372,036,854,775,808");
  // Beyond a double or an int64, a number keeps the text it came as.
  EXPECT_EQ(r["beyond"].kind(), Json::Kind::BigNumber);
  EXPECT_EQ(r["huge"].kind(), Json::Kind::BigNumber);
  EXPECT_TRUE(r["beyond"].is_number());
  EXPECT_FALSE(r["huge"].is_integer());
  EXPECT_EQ(json_display(r["huge"]), "1e400");
  EXPECT_EQ(str(r, "beyond"), "18446744073709551616");
  // Only values of the int64 range read as such; the rest gives the default.
  EXPECT_EQ(int_or(r, "max", -1), -1);
  EXPECT_EQ(int_or(r, "min", 0), INT64_MIN);
  EXPECT_EQ(int_or(r, "beyond", -1), -1);
  // A string that merely looks like a big number stays a string.
  const JsonDoc s = JsonDoc::from(R"({"n": 18446744073709551616, "s": "18446744073709551616"})");
  EXPECT_EQ(s.root()["s"].kind(), Json::Kind::String);
  EXPECT_EQ(s.root()["n"].kind(), Json::Kind::BigNumber);
}

TEST(JsonReader, InvalidUtf8InsideStringsReadsAsReplacementCharacters) {
  const JsonDoc d = JsonDoc::from("{\"t\": \"caf\xe9 \xff\xfe ok\", \"k\xc3\": 1}");
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(str(d.root(), "t"), "caf\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd ok");
  EXPECT_EQ(int_or(d.root(), "k\xef\xbf\xbd", 0), 1);
  EXPECT_FALSE(JsonDoc::from("{\"t\": 1}\xff").ok());  // garbage outside strings is not JSON
}

TEST(JsonReader, Utf8IsCheckedToTheLastByteAfterALongAsciiRun) {
  const struct {
    std::string text, value;
  } cases[] = {
      {"[\"abcdefghij\xff\"]", "abcdefghij\xef\xbf\xbd"},
      {"[\"abcdefghij\xc3\"]", "abcdefghij\xef\xbf\xbd"},
      {"[\"abcdefghi\xc3\xa9\"]", "abcdefghi\xc3\xa9"},
      {"[\"\xc3\xa9" "abcdefg\"]", "\xc3\xa9" "abcdefg"},
      {"[\"\xc3\xa9" "abcdefg\xe2\x82\"]", "\xc3\xa9" "abcdefg\xef\xbf\xbd"},
  };
  for (const auto& t : cases) {
    const JsonDoc d = JsonDoc::from(t.text);
    ASSERT_TRUE(d.ok()) << t.text;
    EXPECT_EQ(text_of(*d.root().begin()), t.value) << t.text;
  }
}

TEST(JsonReader, DuplicateKeysTheLastOneWinsAndTheOrderIsKept) {
  const JsonDoc d = JsonDoc::from(R"({"a": 1, "b": 2, "a": 3})");
  EXPECT_EQ(int_or(d.root(), "a", 0), 3);
  std::string keys;
  for (const auto& m : d.root().items()) keys += m.key;
  EXPECT_EQ(keys, "aba");
  EXPECT_EQ(json_body(to_value(d.root())), R"({"a":3,"b":2})");
}

// Several members read in one pass find what one lookup per key finds.
TEST(JsonReader, MembersInOnePassAgreeWithLookupsOneByOne) {
  const std::string_view keys[] = {"a", "ab", "b", "missing", ""};
  for (const char* text : {R"({"a": 1, "ab": [2], "b": {"c": 3}, "a": 4, "": "e", "ba": 5})",
                           R"({"": 0, "missing": 1, "b": 2, "ab": 3, "a": 4})", R"({})", R"([1, 2])", R"("text")",
                           R"(null)"}) {
    const JsonDoc d = JsonDoc::from(text);
    Json found[std::size(keys)];
    d.root().members(keys, found);
    for (std::size_t i = 0; i < std::size(keys); ++i) {
      EXPECT_EQ(json_output(found[i]), json_output(d.root()[keys[i]])) << text << " " << keys[i];
    }
  }
  const JsonDoc d = JsonDoc::from(R"({"a": 1, "a": 4})");
  Json a;
  const std::string_view only[] = {"a"};
  d.root().members(only, &a);
  EXPECT_EQ(a.as_int(), 4);
}

TEST(JsonReader, TextsThatAreNotJsonAreRefused) {
  const std::string texts[] = {
      "", " ", "[1,]", "[,1]", R"({"a"})", R"({"a":})", R"({"a":1,})", "{1:2}", "[1 2]", "[1]x", "1 2", "[", "]",
      "01", "-01", "1.", ".5", "+1", "tru", "truex", "nul", "[true false]", "'a'",
      R"(["\x"])", R"(["\u12"])", R"(["\u12G4"])", "[\"a\x01" "b\"]", "[\"a\nb\"]", "\"unclosed", "\"a\\",
      R"(["\udc00"])", R"(["\ud800"])", R"(["\ud800\u0041"])", "\xef\xbb\xbf[1]", std::string("[1]\0", 4),
      std::string("[\"a\0b\"]", 7),
      // Controls inside long strings, where the parser scans many bytes at once.
      "[\"" + std::string(40, 'a') + "\x1a" + std::string(40, 'b') + "\"]",
      "{\"" + std::string(40, 'k') + "\x1f\": 1}", "[\"" + std::string(33, 'a') + "\x01\"]",
      "[\"" + std::string(16, 'a') + "\x1e\"]",  // in the last bytes, after the whole blocks
  };
  for (const auto& t : texts) {
    const JsonDoc d = JsonDoc::from(t);
    EXPECT_FALSE(d.ok()) << t;
    EXPECT_EQ(d.error(), "not JSON") << t;
    EXPECT_TRUE(d.root().is_null()) << t;
  }
}

// Number text is judged by JSON's grammar, also in a text whose numbers
// beyond 64 bits are kept as their text.
TEST(JsonReader, BrokenNumbersAreRefusedBesideBigOnes) {
  const std::string broken[] = {"-", "1e", "1e+", "1.5e", "--1", "1e5.5", "-a", "1.", "01", "1e400e5", "1e400.5", "+1"};
  for (const auto& b : broken) {
    for (const std::string& text : {b, "[" + b + "]", "[1e400, " + b + "]", "{\"big\": 18446744073709551616, \"n\": " + b + "}",
                                   "[" + b + ", -9223372036854775809]"}) {
      const JsonDoc d = JsonDoc::from(text);
      EXPECT_FALSE(d.ok()) << text;
      EXPECT_EQ(d.error(), "not JSON") << text;
    }
  }
  const JsonDoc d = JsonDoc::from("[1e400, -1E+400, 2e308, 1" + std::string(320, '0') + "e-300, 1.5]");
  ASSERT_TRUE(d.ok()) << d.error();
  std::string kinds;
  for (const Json n : d.root()) kinds += std::to_string(static_cast<int>(n.kind()));
  EXPECT_EQ(kinds, "55554");  // BigNumber x4, Double
  EXPECT_EQ(json_display(d.root()).substr(0, 25), "[1e400, -1E+400, 2e308, 1");
}

TEST(JsonReader, EscapesNumbersAndContainersReadAsWritten) {
  const JsonDoc d = JsonDoc::from(
      R"({"esc": "\"\\\/\b\f\n\r\t", "u": "\u0041\u00e9\u20ac\ud83d\ude00", "raw": "é€😀", "":
          [0, -1, 9223372036854775807, 9223372036854775808, 1.5, 1e10, 2.5e+3], "nest": [[[]], {"a": [{"b": {}}]}]})");
  ASSERT_TRUE(d.ok()) << d.error();
  const Json r = d.root();
  EXPECT_EQ(r["esc"].as_string(), "\"\\/\b\f\n\r\t");
  EXPECT_EQ(r["u"].as_string(), "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  EXPECT_EQ(r["raw"].as_string(), r["u"].as_string().substr(1));
  std::string kinds;
  for (const Json n : r[""]) kinds += std::to_string(static_cast<int>(n.kind()));
  EXPECT_EQ(kinds, "2223444");  // Int Int Int Uint Double Double Double
  EXPECT_EQ(json_display(r[""]), "[0, -1, 9223372036854775807, 9223372036854775808, 1.5, 10000000000.0, 2500.0]");
  EXPECT_EQ(json_display(r["nest"]), R"([[[]], {"a": [{"b": {}}]}])");
  EXPECT_EQ(r.size(), 5u);
}

// A document reused for texts of every size and kind keeps nothing of the
// text before.
TEST(JsonReader, AReusedDocumentReadsSmallAndLargeTextsAlike) {
  JsonDoc doc;
  ASSERT_TRUE(doc.parse(R"({"a":"small"})"));
  EXPECT_EQ(doc.root()["a"].as_string(), "small");
  ASSERT_TRUE(doc.parse(R"({"a":18446744073709551616})"));
  EXPECT_EQ(doc.root()["a"].kind(), Json::Kind::BigNumber);
  ASSERT_TRUE(doc.parse(R"({"a":["x","y"]})"));
  EXPECT_EQ(doc.root()["a"].size(), 2u);
  EXPECT_EQ(doc.root()["a"].kind(), Json::Kind::Array);
  const std::string big = "{\"a\":\"" + std::string(1 << 20, 'b') + "\"}";
  ASSERT_TRUE(doc.parse(big));
  EXPECT_EQ(doc.root()["a"].as_string().size(), std::size_t{1} << 20);
  ASSERT_TRUE(doc.parse(R"({"a":1,"b":2})"));
  EXPECT_EQ(doc.root()["b"].as_int(), 2);
}

TEST(JsonReader, NestingBeyondTheLimitIsRefusedCleanly) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(JsonDoc::from(nested(JSON_MAX_DEPTH)).ok());
  const JsonDoc deep = JsonDoc::from(nested(JSON_MAX_DEPTH + 1));
  EXPECT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "nested deeper than 512 levels");
  EXPECT_FALSE(JsonDoc::from(nested(40000)).ok());
  EXPECT_FALSE(parse_value(nested(40000)).has_value());
  // The deepest accepted document can be written back without trouble.
  EXPECT_EQ(json_display(JsonDoc::from(nested(JSON_MAX_DEPTH)).root()).size(), 2 * JSON_MAX_DEPTH);
}

TEST(JsonReader, AReusedDocumentReadsEachTextAfresh) {
  JsonDoc d;
  ASSERT_TRUE(d.parse(R"({"type": "a", "n": 18446744073709551616})"));
  EXPECT_EQ(d.root()["n"].kind(), Json::Kind::BigNumber);
  ASSERT_TRUE(d.parse(R"({"type": "b", "n": "x"})"));
  EXPECT_EQ(str(d.root(), "type"), "b");
  EXPECT_EQ(d.root()["n"].kind(), Json::Kind::String);  // no mark left from the text before
  EXPECT_FALSE(d.parse("nope"));
  EXPECT_TRUE(d.root().is_null());
}

TEST(JsonReader, ViewsOfScalarsAndContainers) {
  const JsonDoc d = JsonDoc::from(R"([true, null, 2.5, "s", {}, [], {"x": [1, {"y": 2}]}])");
  ASSERT_TRUE(d.ok());
  std::string kinds;
  for (const Json e : d.root()) kinds += std::to_string(static_cast<int>(e.kind()));
  EXPECT_EQ(kinds, "1046878");  // Bool Null Double String Object Array Object
  EXPECT_EQ(d.root().size(), 7u);
  EXPECT_TRUE(d.root()["x"].is_null());  // an array has no members
  EXPECT_EQ(json_display(d.root()), R"([true, null, 2.5, "s", {}, [], {"x": [1, {"y": 2}]}])");
  EXPECT_EQ(list(Json(), "x").size(), 0u);
  for (const Json e : list(Json(), "x")) ADD_FAILURE() << json_display(e);
}

}  // namespace
}  // namespace kiv
