// Times the array splitter of json_split.cpp, which looks for quotes,
// backslashes and brackets sixteen and sixty-four bytes at a time, against a
// byte loop that finds the same elements, on the answer of a list of 10,000
// agents (as bench/agents_server.py serves it).
//
// Built on request: cmake --build build --target json_split_perftest
#include <string>
#include <string_view>

#include "util/json_split.hpp"
#include "util/perftest.hpp"

namespace {

using namespace kiv;

// The answer, written as Python's json.dumps writes it.
std::string agents_answer(int count) {
  std::string s = "[";
  for (int i = 0; i < count; ++i) {
    const auto c = perftest::agent_cells(i);
    if (i) s += ", ";
    s += "{\"name\": \"" + c[1] + "\", \"namespace\": \"" + c[0] + "\", \"type\": \"" +
         (i % 4 == 0 ? "task" : "service") + "\", \"phase\": \"" + c[3] + "\", \"uptime\": \"" + c[4] +
         "\", \"models\": [\"claude-sonnet-4\"" + (i % 2 ? ", \"gpt-4.1-mini\"" : "") + "], \"pods\": \"" +
         (i % 4 == 0 ? "" : c[6]) + "\", \"tokensToday\": " + std::to_string((i * 7919) % 3000000) +
         ", \"costTodayUSD\": " + std::to_string((i * 31) % 20000 / 100.0) + ", \"url\": \"" +
         (i % 4 == 0 ? "" : c[9]) + "\", \"services\": [\"github\", \"slack\"], \"skills\": [\"triage\", " +
         "{\"name\": \"review\"}], \"note\": \"a \\\"quoted\\\" word\"}";
  }
  return s + "]";
}

// The elements of a JSON array, a byte at a time: their count and length.
[[gnu::noinline]] std::size_t plain_split(std::string_view t, std::size_t& bytes) {
  std::size_t count = 0, depth = 0, start = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth == 2) start = i;
    } else if (c == '}' || c == ']') {
      if (--depth == 1) {
        ++count;
        bytes += i + 1 - start;
      }
    }
  }
  return count;
}

}  // namespace

int main() {
  constexpr int ROUNDS = 30;
  const std::string answer = agents_answer(10000);
  std::size_t count = 0, bytes = 0;
  auto split = [&] {
    JsonArraySplitter s;
    s.buffer(answer.size()).append(answer);
    s.scan([&](std::string_view e) {
      ++count;
      bytes += e.size();
    });
  };
  auto plain = [&] { count = plain_split(answer, bytes); };
  split();
  const std::size_t split_count = count, split_bytes = bytes;
  bytes = 0;
  plain();
  if (count != split_count || bytes != split_bytes) return std::puts("the forms find different elements"), 1;
  perftest::report("split 10,000 agents", "wide scans", perftest::best_ms(ROUNDS, split), "byte loop",
                   perftest::best_ms(ROUNDS, plain));
  return 0;
}
