// The scans that go sixteen bytes at a time: whatever block a telling byte
// falls in (the first, a later one, the overlapping last one, or none for a
// short text), they find what a byte loop finds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/scan.hpp"

namespace kiv {
namespace {

TEST(Scan, FindsTheTellingByteWhereverItFalls) {
  const struct {
    char byte;
    bool late_control, non_ascii, backslash;  // what text_traits reports for it
    bool ends_plain, ends_plain_block;  // where plain_run stops, without and with breaks
  } cases[] = {
      {'\n', false, false, false, true, false},
      {'\t', false, false, false, true, false},
      {'\x1b', true, false, false, true, true},
      {'\x1f', true, false, false, true, true},
      {'\x19', false, false, false, true, true},
      {'\x7f', false, false, false, true, true},
      {'\x80', false, true, false, true, true},
      {'\xff', false, true, false, true, true},
      {'\\', false, false, true, false, false},
      {'~', false, false, false, false, false},
  };
  for (const auto& c : cases) {
    for (std::size_t size : {1u, 15u, 16u, 17u, 31u, 40u}) {
      for (std::size_t at = 0; at < size; ++at) {
        std::string text(size, 'a');
        text[at] = c.byte;
        const std::string what = "byte " + std::to_string(static_cast<unsigned char>(c.byte)) + " at " +
                                 std::to_string(at) + " of " + std::to_string(size);
        const TextTraits t = text_traits(text);
        EXPECT_EQ(t.late_control, c.late_control) << what;
        EXPECT_EQ(t.non_ascii, c.non_ascii) << what;
        EXPECT_EQ(t.backslash, c.backslash) << what;
        EXPECT_EQ(plain_run(text, false), c.ends_plain ? at : size) << what;
        EXPECT_EQ(plain_run(text, true), c.ends_plain_block ? at : size) << what;
      }
    }
  }
  EXPECT_EQ(plain_run("", true), 0u);
}

TEST(Scan, LinesComeOutWhereverTheirFeedsFall) {
  // Lines of every length from 0 to 70 around the sixty-four byte chunks,
  // with and without a feed at the end of the text.
  for (const bool last_feed : {true, false}) {
    std::string text;
    std::vector<std::string> expected;
    for (std::size_t n = 0; n <= 70; ++n) {
      expected.push_back(std::string(n, static_cast<char>('a' + n % 26)));
      text += expected.back() + "\n";
    }
    expected.push_back("tail");
    text += "tail";
    if (last_feed) text += "\n";
    for (std::size_t start = 0; start < 130; start += 43) {  // views that begin anywhere in a buffer
      std::vector<std::string> got;
      LineSplitter lines(std::string_view(text).substr(start));
      for (std::string_view line; lines.next(line);) got.emplace_back(line);
      EXPECT_TRUE(lines.done());
      std::vector<std::string> want;
      std::string_view rest = std::string_view(text).substr(start);
      while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        want.emplace_back(rest.substr(0, nl));
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
      }
      EXPECT_EQ(got, want) << "start " << start << (last_feed ? ", feed at the end" : "");
    }
  }
  std::string_view line;
  LineSplitter none;
  EXPECT_FALSE(none.next(line));
  LineSplitter blank("\n");
  EXPECT_TRUE(blank.next(line));
  EXPECT_EQ(line, "");
  EXPECT_FALSE(blank.next(line));
}

TEST(Scan, SameKeyComparesEveryByteOfEveryLength) {
  for (std::size_t size = 0; size <= 20; ++size) {
    const std::string key(size, 'k');
    EXPECT_TRUE(same_key(key, std::string(size, 'k'))) << size;
    EXPECT_FALSE(same_key(key, key + "k")) << size;
    for (std::size_t at = 0; at < size; ++at) {
      std::string other = key;
      other[at] = 'x';
      EXPECT_FALSE(same_key(key, other)) << at << " of " << size;
    }
  }
}

}  // namespace
}  // namespace kiv
