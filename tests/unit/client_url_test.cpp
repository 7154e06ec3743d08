// The URL builder: what stays as typed, what is encoded, what is refused.
#include <gtest/gtest.h>

#include "client/url.hpp"
#include "util/exit.hpp"

namespace kiv {
namespace {

// Punctuation that is legal inside a path segment is left alone, so common names look the same in
// the URL as on the command line. The namespace list is shorter, because & and similar characters
// would have a meaning in a query.
TEST(UrlBuilder, OrdinaryNamesAndNamespacesGoOutByteIdentical) {
  for (const char* n : {"team-a", "db@prod:v2", "team:x", "a_b.c~d", "x!$&'()*+,;=", "digest-x7k2"}) {
    EXPECT_EQ(ApiPath("/agents").name(n).str(), std::string("/agents/") + n) << n;
  }
  for (const char* n : {"team-a", "db@prod:v2", "team:x", "a_b.c~d", "*"}) {
    EXPECT_EQ(ApiPath("/agents").ns(std::string(n)).str(), std::string("/agents?namespace=") + n) << n;
  }
}

// Encoding works byte by byte on the UTF-8 form with upper case digits, so é gives two escapes.
// Dots next to other characters are harmless and stay.
TEST(UrlBuilder, SegmentsEncodeEverythingElse) {
  const std::pair<const char*, const char*> cases[] = {
      {"a b", "a%20b"},        {"a?b", "a%3Fb"},         {"a#b", "a%23b"},  {"é", "%C3%A9"},
      {"a\"b<c>", "a%22b%3Cc%3E"}, {"tab\there", "tab%09here"}, {"..x", "..x"}, {"x..", "x.."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(encode_segment(in), out) << in;
}

// A typed name is refused, not repaired, when it is empty, is a dot step, or contains a slash or a
// percent sign.
TEST(UrlBuilder, TypedNamesThatLeaveTheirSegmentAreRefused) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "invalid name '': a name is required"},
      {".", "invalid name '.': may not be '.'"},
      {"..", "invalid name '..': may not be '..'"},
      {"../admin/tokens", "invalid name '../admin/tokens': may not contain '/'"},
      {"a/b", "invalid name 'a/b': may not contain '/'"},
      {"a%2Fb", "invalid name 'a%2Fb': may not contain '%'"},
  };
  for (const auto& [name, why] : cases) {
    try {
      // name() itself has to throw, before any URL is built; reaching the next line means that the
      // name was accepted.
      ApiPath("/agents").name(name);
      ADD_FAILURE() << name;
    } catch (const UsageError& e) {
      EXPECT_EQ(e.what(), std::string(why));
    }
  }
}

// Here a slash is encoded instead of refused, so the name still fills exactly one segment.
// Encoding cannot help with "." and "..", so those throw.
TEST(UrlBuilder, NamesFromThePlatformAreOneSegmentAndDotsEndTheCommand) {
  EXPECT_EQ(ApiPath("/agents").platform_name("a/b c").lit("/stream").str(), "/agents/a%2Fb%20c/stream");
  EXPECT_THROW(ApiPath("/agents").platform_name(".."), std::runtime_error);
  EXPECT_THROW(ApiPath("/agents").platform_name("."), std::runtime_error);
}

// & and = are encoded so that a value cannot start another parameter, and + because form decoding
// would read it as a space. The characters / : @ ? are legal in a query and stay.
TEST(UrlBuilder, QueryValuesStayOneValue) {
  EXPECT_EQ(ApiPath("/sessions").ns(std::string("a&phase=x")).str(), "/sessions?namespace=a%26phase%3Dx");
  EXPECT_EQ(ApiPath("/sessions").query("q", "a b+c#d%e").str(), "/sessions?q=a%20b%2Bc%23d%25e");
  EXPECT_EQ(ApiPath("/sessions").query("p", "a/b:c@d?e").str(), "/sessions?p=a/b:c@d?e");
  EXPECT_EQ(ApiPath("/sessions").query("u", "ü\n").str(), "/sessions?u=%C3%BC%0A");
  // An absent namespace adds nothing, and the ? goes to the first parameter that is really there.
  EXPECT_EQ(ApiPath("/s").ns(std::nullopt).query("a", std::optional<std::string>("1")).query("b", "2").str(),
            "/s?a=1&b=2");
}

// percent() encodes within the steps but keeps the slashes between them. A ".." step is refused in
// the middle of a path as well as alone.
TEST(UrlBuilder, PathsMeantAsPathsKeepTheirSlashesButRefuseDotDot) {
  EXPECT_EQ(ApiPath("/m").lit("/entries/").percent("notes/a b.md").str(), "/m/entries/notes/a%20b.md");
  EXPECT_EQ(ApiPath("/m").lit("/").as_path("dir/x").str(), "/m/dir/x");
  EXPECT_THROW(ApiPath("/m").percent("a/../b"), UsageError);
  EXPECT_THROW(ApiPath("/m").as_path(".."), UsageError);
}

}  // namespace
}  // namespace kiv
