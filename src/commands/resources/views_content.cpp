// Files of the platform file store and Memories.
#include <algorithm>

#include "commands/resources/view_support.hpp"
#include "commands/resources/views.hpp"

namespace kiv {

namespace {

std::string title_block(std::string_view kind) {
  std::string o = "\n  ";
  o += _styled(std::string(AMBER) + BOLD, kind);
  o += "\n\n";
  return o;
}

// "12", or `unknown` when the version is not given.
std::string version_number(const Json& r, std::string_view key, std::string_view unknown) {
  return has(r, key) ? std::to_string(int_or(r, key, 0)) : std::string(unknown);
}

}  // namespace

// ── Files ────────────────────────────────────────────────────────────────

std::string render_file_list(const Json& answer) {
  const Json& files = _records(answer);
  if (files.empty()) return "No files found.\n";
  constexpr std::size_t MIME_W = 24, V_W = 4, SIZE_W = 12;

  std::size_t name_w = 4, filename_w = 8;
  for (const Json& f : files) {
    name_w = std::max(name_w, cp_len(_text(f, "name")));
    filename_w = std::max(filename_w, cp_len(_text(f, "filename")));
  }
  name_w += 2;
  filename_w += 2;

  std::string o = title_block("Files");
  o.reserve(256 + files.size() * 128);
  o += "  ";
  o += _styled(DIM, ljust("NAME", name_w) + " " + ljust("FILENAME", filename_w) + " " + ljust("MIME TYPE", MIME_W) +
                        " " + ljust("V", V_W) + " " + ljust("SIZE", SIZE_W) + " READY");
  o += "\n  ";
  o += _styled(GRAY, _rule(name_w + filename_w + MIME_W + V_W + SIZE_W + 6));
  o += '\n';
  for (const Json& f : files) {
    o += "  ";
    o += _styled(WHITE, ljust(_text(f, "name"), name_w));
    o += ' ';
    o += ljust(_text(f, "filename"), filename_w);
    o += ' ';
    o += _styled(GRAY, ljust(_text(f, "mimeType"), MIME_W));
    o += ' ';
    // The "v" stays outside the padding, so the cell is as wide as its header.
    o += "v" + ljust(version_number(f, "currentVersion", "0"), V_W - 1);
    o += ' ';
    o += ljust(_fmt_size(int_or(f, "sizeBytes", 0)), SIZE_W);
    o += ' ';
    o += bool_or(f, "ready", false) ? _styled(GREEN, "✓") : _styled(RED, "✗");
    o += '\n';
  }
  o += '\n';
  return o;
}

std::string render_file_detail(const Json& f, std::string_view name) {
  constexpr std::size_t W = 20;
  std::string o = _kind_title(f, name, "file");
  o += _field("Filename", W, _text(f, "filename"));
  o += _field("MIME Type", W, _text(f, "mimeType"));
  o += _field("Current Version", W, "v" + version_number(f, "currentVersion", "?"));
  o += _field("Size", W, _fmt_size(int_or(f, "sizeBytes", 0)));
  o += _field("Ready", W, bool_or(f, "ready", false) ? "yes" : "no");
  if (const std::string v = _text(f, "description"); !v.empty()) o += _field("Description", W, v);
  if (const std::string v = _text(f, "createdAt"); !v.empty()) o += _field("Created", W, fmt_timestamp(v));
  if (const std::string v = _text(f, "updatedAt"); !v.empty()) o += _field("Updated", W, fmt_timestamp(v));

  if (const Json& versions = list(f, "versions"); !versions.empty()) {
    o += '\n';
    o += _styled(GRAY, "  " + ljust("V", 5) + " " + ljust("SIZE", 12) + " " + ljust("CREATED", 22) + " CREATED BY");
    o += "\n  ";
    o += _styled(GRAY, _rule(60));
    o += '\n';
    for (const Json& v : versions) {
      o += "  ";
      o += _styled(WHITE, "v" + ljust(version_number(v, "version", "?"), 4));
      o += ' ';
      o += ljust(_fmt_size(int_or(v, "sizeBytes", 0)), 12);
      o += ' ';
      o += ljust(fmt_timestamp(_text(v, "createdAt")), 22);
      o += ' ';
      const std::string by = _text(v, "createdBy");
      o += by.empty() ? _styled(GRAY, "(upload)") : by;
      o += '\n';
    }
  }
  o += '\n';
  return o;
}

// ── Memories ─────────────────────────────────────────────────────────────

namespace {

const char* memory_phase_colour(std::string_view phase) {
  if (phase == "Ready") return GREEN;
  if (phase == "Pending") return YELLOW;
  if (phase == "Failed") return RED;
  return GRAY;  // "Archived" and anything else
}

}  // namespace

std::string render_memory_list(const Json& answer) {
  const Json& memories = _records(answer);
  if (memories.empty()) return "No memories found.\n";
  constexpr std::size_t PHASE_W = 10, ENTRIES_W = 8, SIZE_W = 10, VERSIONS_W = 9, DESC_CUT = 40;

  std::size_t name_w = 4;
  for (const Json& m : memories) name_w = std::max(name_w, cp_len(_text(m, "name")));
  name_w += 2;

  std::string o = title_block("Memories");
  o.reserve(256 + memories.size() * 128);
  o += "  ";
  o += _styled(DIM, ljust("NAME", name_w) + " " + ljust("PHASE", PHASE_W) + " " + ljust("ENTRIES", ENTRIES_W) + " " +
                        ljust("SIZE", SIZE_W) + " " + ljust("VERSIONS", VERSIONS_W) + " DESCRIPTION");
  o += "\n  ";
  o += _styled(GRAY, _rule(name_w + PHASE_W + ENTRIES_W + SIZE_W + VERSIONS_W + 24));
  o += '\n';
  for (const Json& m : memories) {
    const std::string phase = _text(m, "phase", "Pending");
    o += "  ";
    o += _styled(WHITE, ljust(_text(m, "name"), name_w));
    o += ' ';
    o += _styled(memory_phase_colour(phase), ljust(phase, PHASE_W));
    o += ' ';
    o += ljust(std::to_string(int_or(m, "entryCount", 0)), ENTRIES_W);
    o += ' ';
    o += ljust(_or_dash(_text(m, "totalSizeHuman")), SIZE_W);
    o += ' ';
    o += ljust(std::to_string(int_or(m, "versionCount", 0)), VERSIONS_W);
    o += ' ';
    o += _styled(GRAY, cp_cut(_text(m, "description"), DESC_CUT));
    o += '\n';
  }
  o += '\n';
  return o;
}

std::string render_memory_detail(const Json& m) {
  constexpr std::size_t W = 20;
  const std::string phase = _text(m, "phase", "Pending");
  std::string o = "\n  ";
  o += _styled(BOLD, "Memory:");
  o += ' ';
  o += _styled(WHITE, _text(m, "name"));
  o += "\n\n";
  o += _field("Phase", W, _styled(memory_phase_colour(phase), phase));
  if (const std::string v = _text(m, "description"); !v.empty()) o += _field("Description", W, v);
  o += _field("Entries", W, std::to_string(int_or(m, "entryCount", 0)));
  if (const std::string v = _text(m, "totalSizeHuman"); !v.empty()) o += _field("Total size", W, v);
  o += _field("Versions", W, std::to_string(int_or(m, "versionCount", 0)));
  if (const std::string v = _text(m, "oldestVersionAt"); !v.empty()) o += _field("Oldest version", W, v);
  if (bool_or(m, "archived", false)) {
    o += _field("Archived", W, "yes (" + fmt_timestamp(_text(m, "archivedAt")) + ")");
  }
  if (const Json& r = member(m, "retention"); r.is_object() && !r.empty()) {
    o += _field("Retention", W,
                std::to_string(int_or(r, "versionDays", 30)) + "d / keep ≥ " +
                    std::to_string(int_or(r, "minVersionsKept", 5)) + "/path");
  }
  if (const std::string v = _text(m, "message"); !v.empty()) o += _field("Message", W, _styled(RED, v));
  o += '\n';
  return o;
}

}  // namespace kiv
