// `kiv scaling` against the fake platform: one status, and the watch mode
// redrawn in place until Ctrl-C.
#include <gtest/gtest.h>

#include <csignal>

#include "support/expected_text.hpp"
#include "support/fake_platform.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

using namespace expected;

// Pads inside the bold sequence to a column of 13, so "Agent:" gets 7 spaces and "Autoscaling:"
// gets 1. The text must not be longer than 13 characters: the subtraction is unsigned and would
// wrap to a huge count.
std::string label(const std::string& text) { return c(BOLD, text + std::string(13 - text.size(), ' ')); }

// Leaves out the minimum and both cooldowns on purpose of the check below: RENDERED still shows
// min 1, 60s and 300s, so kiv has to fill these in itself.
const Json STATUS = {{"autoscalingEnabled", true},   {"currentReplicas", 3}, {"desiredReplicas", 2},
                      {"maxReplicas", 4},             {"metrics", {{{"type", "tokenRate"}, {"targetValuePerReplica", 6000}}}},
                      {"pollIntervalSeconds", 30}};

const std::string RENDERED =
    label("Agent:") + "digest\n" + label("Autoscaling:") + c(GREEN, "enabled") + "\n" + label("Replicas:") +
    c(YELLOW, "3 current / 2 desired") + "  " + c(DIM, "[min: 1, max: 4]") + "\n" + c(BOLD, "Metrics:") + "\n" + "  " +
    c(WHITE, "tokenRate") + "    target 6000 tok/min per replica\n" +
    c(DIM, "  poll interval: 30s  scale-up cooldown: 60s  scale-down cooldown: 300s") + "\n";

const std::string NOT_ENABLED = c(YELLOW, "Autoscaling not enabled") + " for agent 'digest'.\n" + "  Add " +
                                c(WHITE, "spec.autoscaling") + " to your Agent to enable it.\n";

TEST(Scaling, ShowsTheStatusOnce) {
  FakePlatform platform;
  KivHome home;
  home.login(platform, "tok-s");
  platform.json("GET", "/agents/digest/scaling", STATUS);
  const auto r = run_kiv(home, {"scaling", "digest"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, RENDERED);
  EXPECT_EQ(r.err, "");
  const auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/agents/digest/scaling");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok-s");
}

TEST(Scaling, WatchRedrawsUntilCtrlC) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  int served = 0;
  // The counter makes the second answer differ from the first, so the two drawings can be told
  // apart in the output.
  platform.handler("GET", "/agents/digest/scaling", [&served](const Request&) {
    return Response::json(++served == 1 ? STATUS : Json{{"autoscalingEnabled", false}});
  });
  KivProcess kiv(home, {"scaling", "digest", "--watch"});
  // This text appears only in the second drawing, so the signal cannot arrive before both are out.
  // The limit of 15 seconds is below the 30 of pollIntervalSeconds, so the watch has to redraw at
  // a pace of its own.
  ASSERT_TRUE(kiv.wait_for_output("Autoscaling not enabled", std::chrono::seconds{15}));
  kiv.send_signal(SIGINT);
  const auto r = kiv.wait();
  // 130 is the shell's convention for an end by signal: 128 plus 2, the number of SIGINT.
  EXPECT_EQ(r.status, 130) << r;
  // The screen is cleared before each drawing, and Ctrl-C adds one newline after the last.
  EXPECT_EQ(r.out, CLEAR + RENDERED + CLEAR + NOT_ENABLED + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(platform.requests().size(), 2u);
}

TEST(Scaling, CtrlCWhileAFetchIsPendingEndsTheSameWay) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.hang("GET", "/agents/digest/scaling");
  KivProcess kiv(home, {"scaling", "digest", "-w"});
  // Once the platform has the request, kiv is waiting for an answer that never comes, which is the
  // moment to interrupt.
  ASSERT_TRUE(platform.wait_for_request("/agents/digest/scaling"));
  kiv.send_signal(SIGINT);
  const auto r = kiv.wait();
  EXPECT_EQ(r.status, 130) << r;
  // No CLEAR here: the screen is left alone until there is an answer to draw.
  EXPECT_EQ(r.out, "\n");
  EXPECT_EQ(r.err, "");
}

TEST(Scaling, AFailedFetchEndsTheWatchWithOne) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.error("GET", "/agents/ghost/scaling", 404, "Agent not found");
  const auto r = run_kiv(home, {"scaling", "ghost", "--watch"});
  EXPECT_EQ(r.status, 1) << r;
  // As above, a failure before the first drawing must not wipe the terminal.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "\x1b[31mError: Agent not found" + RESET + "\n");
}

}  // namespace
}  // namespace kivtest
