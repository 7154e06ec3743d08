// The scans that go sixteen bytes at a time: whatever block a telling byte
// falls in (the first, a later one, the overlapping last one, or none for a
// short text), they find what a byte loop finds.
#include <gtest/gtest.h>

#include <string>

#include "util/scan.hpp"

namespace kiv {
namespace {

TEST(Scan, FindsTheTellingByteWhereverItFalls) {
  const struct {
    char byte;
    bool late_control, non_ascii, backslash;  // what text_traits reports for it
    bool ends_line, ends_plain, ends_plain_block;  // line_end stops; plain_run stops, without and with breaks
  } cases[] = {
      {'\n', false, false, false, true, true, false},
      {'\t', false, false, false, false, true, false},
      {'\x1b', true, false, false, false, true, true},
      {'\x1f', true, false, false, false, true, true},
      {'\x19', false, false, false, false, true, true},
      {'\x7f', false, false, false, false, true, true},
      {'\x80', false, true, false, false, true, true},
      {'\xff', false, true, false, false, true, true},
      {'\\', false, false, true, false, false, false},
      {'~', false, false, false, false, false, false},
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
        EXPECT_EQ(line_end(text), c.ends_line ? at : size) << what;
        EXPECT_EQ(plain_run(text, false), c.ends_plain ? at : size) << what;
        EXPECT_EQ(plain_run(text, true), c.ends_plain_block ? at : size) << what;
      }
    }
  }
  EXPECT_EQ(line_end(""), 0u);
  EXPECT_EQ(plain_run("", true), 0u);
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
