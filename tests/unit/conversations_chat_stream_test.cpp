// The chat's one event stream: which lines become events, how a turn's drain
// stops, and that an interrupted read leaves the rest of the stream for the
// next turn while an ended or failed stream stays ended.
#include <gtest/gtest.h>

#include <deque>
#include <variant>

#include "commands/conversations/chat.hpp"
#include "util/interrupt.hpp"

namespace kiv {
namespace {

struct Fail {};       // the transport breaks
struct Interrupt {};  // Ctrl-C arrives

// Lines handed out one by one; a Fail or an Interrupt in the queue is
// thrown once, where it stands.
class ScriptedLines final : public LineSource {
 public:
  using Step = std::variant<std::string, Fail, Interrupt>;
  // A deque, because steps are taken from the front one at a time.
  explicit ScriptedLines(std::deque<Step> steps) : steps_(std::move(steps)) {}
  bool next_line(std::string& line) override {
    // Counted before the empty check, so calls that find the end or throw are included. The test
    // for ended streams depends on this to notice a needless read.
    ++reads;
    if (steps_.empty()) return false;
    Step s = std::move(steps_.front());
    // The step is removed before anything is thrown, so the call after a Fail or an Interrupt
    // moves on to the next step instead of throwing again.
    steps_.pop_front();
    if (std::holds_alternative<Fail>(s)) throw StreamError("connection reset");
    if (std::holds_alternative<Interrupt>(s)) throw Interrupted{};
    line = std::get<std::string>(s);
    return true;
  }
  int reads = 0;

 private:
  std::deque<Step> steps_;
};

std::string type_of(const std::optional<Json>& e) { return e ? std::string((*e)["type"].as_string()) : "<none>"; }

TEST(ChatEventReader, OnlyDataLinesWithAJsonObjectAreEvents) {
  ScriptedLines lines({
      ": comment",
      "event: agent.message",
      "id: 4",
      "",
      "data:",
      "data:    ",
      "data: not json",
      "data: [1, 2]",
      "data: \"text\"",
      "  data: {\"type\": \"a\"}\r",
      "data:{\"type\":\"b\"}",
      "data: {\"type\": \"c\", \"content\": \"\xff\"}",
  });
  ChatEventReader events(lines);
  // This single call passes over nine lines: other fields, empty data, broken JSON, and JSON that
  // is not an object. The line it returns has leading spaces and a trailing carriage return, and
  // neither matters.
  EXPECT_EQ(type_of(events.next()), "a");
  EXPECT_EQ(type_of(events.next()), "b");
  const auto c = events.next();
  ASSERT_TRUE(c);
  // The byte 0xFF is not valid UTF-8; it arrives as U+FFFD and the event is kept.
  EXPECT_EQ((*c)["content"].as_string(), "\xEF\xBF\xBD");
  EXPECT_EQ(type_of(events.next()), "<none>");
}

TEST(ChatEventReader, AnEndedOrFailedStreamStaysEnded) {
  for (const bool fail : {false, true}) {
    std::deque<ScriptedLines::Step> steps{"data: {\"type\": \"a\"}"};
    if (fail) {
      steps.emplace_back(Fail{});
      steps.emplace_back("data: {\"type\": \"never\"}");
    }
    ScriptedLines lines(std::move(steps));
    ChatEventReader events(lines);
    EXPECT_EQ(type_of(events.next()), "a");
    EXPECT_EQ(type_of(events.next()), "<none>");
    // Taken after the end was seen, so the next call must answer from the reader's own state
    // without asking the source.
    const int reads = lines.reads;
    EXPECT_EQ(type_of(events.next()), "<none>");
    EXPECT_EQ(lines.reads, reads) << "later drains return at once";
  }
}

TEST(ChatEventReader, AnInterruptedReadResumesWhereItStopped) {
  ScriptedLines lines({"data: {\"type\": \"a\"}", Interrupt{}, "data: {\"type\": \"b\"}"});
  ChatEventReader events(lines);
  EXPECT_EQ(type_of(events.next()), "a");
  // An interrupt looks the same to the caller as the end of the stream. The difference shows in
  // the following call, which still delivers "b".
  EXPECT_EQ(type_of(events.next()), "<none>");
  EXPECT_EQ(type_of(events.next()), "b");
}

TEST(ChatStream, WaitingForConnectedDropsWhatCameBefore) {
  ScriptedLines lines({"data: {\"type\": \"agent.message\", \"content\": \"old\"}", "data: {\"type\": \"stream.connected\"}",
                       "data: {\"type\": \"agent.message\", \"content\": \"new\"}", "data: {\"type\": \"session.status_idle\"}"});
  ChatEventReader events(lines);
  // Consumes the events up to and including `stream.connected`, so the drain below starts with
  // "new".
  ASSERT_TRUE(wait_for_connected(events));
  std::string shown;
  drain_until_idle(events, [&](std::string_view t) { shown += t; });
  EXPECT_NE(shown.find("new"), std::string::npos);
  EXPECT_EQ(shown.find("old"), std::string::npos);

  // Three ways to miss the connected event: the lines run out, the transport fails, or an
  // interrupt arrives. Each gives false, and no exception reaches the caller.
  for (auto steps : {std::deque<ScriptedLines::Step>{"data: {\"type\": \"agent.message\"}"},
                     std::deque<ScriptedLines::Step>{Fail{}}, std::deque<ScriptedLines::Step>{Interrupt{}}}) {
    ScriptedLines early(std::move(steps));
    ChatEventReader never(early);
    EXPECT_FALSE(wait_for_connected(never));
  }
}

TEST(ChatStream, ADrainStopsAtTheFirstEventThatEndsTheTurn) {
  ScriptedLines lines({
      "data: {\"type\": \"agent.message\", \"content\": \"one\"}",
      "data: {\"type\": \"session.status_error\", \"message\": \"x\"}",
      "data: {\"type\": \"agent.message\", \"content\": \"two\"}",
      "data: {\"type\": \"session.status_idle\"}",
      "data: {\"type\": \"agent.message\", \"content\": \"three\"}",
  });
  ChatEventReader events(lines);
  std::vector<std::string> turns;
  // Three drains share one reader, so each starts where the last one stopped: the first takes
  // "one" and the error, the second "two" and the idle event, the third "three" and then the end.
  for (int i = 0; i < 3; ++i) {
    std::string shown;
    drain_until_idle(events, [&](std::string_view t) { shown += t; });
    turns.push_back(shown);
  }
  ASSERT_EQ(turns.size(), 3u);
  EXPECT_NE(turns[0].find("one"), std::string::npos);
  EXPECT_NE(turns[0].find("Session error: x"), std::string::npos);
  EXPECT_EQ(turns[0].find("two"), std::string::npos);
  EXPECT_NE(turns[1].find("two"), std::string::npos);
  EXPECT_NE(turns[1].find("(done)"), std::string::npos);
  EXPECT_NE(turns[2].find("three"), std::string::npos) << "the stream ends without an idle event";
}

}  // namespace
}  // namespace kiv
