// Whole command lines run in process against a scripted platform: the
// request that reaches it, what the user sees, and the status.
#include <gtest/gtest.h>

#include "support/in_process.hpp"

namespace kiv {
namespace {

using testing_run::InProcess;

TEST(InProcess, GetSessionsSendsItsQueryAndPrintsTheTableInOneWrite) {
  InProcess k;
  k.login();
  k.http.json("GET", "/sessions?namespace=t1&agent=a%20b&phase=Running", R"([{"name": "s1", "agent": "a b"}])");
  EXPECT_EQ(k.run({"get", "sessions", "-n", "t1", "--agent", "a b", "--phase", "Running"}), 0) << k.err();
  EXPECT_NE(k.out().find("s1"), std::string::npos);
  EXPECT_EQ(k.err(), "");
  ASSERT_EQ(k.http.requests().size(), 1u);
  EXPECT_EQ(k.http.requests()[0].headers[0], "Authorization: Bearer tok");
}

TEST(InProcess, NamesThatWouldLeaveTheirPathSegmentAreRefusedBeforeAnyRequest) {
  InProcess k;
  k.login();
  for (const char* name : {"..", ".", "../admin/tokens", "a%2Fb"}) {
    EXPECT_EQ(k.run({"get", "agent", name}), 2) << name;
    EXPECT_EQ(k.err().rfind("\x1b[31mError: invalid name '", 0), 0u) << k.err();
  }
  EXPECT_EQ(k.run({"run", "t", "--agent", "../../admin/tokens?x="}), 2);
  EXPECT_TRUE(k.http.requests().empty());
}

}  // namespace
}  // namespace kiv
