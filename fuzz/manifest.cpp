// The manifest rewrites of apply and create: arbitrary bytes as a manifest
// (its content-file lines, names, kinds and documents are found by looking
// at lines, never by parsing YAML). Beyond the sanitizers' checks: each
// content-file line is read once and what is inlined is never scanned again,
// the renamed manifest has the new name where the old one was, documents hold
// no separator, and a rewritten legacy kind reads as Agent.
#include "commands/resources/manifest.hpp"
#include "fuzz_support.hpp"

using namespace kiv;

namespace {

std::vector<std::string_view> lines_of(std::string_view t) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < t.size()) {
    const std::size_t nl = t.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? t.size() : nl;
    out.push_back(t.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool space_or_tab_only(std::string_view t) { return t.find_first_not_of(" \t") == std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::pieces(fuzz::as_text(data, size), 2);
  const std::string_view text = parts[0];
  const std::string_view file_text = parts[1];  // what every content file holds

  // Content files.
  std::size_t matching = 0;
  for (std::string_view line : lines_of(text)) {
    const auto m = match_content_file_line(line);
    if (!m) continue;
    ++matching;
    FUZZ_CHECK(!m->path.empty(), "a content-file line with an empty path", line, 0);
    FUZZ_CHECK(space_or_tab_only(m->indent), "a content-file indent that is not blanks", line, 0);
    FUZZ_CHECK(line.find(m->path) != std::string_view::npos, "a content-file path that is not in its line", line, 0);
  }
  std::size_t reads = 0;
  const std::string resolved = _resolve_content_files(text, [&](const std::string& path) {
    ++reads;
    FUZZ_CHECK(!path.empty(), "a content file read under an empty path", text, 0);
    return std::string(file_text);
  });
  FUZZ_CHECK(reads == matching, "content files read a different number of times than there are lines", text, 0);
  if (matching == 0) FUZZ_CHECK(resolved == text, "a manifest without content files changed", text, 0);

  const std::string block = content_block("  ", file_text);
  FUZZ_CHECK(block.starts_with("  content: |\n"), "a content block without its key line", block, 0);
  const auto block_lines = lines_of(block);
  for (std::size_t k = 1; k < block_lines.size(); ++k)
    FUZZ_CHECK(block_lines[k].starts_with("    "), "a content block line left of its indent", block, 0);

  (void)content_file_path(text.substr(0, text.find('\n')), "/base", [&](std::string_view user) -> std::optional<std::string> {
    if (user.empty()) return std::string("/home/me");
    return std::nullopt;
  });

  // Names: the new name stands where the old one stood.
  if (const auto span = find_first_name(text)) {
    FUZZ_CHECK(span->len > 0 && span->pos + span->len <= text.size(), "a name outside the text", text, span->pos);
    const std::string renamed = replace_first_name(text, "fuzzed-name");
    FUZZ_CHECK(renamed.substr(0, span->pos) == text.substr(0, span->pos), "renaming changed what comes before", renamed, 0);
    const auto again = find_first_name(renamed);
    FUZZ_CHECK(again && again->pos == span->pos && again->len == 11, "the new name is not the first name", renamed, span->pos);
  } else {
    FUZZ_CHECK(replace_first_name(text, "fuzzed-name") == text, "a manifest without a name changed", text, 0);
  }

  // Documents and kinds.
  std::size_t total = 0;
  for (const std::string& doc : split_documents(text)) {
    total += doc.size();
    for (std::string_view line : lines_of(doc)) {
      const bool separator = line.starts_with("---") && line.substr(3).find_first_not_of(" \t\r\v\f") == std::string_view::npos;
      FUZZ_CHECK(!separator, "a document holds a separator line", doc, 0);
    }
    const auto kind = manifest_kind(doc);
    const std::string rewritten = rewrite_legacy_kind(doc);
    // (A document naming both legacy kinds keeps one of them: the workload
    // is the one rewritten.)
    const bool both = doc.find("AgentWorkload") != std::string::npos && doc.find("AgentDefinition") != std::string::npos;
    if (kind && (*kind == "AgentWorkload" || *kind == "AgentDefinition") && doc.starts_with("kind: " + *kind + "\n") && !both)
      FUZZ_CHECK(manifest_kind(rewritten) == std::optional<std::string>("Agent"), "a legacy kind not rewritten", rewritten, 0);
    if (doc.find("AgentWorkload") == std::string::npos && doc.find("AgentDefinition") == std::string::npos)
      FUZZ_CHECK(rewritten == doc, "a document that is not of a legacy kind changed", doc, 0);
    (void)kind_display_word(kind.value_or(""));
    (void)capitalised(kind.value_or(""));
  }
  FUZZ_CHECK(total <= text.size(), "the documents hold more than the manifest", text, 0);
  return 0;
}
