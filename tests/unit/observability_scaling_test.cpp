// Scaling status: the rendering of every field, and the watch loop driven by
// a sleep of the test's own.
#include <gtest/gtest.h>

#include "commands/observability/scaling.hpp"
#include "commands/observability/scaling_view.hpp"
#include "support/expected_text.hpp"
#include "support/in_process.hpp"
#include "support/json_fixture.hpp"
#include "util/exit.hpp"
#include "util/style.hpp"

namespace kiv {
namespace {

using Json = testing_json::Json;
using kivtest::expected::c, kivtest::expected::rule, kivtest::expected::sp;
using kivtest::expected::BOLD, kivtest::expected::DIM, kivtest::expected::RED, kivtest::expected::GREEN,
    kivtest::expected::YELLOW, kivtest::expected::WHITE, kivtest::expected::CLEAR;

// Pads to 13 columns inside the bold span, so the padding falls before the reset code. The text
// must be 13 characters or fewer, because the unsigned subtraction would wrap to a huge count:
// "Agent:" gets 7 spaces, "Autoscaling:" gets 1.
std::string label(const std::string& text) { return c(BOLD, text + sp(13 - text.size())); }

// The closing line expected when a status carries none of the three timing fields, so the
// fallbacks are 30, 60 and 300 seconds.
std::string defaults_line() {
  return c(DIM, "  poll interval: 30s  scale-up cooldown: 60s  scale-down cooldown: 300s") + "\n";
}

TEST(ScalingView, NotEnabled) {
  const std::string expected = c(YELLOW, "Autoscaling not enabled") + " for agent 'digest'.\n" + "  Add " +
                               c(WHITE, "spec.autoscaling") + " to your Agent to enable it.\n";
  // An absent flag, an explicit false and a status that isn't an object must all give the same
  // hint. The replica count beside the false flag must not show up.
  for (const Json& status : {Json::object(), Json{{"autoscalingEnabled", false}, {"currentReplicas", 2}}, Json::array()})
    EXPECT_EQ(render_scaling(status, "digest"), expected) << status.dump();
}

TEST(ScalingView, WholeStatus) {
  // The metrics cover each shape in turn: a token rate, an HTTP source with and without a
  // jsonPath, a type with no special layout, and an empty object.
  const Json status = {
      {"autoscalingEnabled", true},
      {"currentReplicas", 2},
      {"desiredReplicas", 3},
      {"minReplicas", 1},
      {"maxReplicas", 5},
      {"lastScaleTime", "2024-05-01T10:00:00Z"},
      {"metrics",
       {{{"type", "tokenRate"}, {"targetValuePerReplica", 5000}},
        {{"type", "http"}, {"targetValuePerReplica", 10}, {"url", "http://q:8080/depth"}, {"jsonPath", "$.depth"}},
        {{"type", "http"}, {"url", "http://q:8080/n"}},
        {{"type", "cpu"}, {"targetValuePerReplica", 0.75}},
        Json::object()}},
      {"pollIntervalSeconds", 15},
      {"scaleUpCooldownSeconds", 30},
      {"scaleDownCooldownSeconds", 120},
  };
  // Replicas are green because 2 current is below 3 desired. For tokenRate and http the type is
  // padded to 13 columns (9+4 and 4+9) so their targets line up, while other types are followed by
  // just two spaces. A missing type or target becomes "?", and the URL goes on a line of its own,
  // with the jsonPath only if there is one.
  const std::string expected =
      label("Agent:") + "digest\n" + label("Autoscaling:") + c(GREEN, "enabled") + "\n" + label("Replicas:") +
      c(GREEN, "2 current / 3 desired") + "  " + c(DIM, "[min: 1, max: 5]") + "\n" + label("Last scale:") +
      c(DIM, "2024-05-01T10:00:00Z") + "\n" + c(BOLD, "Metrics:") + "\n" + "  " + c(WHITE, "tokenRate") +
      "    target 5000 tok/min per replica\n" + "  " + c(WHITE, "http") + "         target 10 per replica\n" + sp(13) +
      c(DIM, "http://q:8080/depth  jsonPath: $.depth") + "\n" + "  " + c(WHITE, "http") +
      "         target ? per replica\n" + sp(13) + c(DIM, "http://q:8080/n") + "\n" + "  " + c(WHITE, "cpu") +
      "  target 0.75 per replica\n" + "  " + c(WHITE, "?") + "  target ? per replica\n" +
      c(DIM, "  poll interval: 15s  scale-up cooldown: 30s  scale-down cooldown: 120s") + "\n";
  EXPECT_EQ(render_scaling(status, "digest"), expected);
}

TEST(ScalingView, ReplicaColoursAndDefaults) {
  struct Case {
    Json status;
    std::string replicas;
  };
  // Yellow means more replicas than desired, white means equal or that one side is unknown. A null
  // or absent count prints as a dash, an absent minimum as 1 and an absent maximum as "?". A
  // minimum of 0 is a real value and must not turn into the default 1.
  const std::vector<Case> cases = {
      {{{"currentReplicas", 3}, {"desiredReplicas", 2}}, c(YELLOW, "3 current / 2 desired") + "  " + c(DIM, "[min: 1, max: ?]")},
      {{{"currentReplicas", 2}, {"desiredReplicas", 2}}, c(WHITE, "2 current / 2 desired") + "  " + c(DIM, "[min: 1, max: ?]")},
      {{{"currentReplicas", nullptr}, {"desiredReplicas", 2}, {"minReplicas", 0}, {"maxReplicas", 4}},
       c(WHITE, "— current / 2 desired") + "  " + c(DIM, "[min: 0, max: 4]")},
      {{{"currentReplicas", 1}}, c(WHITE, "1 current / — desired") + "  " + c(DIM, "[min: 1, max: ?]")},
  };
  // Taken by value because the table is const and the next line adds the enabled flag to the
  // status.
  for (Case k : cases) {
    k.status["autoscalingEnabled"] = true;
    const std::string expected = label("Agent:") + "a\n" + label("Autoscaling:") + c(GREEN, "enabled") + "\n" +
                                 label("Replicas:") + k.replicas + "\n" + defaults_line();
    EXPECT_EQ(render_scaling(k.status, "a"), expected) << k.status.dump();
  }
}

TEST(ScalingView, LastScaleOnlyWhenKnown) {
  for (const Json& last : {Json(nullptr), Json(""), Json("—")}) {
    Json status = {{"autoscalingEnabled", true}};
    // The null entry stands for a missing key, so it is never stored. The other two entries are
    // stored as they are, and an empty string or a bare dash must hide the line just as a missing
    // key does.
    if (!last.is_null()) status["lastScaleTime"] = last;
    EXPECT_EQ(render_scaling(status, "a").find("Last scale"), std::string::npos) << status.dump();
  }
}

TEST(ScalingView, PlatformTextCannotDriveTheTerminal) {
  const Json status = {{"autoscalingEnabled", true}, {"metrics", {{{"type", "x\x1b[2J"}, {"url", "u"}}}}};
  // Control bytes arrive both in the metric type, from the status, and in the agent name, from the
  // caller. Each ESC or BEL must come out as U+FFFD (EF BF BD in UTF-8), while the printable rest
  // of the sequence stays as harmless text.
  const std::string out = render_scaling(status, "a\x1b]0;t\x07");
  EXPECT_NE(out.find("a\xEF\xBF\xBD]0;t\xEF\xBF\xBD"), std::string::npos);
  EXPECT_NE(out.find(c(WHITE, "x\xEF\xBF\xBD[2J")), std::string::npos);
}

// ── the watch loop ──────────────────────────────────────────────────────

struct Watch {
  testing_run::InProcess k;
  StringIo io;
  // Built from k and io, so it has to be declared after both: members are initialised in
  // declaration order.
  Deps deps{io, k.http, k.env};
  std::vector<std::chrono::milliseconds> sleeps;
  std::vector<std::string> answers;  // what the platform says after each sleep
  // Starts from the real pacing; the constructor then swaps the sleep, so no test waits in real
  // time.
  Pacing pacing = real_pacing();

  Watch() {
    k.login();
    // The lambda captures this, so a Watch must stay where it was built; a copy's sleep would
    // still write to the first object.
    pacing.sleep = [this](std::chrono::milliseconds d) {
      // Recorded before the check, so the sleep that ends the loop is counted too. With two
      // answers, sleeps 1 and 2 install answers[0] and answers[1], and sleep 3 returns false.
      sleeps.push_back(d);
      if (sleeps.size() > answers.size()) return false;  // Ctrl-C
      k.http.json("GET", "/agents/a/scaling", answers[sleeps.size() - 1]);
      return true;
    };
  }
};

TEST(ScalingWatch, RedrawsEveryFiveSecondsUntilCtrlC) {
  Watch w;
  w.k.http.json("GET", "/agents/a/scaling", "{}");
  w.answers = {R"({"autoscalingEnabled": false})", R"({"autoscalingEnabled": true, "currentReplicas": 1})"};
  try {
    cmd_scaling(ScalingOptions{.name = "a", .watch = true}, w.deps, w.pacing);
    FAIL() << "the watch ended by itself";
  } catch (const ExitRequest& e) {
    // 130 is the shell convention for a process ended by Ctrl-C: 128 plus signal number 2.
    EXPECT_EQ(e.status, 130);
  }
  // One more sleep than there are answers, because the last one is the interrupted one.
  EXPECT_EQ(w.sleeps, std::vector<std::chrono::milliseconds>(3, std::chrono::seconds{5}));
  // One fetch before the first sleep and one after each of the two sleeps that returned true; the
  // interrupted sleep must not lead to another.
  EXPECT_EQ(w.k.http.requests().size(), 3u);
  // Expected twice, since the initial "{}" and the explicit false render alike.
  const std::string off = c(YELLOW, "Autoscaling not enabled") + " for agent 'a'.\n" + "  Add " +
                          c(WHITE, "spec.autoscaling") + " to your Agent to enable it.\n";
  const std::string on = label("Agent:") + "a\n" + label("Autoscaling:") + c(GREEN, "enabled") + "\n" +
                         label("Replicas:") + c(WHITE, "1 current / — desired") + "  " + c(DIM, "[min: 1, max: ?]") +
                         "\n" + defaults_line();
  // Each redraw is on screen before the sleep (the closing line break
  // goes out at exit).
  EXPECT_EQ(w.io.out_writes(), 3u);
  EXPECT_EQ(w.io.out_text(), CLEAR + off + CLEAR + off + CLEAR + on + "\n");
  EXPECT_EQ(w.io.err_text(), "");
}

TEST(ScalingWatch, AFailedFetchEndsTheWatch) {
  Watch w;
  w.k.http.json("GET", "/agents/a/scaling", "{}");
  w.answers = {R"({"detail": "Agent not found"})"};
  // Replaces the fixture's sleep with one that always returns true, so only the 404 it installs
  // can end the loop.
  w.pacing.sleep = [&w](std::chrono::milliseconds) {
    w.k.http.json("GET", "/agents/a/scaling", R"({"detail": "Agent not found"})", 404);
    return true;
  };
  try {
    cmd_scaling(ScalingOptions{.name = "a", .watch = true}, w.deps, w.pacing);
    FAIL() << "the watch went on";
  } catch (const ExitRequest& e) {
    EXPECT_EQ(e.status, 1);
  }
  // The message is the "detail" text from the response body, not the status code.
  EXPECT_EQ(w.io.err_text(), c(RED, "Error: Agent not found") + "\n");
}

TEST(ScalingCommand, OnceWithoutWatch) {
  testing_run::InProcess k;
  k.login();
  // The space is percent-encoded in the request path, yet the message below shows the name as
  // typed.
  k.http.json("GET", "/agents/my%20agent/scaling", R"({"autoscalingEnabled": false})");
  EXPECT_EQ(k.run({"scaling", "my agent"}), 0) << k.err();
  // rfind with position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(k.out().rfind(c(YELLOW, "Autoscaling not enabled") + " for agent 'my agent'.\n", 0), 0u);
  // Without the watch option the screen must not be cleared, so earlier terminal output stays in
  // place.
  EXPECT_EQ(k.out().find(CLEAR), std::string::npos);
}

}  // namespace
}  // namespace kiv
