// The terminal-safe filters and the UTF-8 helpers, on arbitrary bytes: what
// comes out is valid UTF-8 without anything that can drive a terminal, text
// that needs no filtering comes out unchanged, and filtering twice changes
// nothing more.
#include "fuzz_support.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

using namespace kiv;

namespace {

// Text the filter must hand back byte for byte: valid UTF-8, no steering
// code point, and only the controls the form keeps.
bool needs_nothing(std::string_view t, bool block) {
  for (std::size_t i = 0; i < t.size();) {
    char32_t cp = 0;
    const std::size_t n = fuzz::utf8_at(t, i, cp);
    if (n == 0 || fuzz::steering(cp)) return false;
    if (cp < 0x20) {
      const bool kept = block && (cp == '\n' || cp == '\t' || (cp == '\r' && i + 1 < t.size() && t[i + 1] == '\n'));
      if (!kept) return false;
    }
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = fuzz::as_text(data, size);

  const std::string cell = safe_text(in);
  fuzz::check_terminal_safe(cell, {.line_breaks = false, .tabs = false, .colours = false});
  FUZZ_CHECK(safe_text(cell) == cell, "filtering a cell twice changes it", cell, 0);
  if (needs_nothing(in, false)) FUZZ_CHECK(cell == in, "a plain cell was changed", in, 0);
  std::string appended = "x";
  FUZZ_CHECK(append_safe_text(appended, in) == visible_len(cell), "the width of a cell's text is miscounted", in, 0);

  const std::string block = safe_block(in);
  fuzz::check_terminal_safe(block, {.line_breaks = true, .tabs = true, .colours = false});
  FUZZ_CHECK(safe_block(block) == block, "filtering a block twice changes it", block, 0);
  if (needs_nothing(in, true)) FUZZ_CHECK(block == in, "a plain block was changed", in, 0);

  // An agent's output: colours may stay, nothing else that drives a
  // terminal; a colour sequence or plain text goes through unchanged.
  const std::string agent = safe_agent_output(in);
  fuzz::check_terminal_safe(agent, {.line_breaks = true, .tabs = true, .colours = true});
  FUZZ_CHECK(safe_agent_output(agent) == agent, "filtering agent output twice changes it", agent, 0);
  if (needs_nothing(in, true)) FUZZ_CHECK(agent == in, "plain agent output was changed", in, 0);
  const std::string coloured = "\x1b[1;31m" + std::string(block) + "\x1b[0m";
  FUZZ_CHECK(safe_agent_output(coloured) == coloured, "a colour sequence was changed", coloured, 0);

  const std::string repaired = utf8_repair(in);
  FUZZ_CHECK(fuzz::valid_utf8(repaired), "repaired text is not valid UTF-8", repaired, 0);
  if (fuzz::valid_utf8(in)) FUZZ_CHECK(repaired == in, "valid UTF-8 was changed by the repair", in, 0);

  const std::size_t n = cp_len(repaired);
  for (const std::size_t k : {std::size_t{0}, std::size_t{1}, n / 2, n, n + 1}) {
    const std::string cut = cp_cut(repaired, k);
    FUZZ_CHECK(fuzz::valid_utf8(cut), "a cut splits a character", cut, 0);
    FUZZ_CHECK(cp_len(cut) == std::min(k, n), "a cut has another length than asked", cut, 0);
    FUZZ_CHECK(repaired.compare(0, cut.size(), cut) == 0, "a cut is not a prefix", cut, 0);
  }
  FUZZ_CHECK(cp_len(ljust(repaired, 40)) == std::max<std::size_t>(n, 40), "ljust pads to another width", repaired, 0);
  FUZZ_CHECK(cp_len(rjust(repaired, 40)) == std::max<std::size_t>(n, 40), "rjust pads to another width", repaired, 0);
  return 0;
}
