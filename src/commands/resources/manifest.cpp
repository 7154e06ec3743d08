/*
 * Rewrites manifest text line by line without parsing YAML. Most of the work rests on lines_of,
 * which cuts a text into views that remember their line end, and append_line, which writes them
 * back, so lines that no rule matches come out byte for byte. White space is judged by white_at,
 * on which the skipping and matching helpers build. Apart from the random suffix, results depend
 * only on the arguments and on the callbacks that read files and look up home folders.
 */
#include "commands/resources/manifest.hpp"

#include <random>

#include "util/text.hpp"

namespace kiv {

namespace {

// One line of a text: its content and the "\n" that ended it, if any.
struct Line {
  // A view into the text that was split, which must outlive the Line.
  std::string_view text;
  bool ended = false;
};

// "a\n\nb" gives "a" and "" with their line ends, then "b" without one. A final "\n" adds no empty
// line after it, and an empty text gives no lines, so joining the lines again restores the input
// exactly.
std::vector<Line> lines_of(std::string_view text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back({text.substr(start), false});
      break;
    }
    lines.push_back({text.substr(start, nl - start), true});
    start = nl + 1;
  }
  return lines;
}

// Narrower than white_at on purpose of the content-file match: only these two characters count as
// indent or padding there.
bool space_or_tab(char c) { return c == ' ' || c == '\t'; }
bool quote(char c) { return c == '"' || c == '\''; }

// Position after the white space that starts at `i`.
std::size_t skip_white(std::string_view t, std::size_t i) {
  while (i < t.size()) {
    const std::size_t n = white_at(t, i);
    if (n == 0) break;
    // A white-space character can take up to three bytes, so step over it whole.
    i += n;
  }
  return i;
}

// Position after the run of non-white-space that starts at `i`.
std::size_t skip_non_white(std::string_view t, std::size_t i) {
  while (i < t.size() && white_at(t, i) == 0) ++i;
  // Stepping a byte at a time cannot misread multi-byte text, since white_at never matches on a
  // UTF-8 continuation byte (0x80 to 0xBF).
  return i;
}

bool has_white(std::string_view t) { return skip_non_white(t, 0) != t.size(); }
// True for an empty text as well, which is how empty documents and blank lines get dropped.
bool all_white(std::string_view t) { return skip_white(t, 0) == t.size(); }

// `word`, then only white space: "kind:  Agent  " for ("kind:", "Agent").
bool line_is(std::string_view line, std::string_view key, std::string_view value, bool indented) {
  std::size_t i = 0;
  // With `indented` the key needs at least one white-space character before it; without it the key
  // must stand in the first column.
  if (indented) {
    i = skip_white(line, 0);
    if (i == 0) return false;
  }
  if (line.substr(i, key.size()) != key) return false;
  // White space after the key is optional, so "kind:Agent" matches too. Anything else after the
  // value, such as a comment, makes the match fail.
  i = skip_white(line, i + key.size());
  if (line.substr(i, value.size()) != value) return false;
  return all_white(line.substr(i + value.size()));
}

void append_line(std::string& out, const Line& l) {
  out.append(l.text);
  if (l.ended) out.push_back('\n');
}

}  // namespace

std::size_t white_at(std::string_view t, std::size_t i) {
  if (i >= t.size()) return 0;
  const auto b = static_cast<unsigned char>(t[i]);
  if ((b >= 0x09 && b <= 0x0D) || (b >= 0x1C && b <= 0x20)) return 1;
  if (b < 0x80) return 0;
  // Reads 0 past the end, so a character cut off by the end of the text matches nothing and no
  // byte outside the view is touched.
  auto at = [&](std::size_t k) { return i + k < t.size() ? static_cast<unsigned char>(t[i + k]) : 0; };
  if (b == 0xC2) return (at(1) == 0x85 || at(1) == 0xA0) ? 2 : 0;
  if (b == 0xE1) return (at(1) == 0x9A && at(2) == 0x80) ? 3 : 0;
  // U+2000 to U+200A, U+2028, U+2029 and U+202F share the lead bytes E2 80 and differ in the
  // third: U+2003 is E2 80 83 and gives 3.
  if (b == 0xE2 && at(1) == 0x80) {
    const unsigned c = at(2);
    return ((c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF) ? 3 : 0;
  }
  if (b == 0xE2 && at(1) == 0x81) return at(2) == 0x9F ? 3 : 0;
  if (b == 0xE3) return (at(1) == 0x80 && at(2) == 0x80) ? 3 : 0;
  return 0;
}

// ── content files ────────────────────────────────────────────────────────

std::optional<ContentFileLine> match_content_file_line(std::string_view line) {
  static constexpr std::string_view KEY = "contentFile:";
  std::size_t i = 0;
  while (i < line.size() && space_or_tab(line[i])) ++i;
  const std::string_view indent = line.substr(0, i);
  if (line.substr(i, KEY.size()) != KEY) return std::nullopt;
  i += KEY.size();
  while (i < line.size() && space_or_tab(line[i])) ++i;
  std::string_view rest = line.substr(i);
  while (!rest.empty() && space_or_tab(rest.back())) rest.remove_suffix(1);
  if (rest.empty()) return std::nullopt;
  // What is left is [quote] path [quote], the path as short as it can be: a
  // closing quote is never part of it.
  if (quote(rest.front()) && rest.size() >= 2) rest.remove_prefix(1);
  // The two ends are stripped separately and need not be the same kind of quote. The size tests
  // leave at least one character, so the path is never empty.
  if (quote(rest.back()) && rest.size() >= 2) rest.remove_suffix(1);
  // Checked after the quotes are gone, so quoting does not let a path hold a space, and a trailing
  // comment also leaves the line as it was.
  if (has_white(rest)) return std::nullopt;
  return ContentFileLine{std::string(indent), std::string(rest)};
}

std::string content_block(std::string_view indent, std::string_view file_text) {
  std::vector<Line> lines = lines_of(file_text);
  while (!lines.empty() && all_white(lines.back().text)) lines.pop_back();
  std::string block(indent);
  block += "content: |\n";
  for (std::size_t k = 0; k < lines.size(); ++k) {
    // The break goes before every line but the first, so none follows the last. With two spaces of
    // indent, "a\nb\n\n" becomes "  content: |\n    a\n    b".
    if (k > 0) block.push_back('\n');
    block.append(indent).append("  ").append(lines[k].text);
  }
  return block;
}

// The loop runs over the lines of the original text, so `read` is called once per matching line,
// in order, even when a path repeats.
std::string _resolve_content_files(std::string_view text, const std::function<std::string(const std::string&)>& read) {
  std::string out;
  out.reserve(text.size());
  for (const Line& l : lines_of(text)) {
    if (auto m = match_content_file_line(l.text)) {
      out += content_block(m->indent, read(m->path));
      if (l.ended) out.push_back('\n');
    } else {
      append_line(out, l);
    }
  }
  return out;
}

std::string content_file_path(std::string_view path, std::string_view base_dir,
                              const std::function<std::optional<std::string>(std::string_view)>& home_of) {
  std::string p(path);
  if (!p.empty() && p[0] == '~') {
    const std::size_t slash = p.find('/');
    const std::size_t user_end = slash == std::string::npos ? p.size() : slash;
    // Empty for "~" and "~/x", "bob" for "~bob/x". It views `p`, so `p` must not change until
    // home_of has returned.
    const std::string_view user = std::string_view(p).substr(1, user_end - 1);
    if (auto home = home_of(user)) {
      std::string h = *home;
      while (!h.empty() && h.back() == '/') h.pop_back();
      std::string expanded = h + (slash == std::string::npos ? std::string() : p.substr(slash));
      // Trailing slashes were cut from the home folder to avoid a double one. With "/" as home,
      // "~/x" gives "/x", and a bare "~" would be left empty, hence the fallback to "/".
      p = expanded.empty() ? "/" : expanded;
    }
  }
  // A "~bob/x" whose user is unknown is not absolute, so it is joined to the base folder like any
  // relative path.
  if (!p.empty() && p[0] == '/') return p;
  std::string joined(base_dir);
  if (!joined.empty() && joined.back() != '/') joined.push_back('/');
  return joined + p;
}

// ── names and kinds ──────────────────────────────────────────────────────

std::optional<TextSpan> find_first_name(std::string_view t) {
  static constexpr std::string_view KEY = "name:";
  std::size_t line_start = 0;
  while (line_start < t.size()) {
    const std::size_t after_white = skip_white(t, line_start);
    // The first test demands white space before the key, which passes over a "name:" in the first
    // column unless a blank line precedes it. In "metadata:\n  name: web" the scan starts at 10,
    // finds the key at 12 and the value at 18, giving the span {18, 3}.
    if (after_white > line_start && t.substr(after_white, KEY.size()) == KEY) {
      const std::size_t value = skip_white(t, after_white + KEY.size());
      const std::size_t end = skip_non_white(t, value);
      if (end > value) return TextSpan{value, end - value};
    }
    // Every line that starts inside the white run just scanned ends at the
    // same place: go on from the line after it.
    const std::size_t nl = t.find('\n', after_white > line_start ? after_white : line_start);
    if (nl == std::string_view::npos) break;
    line_start = nl + 1;
  }
  return std::nullopt;
}

// The span covers any quotes around the old value, so they are replaced as well; `name` has to
// bring its own, for which split_quotes and with_quotes serve.
std::string replace_first_name(std::string_view text, std::string_view name) {
  std::string out(text);
  if (auto span = find_first_name(text)) out.replace(span->pos, span->len, name);
  return out;
}

Scalar split_quotes(std::string_view value) {
  // The length test keeps a lone quote character from counting as both ends of a pair. Escapes
  // inside the quotes are left as written, so with_quotes restores the exact value.
  if (value.size() >= 2 && quote(value.front()) && value.back() == value.front())
    return {std::string(value.substr(1, value.size() - 2)), value.front()};
  return {std::string(value), 0};
}

std::string with_quotes(const Scalar& s) {
  if (!s.quote) return s.text;
  return s.quote + s.text + s.quote;
}

std::optional<std::string> manifest_kind(std::string_view t) {
  static constexpr std::string_view KEY = "kind:";
  std::size_t line_start = 0;
  for (;;) {
    // Only a key in the first column counts, so nested kinds are ignored. After a final "\n"
    // line_start equals the text size, which substr accepts and answers with an empty view.
    if (t.substr(line_start, KEY.size()) == KEY) {
      const std::size_t value = skip_white(t, line_start + KEY.size());
      const std::size_t end = skip_non_white(t, value);
      if (end > value) return std::string(t.substr(value, end - value));
    }
    const std::size_t nl = t.find('\n', line_start);
    if (nl == std::string_view::npos) return std::nullopt;
    line_start = nl + 1;
  }
}

std::string kind_display_word(std::string_view kind) {
  if (kind == "AgentWorkload" || kind == "Agent") return "agent";
  if (kind == "ModelBinding") return "model";
  if (kind == "Provider") return "provider";
  // No hyphen is put in: "ModelProvider" gives "modelprovider", not the "model-provider" of the
  // resource table.
  return lower(kind);
}

std::string capitalised(std::string_view word) {
  std::string out = lower(word);
  if (!out.empty()) out[0] = upper(out.substr(0, 1))[0];
  return out;
}

// ── documents ────────────────────────────────────────────────────────────

std::vector<std::string> split_documents(std::string_view text) {
  std::vector<std::string> docs;
  std::string current;
  auto close = [&] {
    if (!all_white(current)) docs.push_back(std::move(current));
    // A moved-from string has unspecified content, so it is cleared before the next document is
    // collected.
    current.clear();
  };
  for (const Line& l : lines_of(text)) {
    // The dashes must open the line and stand alone: "----" or "--- x" stays part of the document.
    if (l.text.starts_with("---") && all_white(l.text.substr(3))) {
      close();
    } else {
      append_line(current, l);
    }
  }
  // The last document has no separator after it to close it.
  close();
  return docs;
}

std::string rewrite_legacy_kind(std::string_view document) {
  const std::vector<Line> lines = lines_of(document);
  auto any = [&](auto pred) {
    for (const Line& l : lines)
      if (pred(l.text)) return true;
    return false;
  };
  auto is_kind = [](std::string_view value) {
    return [value](std::string_view l) { return line_is(l, "kind:", value, false); };
  };
  // AgentWorkload takes precedence; a document that holds both legacy kinds has only those lines
  // rewritten.
  const bool workload = any(is_kind("AgentWorkload"));
  if (!workload && !any(is_kind("AgentDefinition"))) return std::string(document);

  const auto old_kind = is_kind(workload ? "AgentWorkload" : "AgentDefinition");
  const bool add_type =
      workload && !any([](std::string_view l) { return line_is(l, "type:", "service", true); });
  std::string out;
  // The added line is 15 characters and a line end, and the new kind line is shorter than the old,
  // so 16 extra bytes are enough.
  out.reserve(document.size() + 16);
  bool type_added = !add_type;
  for (const Line& l : lines) {
    if (old_kind(l.text)) {
      append_line(out, {"kind: Agent", l.ended});
      continue;
    }
    append_line(out, l);
    // Only a bare "spec:" qualifies; one with a value on the same line, such as "spec: {}", gets
    // nothing added.
    if (!type_added && line_is(l.text, "spec:", "", false)) {
      // When "spec:" ends the text without a line end, the break goes before the new line instead
      // of after it, so the result still ends without one.
      if (!l.ended) out.push_back('\n');
      out += "  type: service";
      if (l.ended) out.push_back('\n');
      type_added = true;
    }
  }
  return out;
}

std::string _generate_short_id() {
  static constexpr char CHARS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  // Both bounds are inclusive: 0 to 35 covers the 36 characters and stays clear of the array's
  // terminating zero. Nothing checks for a suffix drawn before, so repeats are unlikely but
  // possible.
  std::uniform_int_distribution<int> pick(0, 35);
  std::string id;
  for (int k = 0; k < 6; ++k) id.push_back(CHARS[pick(rd)]);
  return id;
}

}  // namespace kiv
