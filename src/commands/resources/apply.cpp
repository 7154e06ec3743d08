// Manifests from a file or standard input, their content files inlined on
// the workstation, sent to /apply as YAML.
#include "commands/resources/apply.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "client/api.hpp"
#include "commands/common/local_files.hpp"
#include "commands/common/write_support.hpp"
#include "commands/resources/manifest.hpp"
#include "commands/resources/write.hpp"
#include "util/diagnostic.hpp"
#include "util/style.hpp"
#include "util/text.hpp"
#include "util/view.hpp"

namespace kiv {

namespace {

// The whole file, or the reason it cannot be read (a folder fails at the
// read, with the system's own words for it).
std::optional<std::string> read_bytes(const std::string& path, std::string& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string(std::strerror(errno));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return std::string(std::strerror(e));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::nullopt;
}

// A file as manifest text: strict UTF-8, line ends as "\n"; the reason
// when it cannot be had.
std::optional<std::string> read_text(const std::string& path, std::string& text) {
  if (auto why = read_bytes(path, text)) return why;
  if (!utf8_text(text)) return std::string("not valid UTF-8 text");
  return std::nullopt;
}

std::string read_manifest(Deps& deps, const std::string& file) {
  std::string text;
  if (auto why = read_text(file, text)) fail(deps.io, "cannot read '" + safe_text(file) + "': " + *why);
  return text;
}

// The folder of the manifest's absolute path, against which relative content
// files are found.
std::string folder_of(const std::string& file) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(file, ec);
  if (ec) abs = file;
  return abs.parent_path().string();
}

// The home folder of `user`, the current user when empty.
std::optional<std::string> home_of(Deps& deps, std::string_view user) {
  if (user.empty()) return deps.env.home();
  const std::string name(user);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
  return std::string(found->pw_dir);
}

// Inlines the content files of `text`; without a base folder (a manifest
// from standard input) a content file cannot be placed and ends the command.
std::string inline_content_files(Deps& deps, std::string_view text, const std::optional<std::string>& base_dir) {
  return _resolve_content_files(text, [&](const std::string& path) {
    if (!base_dir) {
      fail(deps.io, "contentFile '" + safe_text(path) +
                        "' cannot be used when reading YAML from stdin (no base directory to resolve against)");
    }
    const std::string where =
        content_file_path(path, *base_dir, [&](std::string_view user) { return home_of(deps, user); });
    std::string content;
    if (auto why = read_text(where, content))
      fail(deps.io, "contentFile '" + safe_text(path) + "' not readable: " + *why);
    return content;
  });
}

}  // namespace

std::string render_apply_result(Json answer) {
  return tick() + " " + styled(BOLD, safe_text(str(answer, "name"))) + " " +
         safe_text(str(answer, "action", "applied")) + ".";
}

void cmd_apply(const ApplyOptions& o, Deps& deps) {
  if (o.file.empty()) fail(deps.io, "-f <file> is required");
  const bool from_stdin = o.file == "-";
  std::string text;
  std::optional<std::string> base_dir;
  if (from_stdin) {
    text = deps.io.read_all();
    if (!utf8_text(text)) fail(deps.io, "cannot read standard input: not valid UTF-8 text");
  } else {
    text = read_manifest(deps, o.file);
    base_dir = folder_of(o.file);
  }
  text = inline_content_files(deps, text, base_dir);
  if (given(o.name)) text = replace_first_name(text, *o.name);

  deps.io.outln("Applying " + (from_stdin ? std::string("stdin") : safe_text(o.file)) + "...");
  deps.io.flush();
  for (const std::string& doc : split_documents(text)) {
    const JsonDoc answer = api_call(deps, "POST", "/apply", {.raw_body = rewrite_legacy_kind(doc)});
    // Held in the output buffer, not flushed: the lines show together once
    // every document is answered, and when a later document is refused they
    // go out ahead of its error line, so the user sees what did change.
    deps.io.outln(render_apply_result(answer.root()));
  }
}

void _create_from_manifest(const std::string& file, Deps& deps) {
  std::string text = inline_content_files(deps, read_manifest(deps, file), folder_of(file));
  const std::string kind = manifest_kind(text).value_or("unknown");
  const std::string display = kind_display_word(kind);
  const auto span = find_first_name(text);
  if (!span) fail(deps.io, "could not find metadata.name in the YAML");
  // A quoted name keeps its quotes around the suffix, so the manifest stays
  // valid YAML; the name is shown without them.
  Scalar instance = split_quotes(std::string_view(text).substr(span->pos, span->len));
  if (kind == "AgentWorkload" || kind == "Agent") instance.text += "-" + _generate_short_id();
  text.replace(span->pos, span->len, with_quotes(instance));

  const std::string shown = styled(BOLD, safe_text(instance.text));
  deps.io.outln("Creating " + safe_text(display) + " " + shown + " from " + safe_text(file) + "...");
  deps.io.flush();
  api_call(deps, "POST", "/apply", {.raw_body = text});
  deps.io.outln();
  deps.io.outln(tick() + " " + safe_text(capitalised(display)) + " " + shown + " created.");
}

}  // namespace kiv
