// Times the scans of scan.cpp (and scan.hpp) against their plain forms on the text of a
// burst of 100,000 session events, as bench/sse_server.py sends it: the
// stream's lines, each event's JSON text, the keys a renderer looks up and
// the texts it shows.
//
// Built on request: cmake --build build --target scan_perftest
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "util/perftest.hpp"
#include "util/scan.hpp"

namespace {

using namespace kiv;

// The same events in the four shapes the scans take. The add lambda in burst() fills them
// together, so they stay in step.
struct Burst {
  std::string body;                  // the whole stream, "id:", "event:" and "data:" lines
  std::vector<std::string> events;   // each event's JSON text
  std::vector<std::string> shown;    // the texts a renderer shows
  std::vector<std::string> keys;     // the keys of every event, in order
};

// The mix of an agent's turns: thinking, message pieces, the whole message,
// a tool call and its result.
Burst burst(int count) {
  // The accented word is split into two literals because a hex escape takes in the hex digits that
  // follow it, and the "e" after \xA9 is one. That word and the dash put bytes of 0x80 or more
  // into the burst, so both outcomes of the non_ascii test occur.
  static const char* const WORDS[] = {"The", "build", "failed", "because", "the", "cache", "key", "changed",
                                      "\xE2\x80\x94", "r\xC3\xA9" "essayer", "after", "pinning", "the",
                                      "toolchain", "version", "in", "CI."};
  Burst b;
  // Builds one event's JSON from its members. Values are pasted in as they stand, so a string
  // value must bring its own quotes and escapes; an empty `shown` means the event adds nothing to
  // the shown texts.
  auto add = [&](std::vector<std::pair<std::string, std::string>> members, std::string shown) {
    std::string text = "{";
    for (const auto& [k, v] : members) {
      // A size above 1 means that a member already follows the opening brace, so a comma is due.
      text += (text.size() > 1 ? ", \"" : "\"") + k + "\": " + v;
      b.keys.push_back(k);
    }
    text += "}";
    // The id is the number of events before this one, so this line must run before the push_back;
    // ids start at 0. The second line feed at the end makes the empty line that closes an event in
    // the stream.
    b.body += "id: " + std::to_string(b.events.size()) + "\nevent: message\ndata: " + text + "\n\n";
    b.events.push_back(text);
    if (!shown.empty()) b.shown.push_back(std::move(shown));
  };
  // The count is checked between turns only, so the last turn is always finished: a turn adds 3 +
  // 17 + 1 + 1 = 22 events, and a count of 100,000 gives 4546 turns and 100,012 events.
  for (int turn = 1; static_cast<int>(b.events.size()) < count; ++turn) {
    for (int i = 0; i < 3; ++i) {
      add({{"type", "\"agent.thinking\""}, {"partial", "true"},
           {"content", "\"step " + std::to_string(i) + " of turn " + std::to_string(turn) + " \""}}, "");
    }
    for (const char* w : WORDS) {
      add({{"type", "\"agent.message\""}, {"partial", "true"}, {"content", std::string("\"") + w + " \""}},
          std::string(w) + " ");
    }
    add({{"type", "\"agent.tool_use\""}, {"name", "\"bash\""}, {"input", "{\"command\": \"grep -rn cache_key src/\"}"}},
        "bash");
    std::string result;
    // The doubled backslash writes a backslash and an "n", not a line feed. A real one would break
    // the event's data line in two, and the backslash also gives text_traits() something to find.
    for (int i = 0; i < 3; ++i) result += "src/ci/cache.py:" + std::to_string(turn) + ": cache_key = hash(lockfile)\\n";
    add({{"type", "\"agent.tool_result\""}, {"result", "\"" + result + "\""}}, result);
  }
  return b;
}

// Kept out of line so that the timing includes a call for each line.
[[gnu::noinline]] std::size_t memchr_line_end(std::string_view t) {
  const void* nl = std::memchr(t.data(), '\n', t.size());
  return nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - t.data()) : t.size();
}

// text_traits a byte at a time.
[[gnu::noinline]] TextTraits byte_traits(std::string_view t) {
  TextTraits found;
  for (const char ch : t) {
    const auto c = static_cast<unsigned char>(ch);
    found.late_control |= c >= 0x1A && c <= 0x1F;
    found.non_ascii |= c >= 0x80;
    found.backslash |= c == '\\';
  }
  return found;
}

// The plain form of plain_run(), with the same test as the loop that finishes its tail.
[[gnu::noinline]] std::size_t byte_run(std::string_view t, bool breaks) {
  std::size_t i = 0;
  for (; i < t.size(); ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    if ((c < 0x20 || c >= 0x7F) && !(breaks && (c == '\n' || c == '\t'))) break;
  }
  return i;
}

[[gnu::noinline]] bool equal_key(std::string_view a, std::string_view b) { return a == b; }

}  // namespace

int main() {
  constexpr int ROUNDS = 30;
  const Burst b = burst(100000);
  // "partial", "content" and "message" are all seven bytes long, so comparing them gets past the
  // length test to the bytes themselves. "message" is not a key in the burst and stands for a
  // lookup that finds nothing.
  static constexpr std::string_view WANTED[] = {"type", "partial", "content", "name", "input", "result", "message"};

  auto split = [&] {
    std::size_t n = 0;
    LineSplitter lines(b.body);
    // The one added per line stands for its line feed. The body ends in one, so the sum comes to
    // the size of the body.
    for (std::string_view line; lines.next(line);) n += line.size() + 1;
    return n;
  };
  auto by_memchr = [&] {
    std::size_t n = 0;
    for (std::string_view rest = b.body; !rest.empty();) {
      const std::size_t end = memchr_line_end(rest);
      n += end + 1;
      // A last line without a line feed would make end + 1 one more than what is left, which
      // remove_prefix() does not allow.
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return n;
  };
  auto runs = [&](std::size_t (*run)(std::string_view, bool)) {
    std::size_t n = 0;
    for (const auto& s : b.shown) n += run(s, true);
    return n;
  };
  auto matches = [&](bool (*same)(std::string_view, std::string_view)) {
    std::size_t n = 0;
    for (const auto& k : b.keys)
      for (const auto w : WANTED) n += same(k, w);
    return n;
  };
  // The results are compared before the timing starts, so a difference ends the run with status 1
  // and no figures.
  if (split() != by_memchr() || runs(plain_run) != runs(byte_run) ||
      matches(same_key) != matches(equal_key)) {
    return std::puts("the forms differ"), 1;
  }
  // Compared event by event, since a flag summed over the burst could hide two differences that
  // cancel out.
  for (const auto& e : b.events) {
    const TextTraits a = text_traits(e), p = byte_traits(e);
    if (a.late_control != p.late_control || a.non_ascii != p.non_ascii || a.backslash != p.backslash) {
      return std::puts("the traits differ"), 1;
    }
  }

  // Passes the result of `work` to perftest::keep, so each timed lambda returns a value that
  // depends on its scan.
  auto time = [&](auto&& work) { return perftest::best_ms(ROUNDS, [&] { perftest::keep(work()); }); };
  perftest::report("lines of 100,000 events", "splitter", time(split), "memchr", time(by_memchr));
  perftest::report("traits of 100,000 event texts", "one pass", time([&] {
                     std::size_t n = 0;
                     for (const auto& e : b.events) n += text_traits(e).non_ascii;
                     return n;
                   }),
                   "byte loop", time([&] {
                     std::size_t n = 0;
                     for (const auto& e : b.events) n += byte_traits(e).non_ascii;
                     return n;
                   }));
  perftest::report("plain runs of the texts shown", "plain_run", time([&] { return runs(plain_run); }), "byte loop",
                   time([&] { return runs(byte_run); }));
  perftest::report("keys looked up, 7 per key", "same_key", time([&] { return matches(same_key); }), "==",
                   time([&] { return matches(equal_key); }));
  return 0;
}
