// Reading a session's event stream: which SSE lines carry events, how broken
// text and broken streams come out, and how the live view ends.
#include <gtest/gtest.h>

#include <csignal>
#include <deque>
#include <variant>

#include "commands/nouns/session/session_stream.hpp"
#include "net/sse.hpp"
#include "support/expected_text.hpp"
#include "support/json_fixture.hpp"
#include "util/interrupt.hpp"
#include "util/style.hpp"

namespace kiv {
namespace {

using kivtest::expected::c, kivtest::expected::rule, kivtest::expected::sp;
using kivtest::expected::RED, kivtest::expected::GREEN, kivtest::expected::GRAY;
using Json = testing_json::Json;

// A scripted answer body: lines, then what happens after the last one.
struct Stall {
  std::string reason;
};
using Step = std::variant<std::string, Stall, Interrupted>;

// Plays the script through the same interface as an open HTTP answer, so the
// real adapter turns transport failures into stream errors.
class ScriptedStream final : public HttpStream {
 public:
  explicit ScriptedStream(std::vector<Step> steps) : steps_(steps.begin(), steps.end()) {}
  int status() const override { return 200; }
  const std::string& reason() const override { return reason_; }
  std::optional<std::string> header(std::string_view) const override { return std::nullopt; }
  bool read_line(std::string& line) override {
    if (steps_.empty()) return false;
    Step s = steps_.front();
    steps_.pop_front();
    ++reads_;
    if (auto* stall = std::get_if<Stall>(&s)) throw HttpError(stall->reason, true, true);
    if (std::holds_alternative<Interrupted>(s)) throw Interrupted{};
    line = std::get<std::string>(s);
    return true;
  }
  std::size_t read_some(std::string&, std::size_t) override { return 0; }
  void close() override {}
  int reads() const { return reads_; }

 private:
  std::deque<Step> steps_;
  std::string reason_ = "OK";
  int reads_ = 0;
};

std::string data(const Json& event) { return "data: " + event.dump(); }

TEST(SseData, WhichLinesCarryEvents) {
  const struct {
    std::string line;
    std::optional<std::string> payload;
  } cases[] = {
      {"data: {\"type\": \"x\"}", "{\"type\": \"x\"}"},
      {"data:{\"a\":1}\r", "{\"a\":1}"},  // CR LF line ending
      {"  data:   {\"a\":1}  \t", "{\"a\":1}"},
      {"data:", ""},
      {"data: not json", "not json"},
      {"data: {\"t\": \"caf\xc3\xa9\"}", "{\"t\": \"caf\xc3\xa9\"}"},              // valid UTF-8 kept
      {"data: {\"t\": \"a\xff" "b\xc3\"}", "{\"t\": \"a\xef\xbf\xbd" "b\xef\xbf\xbd\"}"},  // invalid bytes become U+FFFD
      {"event: message", std::nullopt},
      {"id: 42", std::nullopt},
      {"retry: 1000", std::nullopt},
      {": keep-alive", std::nullopt},
      {"", std::nullopt},
      {"\r", std::nullopt},
      {"Data: {}", std::nullopt},
      {"x data: {}", std::nullopt},
  };
  for (const auto& t : cases) EXPECT_EQ(sse_data(t.line), t.payload) << t.line;
}

TEST(SseEventReader, YieldsOneObjectPerDataLineAndSkipsTheRest) {
  ScriptedStream stream({
      ": connected",
      "event: message\r",
      "id: 1\r",
      "data: {\"type\": \"stream.connected\"}\r",
      "\r",
      "data: {\"type\": \"agent.message\", \"partial\": true,",  // an event split over
      "data: \"content\": \"lost\"}",                            // two lines is not joined
      "data: [DONE]",
      "data:",
      "data: {\"type\": \"agent.message\", \"partial\": true, \"content\": \"caf\xe9\"}",
      "data: {\"type\": \"session.status_idle\"}",  // last line without a line feed
  });
  HttpLineSource source(stream);
  SseEventReader reader(source);
  std::vector<Json> events;  // each view lasts until the next event: keep copies
  while (auto e = reader.next()) events.push_back(to_value(*e));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(str(events[0], "type"), "stream.connected");
  EXPECT_EQ(str(events[1], "content"), "caf\xef\xbf\xbd");
  EXPECT_EQ(str(events[2], "type"), "session.status_idle");
  EXPECT_FALSE(reader.next());
}

TEST(SseEventReader, JsonThatIsNotAnObjectBreaksTheStream) {
  const struct {
    std::string line;
    std::string reason;
  } cases[] = {
      {"data: [1, 2]", "event data is a JSON array, not an object"},
      {"data: \"text\"", "event data is a JSON string, not an object"},
      {"data: 7", "event data is a JSON number, not an object"},
      {"data: null", "event data is a JSON null, not an object"},
  };
  for (const auto& t : cases) {
    ScriptedStream stream({t.line});
    HttpLineSource source(stream);
    SseEventReader reader(source);
    try {
      reader.next();
      ADD_FAILURE() << t.line;
    } catch (const StreamError& e) {
      EXPECT_EQ(e.what(), t.reason);
    }
  }
}

// The whole live view over a scripted body: what the user sees, and how far
// the stream was read.
struct Followed {
  std::string out;
  std::vector<std::string> pieces;  // one per emit, each flushed at once
  int reads;
  StreamOutcome outcome;
};

Followed follow(std::vector<Step> steps) {
  ScriptedStream stream(std::move(steps));
  HttpLineSource source(stream);
  Followed f;
  f.outcome = follow_session_events(source, [&](std::string_view t) {
    f.out += t;
    f.pieces.emplace_back(t);
  });
  f.reads = stream.reads();
  return f;
}

const Json HEL = {{"type", "agent.message"}, {"partial", true}, {"content", "Hel"}};
const Json LO = {{"type", "agent.message"}, {"partial", true}, {"content", "lo"}};
const Json HELLO = {{"type", "agent.message"}, {"content", "Hello"}};
const Json IDLE = {{"type", "session.status_idle"}};

TEST(FollowSessionEvents, PiecesThenWholeMessageShowTheTextOnce) {
  const Followed f = follow({data({{"type", "stream.connected"}}), data(HEL), "", data(LO), "", data(HELLO), "",
                             data(IDLE), "", data(HEL)});
  EXPECT_EQ(f.out, "Hello\n\n" + c(GREEN, "  ✓ Session complete") + "\n");
  EXPECT_EQ(f.pieces, (std::vector<std::string>{"Hel", "lo", "\n\n" + c(GREEN, "  ✓ Session complete") + "\n"}));
  EXPECT_EQ(f.reads, 8);  // the idle event is the last line read
}

TEST(FollowSessionEvents, Endings) {
  using End = StreamOutcome::End;
  const std::string COMPLETE = "\n\n" + c(GREEN, "  ✓ Session complete") + "\n";
  const struct {
    const char* what;
    std::vector<Step> steps;
    std::string out;
    End end;
    std::string reason;
  } cases[] = {
      // A stream cut short after an unfinished line of text closes that line,
      // so the failure the caller reports starts on a line of its own.
      {"end of body without idle", {data(HEL), data(LO)}, "Hello\n", End::Cut, "the server ended the stream"},
      {"session error ends it", {data(HEL), data({{"type", "session.status_error"}, {"message", "quota"}}), data(LO)},
       "Hel\n\n" + c(RED, "  ✗ Session error: quota") + "\n", End::Finished, ""},
      {"600 s without data",
       {data(HEL), Stall{"timed out: no data from the server for 600 seconds"}, data(IDLE)}, "Hel\n", End::Cut,
       "timed out: no data from the server for 600 seconds"},
      {"connection reset", {data(HEL), Stall{"Recv failure: Connection reset by peer"}}, "Hel\n", End::Cut,
       "Recv failure: Connection reset by peer"},
      {"data that is JSON but not an object", {data(HEL), "data: [1]", data(IDLE)}, "Hel\n", End::Cut,
       "event data is a JSON array, not an object"},
      {"Ctrl-C while reading", {data(HEL), Interrupted{}, data(IDLE)}, "Hel\nStopped.\n", End::Stopped, ""},
      {"failure after a finished line", {data({{"type", "agent.tool_result"}, {"result", "ok"}}), Stall{"reset"}},
       c(GRAY, "  → ok") + "\n", End::Cut, "reset"},
      {"empty body", {}, "", End::Cut, "the server ended the stream"},
      {"idle first", {data(IDLE)}, COMPLETE, End::Finished, ""},
  };
  for (const auto& t : cases) {
    const Followed f = follow(t.steps);
    EXPECT_EQ(f.out, t.out) << t.what;
    EXPECT_EQ(f.outcome.end, t.end) << t.what;
    EXPECT_EQ(f.outcome.reason, t.reason) << t.what;
  }
}

TEST(FollowSessionEvents, CtrlCBetweenLinesStopsAFastStream) {
  // The flag is raised while events keep arriving without any wait on the
  // network; the next line is not even asked for.
  InterruptScope scope;
  std::raise(SIGINT);
  const Followed f = follow({data(HEL), data(IDLE)});
  clear_interrupt();
  EXPECT_EQ(f.out, "\nStopped.\n");
  EXPECT_EQ(f.reads, 0);
}

}  // namespace
}  // namespace kiv
