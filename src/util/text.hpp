#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// ── The terminal-safe filter ─────────────────────────────────────────────
// Every piece of text that came from the platform or an agent passes through
// one of these before the client writes it to a terminal, so that no such
// text can drive the terminal: C0 and C1 controls (ESC and CSI above all),
// DEL, invalid UTF-8, and the bidirectional overrides and isolates (U+202A to
// U+202E, U+2066 to U+2069) each become U+FFFD. Ordinary text comes back byte
// for byte. An agent's own output on a terminal keeps its colours
// (safe_agent_output); an interactive session, copies, downloads and output
// that is not a terminal carry the bytes as they are.

// For a table cell or a field line: tabs and line breaks become a space, so
// the cell stays on its line.
std::string safe_text(std::string_view text);
// The same, appended to `out`; returns the width of what it appended (its
// code points: the filtered text holds no colour sequence), which
// visible_len would find in a second pass.
std::size_t append_safe_text(std::string& out, std::string_view text);

// For running text (messages, tool results, error details): line breaks
// ("\n", and "\r\n" kept as it is) and tabs stay; a lone "\r" is neutralised.
std::string safe_block(std::string_view text);
// The same, appended to `out`.
void append_safe_block(std::string& out, std::string_view text);

// For an agent's own output shown on a terminal (its log, a one-shot
// command's output): as safe_block, and SGR colour sequences (ESC "["
// digits and ";" then "m") also stay, since agents colour their logs.
// Every other escape (OSC, DCS, any other CSI, a lone ESC) loses its ESC to
// U+FFFD, so what it would have done shows as text instead.
std::string safe_agent_output(std::string_view text);

// ── Formatting ───────────────────────────────────────────────────────────

// A time stamp shown as its first 19 characters with "T" replaced by a blank.
std::string fmt_timestamp(std::string_view iso);

// Decimal units: 1500 gives "1.5 KB".
std::string _fmt_size(std::int64_t n);

// Digits grouped by commas: 1234567 gives "1,234,567". Exact over the whole
// 64-bit range; the text form takes a decimal integer text of any length
// (with an optional "-") and groups its digits.
std::string group_thousands(std::int64_t n);
std::string group_thousands(std::string_view digits);

// printf-style fixed-point text with the given number of decimals.
std::string fixed(double v, int decimals);

// Padding to a visible width in which ANSI colour sequences count zero.
std::size_t visible_len(std::string_view text);
std::string _pad(std::string_view text, std::size_t width);

// A text wider than `width` (visible code points, colour sequences counting
// zero) cut to that width, its last code point "…"; a text that fits comes
// back as it is. The colour sequences after the cut are kept, so a colour
// still ends where it did. A width of 0 gives the colour sequences alone.
std::string cut_visible(std::string_view text, std::size_t width);
void append_cut_visible(std::string& out, std::string_view text, std::size_t width);

std::string lower(std::string_view text);
std::string upper(std::string_view text);
std::string strip(std::string_view text);  // leading and trailing white space
std::string join(const std::vector<std::string>& parts, std::string_view sep);
bool starts_with(std::string_view text, std::string_view prefix);

// Percent-encoding of every byte for which `keep` is false: "%" and two
// upper-case hex digits.
std::string percent_encode_unless(std::string_view text, bool (*keep)(unsigned char));

// The Overview's percent-encoding: UTF-8 bytes as %XX (upper-case hex),
// letters, digits and "_.-~/" kept. For values that a command says are
// percent-encoded; names in paths go through the URL builder instead.
std::string percent_encode(std::string_view text);

}  // namespace kiv
