#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "support/json_fixture.hpp"
#include "util/json.hpp"
#include "util/style.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace kiv {
namespace {

using Json = testing_json::Json;

TEST(FmtSize, DecimalUnits) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 B"},        {999, "999 B"},         {1000, "1.0 KB"},    {1500, "1.5 KB"},
      {999949, "999.9 KB"}, {999999, "1000.0 KB"}, {1000000, "1.0 MB"}, {1500000, "1.5 MB"},
      {2500000000, "2500.0 MB"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(_fmt_size(n), want) << n;
}

TEST(Pad, ColourSequencesCountZeroAndNothingIsCut) {
  const std::string running = std::string(GREEN) + "Running" + RESET;
  EXPECT_EQ(_pad(running, 9), running + "  ");
  EXPECT_EQ(_pad("—", 3), "—  ");            // the em dash is one character
  EXPECT_EQ(_pad("ünïcödé", 7), "ünïcödé");  // code points, not bytes
  EXPECT_EQ(_pad("toolong", 3), "toolong");
  EXPECT_EQ(_pad(std::string(AMBER) + "x" + RESET, 2), std::string(AMBER) + "x" + RESET + " ");
  EXPECT_EQ(visible_len("\x1b[38;5;214mab\x1b[0m"), 2u);
  EXPECT_EQ(visible_len("\x1b[2Jab"), 6u);  // only colour sequences are invisible
  // Long text is counted eight bytes at a time: code points across those
  // steps, and a colour sequence found anywhere in them.
  const std::string long_text = "agent-0001 ünïcödé 日本語テキスト — ok";
  EXPECT_EQ(visible_len(long_text), cp_len(long_text));
  for (std::size_t at = 0; at <= long_text.size(); at += 5) {
    std::string coloured = long_text;
    coloured.insert(at, std::string(GRAY) + RESET);
    EXPECT_EQ(visible_len(coloured), cp_len(long_text)) << at;
  }
}

TEST(Utf8, WidthsAndCutsCountCodePoints) {
  EXPECT_EQ(cp_len("héllo"), 5u);
  EXPECT_EQ(cp_cut("héllo wörld", 7), "héllo w");
  EXPECT_EQ(cp_cut("日本語テキスト", 3), "日本語");
  EXPECT_EQ(cp_cut("😀😀", 1), "😀");
  EXPECT_EQ(cp_cut("abc", 10), "abc");
  // A long run of plain ASCII counts a code point a byte, up to the cut and
  // no further; a stray continuation byte at the cut stays with the text.
  EXPECT_EQ(cp_cut(std::string(40, 'a') + "é", 20), std::string(20, 'a'));
  EXPECT_EQ(cp_cut(std::string(18, 'a') + "éé" + std::string(20, 'b'), 21), std::string(18, 'a') + "ééb");
  EXPECT_EQ(cp_cut(std::string(20, 'a') + "\x80" "b", 20), std::string(20, 'a') + "\x80");
  EXPECT_EQ(ljust("日本", 4), "日本  ");
  EXPECT_EQ(rjust("12", 5), "   12");
}

TEST(Utf8, RepairReplacesEachBrokenSequence) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "café"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC3", "\xEF\xBF\xBD"},                          // truncated at the end
      {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},              // truncated in the middle
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not UTF-8
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // over-long form
      {"\xF0\x9F\x98\x80", "😀"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(utf8_repair(in), want);
}

TEST(SafeText, NeutralisesControlsAndKeepsNormalText) {
  EXPECT_EQ(safe_text("Running ✓ — 日本"), "Running ✓ — 日本");
  EXPECT_EQ(safe_text("a\x1b[2Jb"), "a\xEF\xBF\xBD[2Jb");
  EXPECT_EQ(safe_text("x\xC2\x9B" "31mY"), "x\xEF\xBF\xBD" "31mY");  // C1 CSI
  EXPECT_EQ(safe_text("two\nlines\tand\rcr"), "two lines and cr");
  EXPECT_EQ(safe_text(std::string("nul\0bel\a", 8)), "nul\xEF\xBF\xBD" "bel\xEF\xBF\xBD");
  EXPECT_EQ(safe_text("del\x7f"), "del\xEF\xBF\xBD");
  EXPECT_EQ(safe_text("\xC2\xA0nbsp"), "\xC2\xA0nbsp");  // U+00A0 is text, not a control
}

// The width the cell filter returns is the width of what it appended, which
// a table takes instead of measuring the cell again.
TEST(SafeText, AppendReturnsTheWidthOfWhatItAppended) {
  for (const std::string_view in :
       {"", "plain", "Running ✓ — 日本", "a\x1b[31mb", "tab\tline\ncr\r", "\xFF\xC3", "\xE2\x80\xAE" "bidi", "😀x\x7f"}) {
    std::string out = "before ";
    const std::size_t width = append_safe_text(out, in);
    EXPECT_EQ(width, visible_len(out) - visible_len("before ")) << in;
    EXPECT_EQ(out, "before " + safe_text(in)) << in;
  }
}

TEST(SafeAgentOutput, KeepsColoursLineBreaksAndTabsAndShowsEveryOtherControl) {
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain — 日本\n", "plain — 日本\n"},
      {"\x1b[31mred\x1b[0m \x1b[1;38;5;214mamber\x1b[m \x1b[38;2;1;2;3mrgb\x1b[0m",
       "\x1b[31mred\x1b[0m \x1b[1;38;5;214mamber\x1b[m \x1b[38;2;1;2;3mrgb\x1b[0m"},
      {"a\tb\r\nc\n", "a\tb\r\nc\n"},
      {"over\rwrite", "over" + R + "write"},                            // a lone CR rewrites the line
      {"\x1b]0;title\x07x", R + "]0;title" + R + "x"},                  // OSC: the window title
      {"\x1b]52;c;ZXZpbA==\x1b\\", R + "]52;c;ZXZpbA==" + R + "\\"},  // OSC 52: the clipboard
      {"\x1bP+q544e\x1b\\", R + "P+q544e" + R + "\\"},                 // DCS
      {"\x1b[2J\x1b[H", R + "[2J" + R + "[H"},                          // CSI other than SGR
      {"\x1b[?1049h", R + "[?1049h"},                                   // a private mode
      {"\x1b[31", R + "[31"},                                           // cut short
      {"\x1b[3 1m", R + "[3 1m"},
      {"lone\x1b", "lone" + R},
      {"\x1b\x1b[1m", R + "\x1b[1m"},
      {"\xC2\x9B" "31m\xC2\x9D" "0;t\xC2\x9C", R + "31m" + R + "0;t" + R},  // C1 CSI, OSC, ST
      {std::string("nul\0bel\a\bdel\x7f", 13), "nul" + R + "bel" + R + R + "del" + R},
      {"bad\xFFutf8", "bad" + R + "utf8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_agent_output(c.in), c.out) << c.in;
    EXPECT_EQ(safe_agent_output(c.out), c.out) << c.in;  // a second pass changes nothing
  }
}

TEST(PercentEncoding, KeepsUnreservedAndSlash) {
  EXPECT_EQ(percent_encode("a-b_c.d~e/f"), "a-b_c.d~e/f");
  EXPECT_EQ(percent_encode("a b&c=d?"), "a%20b%26c%3Dd%3F");
  EXPECT_EQ(percent_encode("é"), "%C3%A9");
}

TEST(Timestamps, First19CharactersWithBlankForT) {
  EXPECT_EQ(fmt_timestamp("2025-01-31T12:00:00.123456Z"), "2025-01-31 12:00:00");
  EXPECT_EQ(fmt_timestamp("2025-01-31T12:00:00Z"), "2025-01-31 12:00:00");
  EXPECT_EQ(fmt_timestamp("2025-01-31"), "2025-01-31");
  EXPECT_EQ(fmt_timestamp(""), "");
}

TEST(Numbers, GroupingAndFixedPoint) {
  EXPECT_EQ(group_thousands(0), "0");
  EXPECT_EQ(group_thousands(999), "999");
  EXPECT_EQ(group_thousands(12345), "12,345");
  EXPECT_EQ(group_thousands(1234567), "1,234,567");
  EXPECT_EQ(fixed(0.125, 2), "0.12");  // printf rounding of the binary value
  EXPECT_EQ(fixed(99.5, 2), "99.50");
  EXPECT_EQ(fixed(2.5, 0), "2");
}

TEST(Numbers, FixedPointPrintsWhatPrintfPrints) {
  // Amounts, ties and near-ties at each kept decimal, tiny and huge values,
  // signed zeros: the fast path and the rounding path must agree with printf.
  std::vector<double> values = {0.0, -0.0, 0.005, 0.015, 0.125, 1.005, 2.675, 1e-7, 5e-324, 999999999999.995,
                                1e12, 1e15 + 0.3, 1e23, -1234.5, 0.1 + 0.2, 1.0 / 3};
  std::uint64_t seed = 42;
  auto next = [&] { return seed = seed * 6364136223846793005u + 1442695040888963407u; };
  for (int i = 0; i < 50000; ++i) {
    const auto r = next();
    const double cents = static_cast<double>(r % 100000000) / 100.0;          // amounts as sent
    const double ties = static_cast<double>(r % 2000000) / 1000.0 + 0.0005;   // halves of the last decimal
    const double any = static_cast<double>(r >> 11) * 0x1.0p-53 * std::pow(10.0, static_cast<int>(r % 30) - 15);
    values.insert(values.end(), {cents, ties, any, -any, std::nextafter(ties, 0.0), std::nextafter(ties, 10.0)});
  }
  char buf[512];
  for (const double v : values) {
    for (int d = 0; d <= 3; ++d) {
      std::snprintf(buf, sizeof buf, "%.*f", d, v);
      ASSERT_EQ(fixed(v, d), buf) << v << " with " << d << " decimals";
    }
  }
}

TEST(JsonOutput, TwoSpaceIndentAsciiEscapesShortestNumbers) {
  const Json j = Json::parse(R"({"b":1,"a":[1,2.5,"é😀"],"e":{},"l":[],"n":null,"t":true,"f":0.1,"big":1e100})");
  // The writer of received views and the writer of built trees agree.
  EXPECT_EQ(json_output(static_cast<const JsonValue&>(j)), json_output(static_cast<kiv::Json>(j)));
  EXPECT_EQ(json_output(static_cast<kiv::Json>(j)),
            "{\n"
            "  \"b\": 1,\n"
            "  \"a\": [\n"
            "    1,\n"
            "    2.5,\n"
            "    \"\\u00e9\\ud83d\\ude00\"\n"
            "  ],\n"
            "  \"e\": {},\n"
            "  \"l\": [],\n"
            "  \"n\": null,\n"
            "  \"t\": true,\n"
            "  \"f\": 0.1,\n"
            "  \"big\": 1e+100\n"
            "}");
  EXPECT_EQ(json_output(static_cast<kiv::Json>(Json::array())), "[]");
  EXPECT_EQ(json_output(static_cast<kiv::Json>(Json::object())), "{}");
}

TEST(JsonDisplay, OneLineWithCommaSpaceAndColonSpace) {
  const Json j = Json::parse(R"({"path":"/tmp/ü","opts":{"a":[1,2],"b":{}},"s":"q\"\n"})");
  EXPECT_EQ(json_display(j), R"({"path": "/tmp/\u00fc", "opts": {"a": [1, 2], "b": {}}, "s": "q\"\n"})");
  EXPECT_EQ(json_display(Json::parse("[]")), "[]");
  EXPECT_EQ(json_display(Json(42)), "42");
}

TEST(JsonAccessors, NullReadsAsAbsent) {
  const Json j = Json::parse(R"({"s":"x","n":null,"i":7,"f":7.9,"d":"42","bad":"4x","neg":-3,"l":[1],"b":true})");
  EXPECT_EQ(str(j, "s"), "x");
  EXPECT_EQ(str(j, "n", "—"), "—");
  EXPECT_EQ(str(j, "missing", "—"), "—");
  EXPECT_EQ(str(j, "i"), "7");
  EXPECT_EQ(int_or(j, "i", 0), 7);
  EXPECT_EQ(int_or(j, "f", 0), 7);
  EXPECT_EQ(int_or(j, "d", 0), 42);
  EXPECT_EQ(int_or(j, "bad", -1), -1);
  EXPECT_EQ(int_or(j, "neg", 0), -3);
  EXPECT_EQ(int_or(j, "n", 5), 5);
  EXPECT_EQ(list(j, "l").size(), 1u);
  EXPECT_TRUE(list(j, "s").empty());
  EXPECT_TRUE(bool_or(j, "b", false));
  EXPECT_FALSE(has(j, "n"));
  EXPECT_FALSE(has(Json::array(), "s"));
  EXPECT_FALSE(JsonDoc::from("not json").ok());
}

}  // namespace
}  // namespace kiv
