// `kiv memory` (`kiv mem`): entries and versions inside one Memory; and
// `kiv create memory`.
#include "commands/nouns/memory/memory.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "client/api.hpp"
#include "client/config.hpp"
#include "client/url.hpp"
#include "commands/common/local_files.hpp"
#include "commands/common/output.hpp"
#include "commands/common/safe_extract.hpp"
#include "commands/common/write_support.hpp"
#include "commands/nouns/memory/memory_requests.hpp"
#include "commands/nouns/memory/memory_views.hpp"
#include "util/diagnostic.hpp"
#include "util/json_value.hpp"
#include "util/progress.hpp"
#include "util/style.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "util/view.hpp"

namespace kiv {

namespace fs = std::filesystem;

namespace {

// A typed entry path as it goes into the URL; a red error when it cannot.
std::string typed_entry(Deps& deps, std::string_view path) {
  // typed_entry_in_url fills this with the reason when it refuses the path. fail must not return,
  // since the line after it reads the result.
  std::string why;
  const auto in_url = typed_entry_in_url(path, &why);
  if (!in_url) fail(deps.io, "entry path '" + safe_text(path) + "' cannot stand in a URL: it holds " + why);
  return *in_url;
}

// The write rule: update the entry; when it does not exist yet, create it.
// True when it was updated. A missing entry is the ordinary way to a new one
// and says nothing; any other failure of the update (an archived memory, an
// unreachable platform) is reported once and ends the command, since the
// create would only fail the same way.
bool write_entry(Deps& deps, const Context& ctx, const MemoryOptions& o, std::string_view url_path,
                 const std::string& path, const std::string& content) {
  // The update carries only the content because the URL already names the entry. The create goes
  // to the collection instead, so its body holds the path, in plain form rather than the URL form.
  // Both bodies are passed by pointer and must outlive their calls.
  const JsonValue update{{"content", content}};
  try {
    api_call(deps, "PUT", memory_entry_path(o.memory_name, url_path, o.ns),
             {.json_body = &update, .ctx = ctx, .quiet_status = 404});
    return true;
  } catch (const ApiStatus&) {
    // Not there yet.
  }
  const JsonValue create{{"path", path}, {"content", content}};
  api_call(deps, "POST", memory_entries_path(o.memory_name, o.ns), {.json_body = &create, .ctx = ctx});
  return false;
}

std::string read_local(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A stream need not set errno when it fails to open, so a zero there is reported as a missing
  // file.
  if (!in) throw local_error("read", file, errno ? errno : ENOENT);
  std::ostringstream ss;
  // An empty file inserts no characters, which marks ss as failed but not in. That state is not
  // tested, so the result is an empty text rather than an error.
  ss << in.rdbuf();
  if (in.bad()) throw local_error("read", file, errno);
  return ss.str();
}

// put's content: --from-file, else --content, else all of standard input.
std::string put_content(const MemoryOptions& o, Deps& deps) {
  // An empty --from-file counts as not given, but an empty --content is a value and writes an
  // empty entry without touching standard input.
  if (o.from_file && !o.from_file->empty()) {
    std::error_code ec;
    // On Linux a directory can be opened for reading like a file, so it is refused by name first.
    // With ec a missing path does not throw here; read_local reports it.
    if (fs::is_directory(*o.from_file, ec)) throw local_error("read", *o.from_file, EISDIR);
    std::string text = read_local(*o.from_file);
    if (!utf8_text(text)) fail(deps.io, "'" + safe_text(*o.from_file) + "' is not UTF-8 text");
    return text;
  }
  if (o.content) {
    if (!utf8_valid(*o.content)) fail(deps.io, "--content is not UTF-8 text");
    return *o.content;
  }
  std::string input;
  try {
    input = deps.io.read_all();
  } catch (const std::runtime_error& e) {
    fail(deps.io, e.what());
  }
  if (!utf8_valid(input)) fail(deps.io, "standard input is not UTF-8 text");
  return input;
}

void import_dir(const MemoryOptions& o, Deps& deps, const Context& ctx) {
  std::error_code ec;
  if (!fs::is_directory(o.from_dir, ec)) fail(deps.io, "'" + safe_text(o.from_dir) + "' is not a directory.");
  std::size_t count = 0;
  const std::vector<std::string> entries = _skill_dir_entries(o.from_dir);
  // A first pass adds up the sizes for the progress line alone; the second pass reads and sends.
  std::uint64_t total = 0, done = 0;
  for (const std::string& rel : entries) {
    const fs::path file = fs::path(o.from_dir) / rel;
    if (fs::is_regular_file(file, ec)) total += fs::file_size(file, ec);
  }
  ProgressLine progress(deps.io, [&](const ProgressState& p) {
    return render_transfer_progress("Importing " + safe_text(o.from_dir), p);
  });
  for (const std::string& rel : entries) {
    const fs::path file = fs::path(o.from_dir) / rel;
    if (!fs::is_regular_file(file, ec)) continue;
    std::string text = read_local(file);
    // Counted before the text check, so a skipped binary file counts towards done just as it did
    // towards total.
    done += text.size();
    // Entry paths are absolute within the memory: notes/a.md in the folder becomes /notes/a.md.
    const std::string entry = "/" + rel;
    if (!utf8_text(text)) {
      deps.io.out(render_skip_binary(entry));
      continue;
    }
    // A failure other than a missing entry leaves the loop here; the entries already written stay
    // in the memory.
    write_entry(deps, ctx, o, named_entry_in_url(entry), entry, text);
    // A file may have grown since its size was taken, so the total is raised to done where needed
    // and the line never passes its own end.
    progress.update(done, std::max(total, done));
    ++count;
  }
  progress.finish();
  deps.io.out(render_done("Imported " + std::to_string(count) + " entries from " + safe_text(o.from_dir)));
}

void export_dir(const MemoryOptions& o, Deps& deps, const Context& ctx, const ExtractLimits& limits) {
  std::error_code ec;
  fs::create_directories(o.to_dir, ec);
  // An error from create_directories short-circuits the test and keeps its own code. ENOTDIR is
  // used when there is no error but the path is still not a folder.
  if (ec || !fs::is_directory(o.to_dir, ec)) throw local_error("create folder", o.to_dir, ec ? ec.value() : ENOTDIR);
  const JsonDoc listing = api_call(deps, "GET", memory_entries_path(o.memory_name, o.ns), {.ctx = ctx});
  // Shared with warn and, through it, with the skip callback, which ignores the name it is given.
  // It must therefore be set before anything in the loop can warn.
  std::string path;  // the entry at hand
  std::size_t skipped = 0;
  const auto warn = [&](std::string_view why) {
    ++skipped;
    warning_line(deps.io, "skipping entry '" + safe_text(path) + "': " + std::string(why));
  };
  const SkipFn skip = [&](std::string_view, Skip why, const std::string& reason) {
    // A refusal's reason reads as the rest of a sentence and gets "it " in front; other reasons
    // stand as they are.
    warn(why == Skip::Refused ? "it " + safe_text(reason) : safe_text(reason));
  };
  std::uint64_t received = 0;
  ProgressLine progress(deps.io, [&](const ProgressState& p) {
    return render_transfer_progress("Exporting " + safe_text(o.memory_name), p);
  });
  try {
    // Declared outside the inner try so that its handler can still finish the extraction when a
    // platform call ends the command.
    SafeExtraction out(o.to_dir, ExtractRules{.replace = true, .limits = limits}, skip);
    try {
      for (const Json e : memory_entries(listing.root())) {
        // Comes before every check, so entries skipped below are counted too.
        out.count_member();
        path = str(e, "path");
        const std::size_t start = path.find_first_not_of('/');
        const std::string stripped = start == std::string::npos ? "" : path.substr(start);
        // Leading slashes are dropped first: "//a/b" becomes "a/b", and "/" leaves nothing. Past
        // this test path is not empty, which path.front() below needs.
        if (stripped.empty() || name_components(stripped).empty()) {
          warn("it names no file");
          continue;
        }
        if (has_dot_dot(stripped)) {
          warn("it would be written outside " + safe_text(o.to_dir));
          continue;
        }
        // Entry paths are absolute; one the platform lists without its "/"
        // still names the entry below the memory, not a longer segment.
        const std::string absolute = path.front() == '/' ? path : "/" + path;
        const JsonDoc entry =
            api_call(deps, "GET", memory_entry_path(o.memory_name, named_entry_in_url(absolute), o.ns), {.ctx = ctx});
        const std::string content = str(entry.root(), "content");
        received += content.size();
        progress.update(received);
        try {
          out.file_bytes(stripped, content);
        } catch (const ExtractCapError&) {
          // A reached limit ends the whole export, whereas the handler below skips just one entry.
          // It has to be named first or it would be taken for such a skip.
          throw;
        } catch (const ExtractError& err) {
          warn(safe_text(err.what()));
        }
      }
    } catch (const ExitRequest&) {
      out.finish();  // what was exported before the platform failed stays
      throw;
    }
    const std::size_t count = out.finish();
    progress.finish();
    deps.io.out(render_done("Exported " + std::to_string(count) + " entries to " + safe_text(o.to_dir)));
  } catch (const ExtractCapError& e) {
    fail(deps.io, safe_text(cap_reached(e, "the export of memory '" + o.memory_name + "'")));
  } catch (const ExtractError& e) {
    fail(deps.io, safe_text(e.what()));
  }
  // Comes after the summary line: the other entries are on disk, but an incomplete export still
  // ends as a failure.
  if (skipped) {
    fail(deps.io, std::to_string(skipped) + (skipped == 1 ? " entry was" : " entries were") + " not exported.");
  }
}

}  // namespace

void cmd_memory(const MemoryOptions& o, Deps& deps) {
  const std::string action = o.memory_action.value_or("");
  if (action.empty()) {
    deps.io.errln("Unknown memory action: (none)");
    throw ExitRequest{1};
  }
  const std::string& m = o.memory_name;

  if (action == "ls") {
    const JsonDoc answer = api_call(deps, "GET", memory_entries_path(m, o.ns, o.prefix, o.depth));
    deps.io.out(render_memory_entries(answer.root(), m));
  } else if (action == "cat") {
    const std::string url = memory_entry_path(m, typed_entry(deps, o.path), o.ns);
    const JsonDoc answer = api_call(deps, "GET", url);
    deps.io.out(content_block(str(answer.root(), "content")));
  } else if (action == "put") {
    const std::string url_path = typed_entry(deps, o.path);
    memory_entry_path(m, url_path, o.ns);  // refuses a bad path before anything is read or sent
    // One context is fetched for both calls write_entry may make, so the update and the create go
    // to the same place.
    const Context ctx = _get_context(deps, true);
    const std::string content = put_content(o, deps);
    const bool updated = write_entry(deps, ctx, o, url_path, o.path, content);
    deps.io.out(render_done((updated ? "Updated " : "Created ") + safe_text(o.path)));
  } else if (action == "rm") {
    api_call(deps, "DELETE", memory_entry_path(m, typed_entry(deps, o.path), o.ns));
    deps.io.out(render_done("Deleted " + safe_text(o.path)));
  } else if (action == "mv") {
    // A rename is an update of the old path's entry whose body holds the new path instead of
    // content. Only the source goes into the URL, so only it passes through typed_entry.
    const JsonValue body{{"path", o.dst}};
    api_call(deps, "PUT", memory_entry_path(m, typed_entry(deps, o.src), o.ns), {.json_body = &body});
    deps.io.out(render_done("Renamed " + safe_text(o.src) + " → " + safe_text(o.dst)));
  } else if (action == "import") {
    // The result is dropped, as in put: the call stands here so that a refusal comes before the
    // context is fetched or the folder is read.
    memory_entries_path(m, o.ns);
    import_dir(o, deps, _get_context(deps, true));
  } else if (action == "export") {
    memory_entries_path(m, o.ns);
    // Worked out before export_dir runs, so a failure here leaves no new folder behind.
    const ExtractLimits limits = extract_limits(deps, o.limits);
    export_dir(o, deps, _get_context(deps, true), limits);
  } else if (action == "versions") {
    const JsonDoc answer = api_call(deps, "GET", memory_versions_path(m, o.ns, o.path, o.limit));
    deps.io.out(render_memory_versions(answer.root(), m));
  } else if (action == "show-version") {
    const JsonDoc answer = api_call(deps, "GET", memory_version_path(m, o.version_id, "", o.ns));
    if (!o.output) {
      deps.io.out(render_memory_version(answer.root()));
    } else if (*o.output == "name") {
      deps.io.out(render_memory_version_name(answer.root(), m));
    } else {
      deps.io.out(render_record(answer.root(), *o.output, "memory"));
    }
  } else if (action == "restore" || action == "redact") {
    // The action word doubles as the last part of the URL, so renaming an action would also change
    // the request.
    api_call(deps, "POST", memory_version_path(m, o.version_id, "/" + action, o.ns));
    deps.io.out(render_done((action == "restore" ? "Restored " : "Redacted ") + safe_text(o.version_id)));
  } else if (action == "archive") {
    api_call(deps, "POST", memory_archive_path(m, o.ns));
    deps.io.out(render_done("Memory " + safe_text(m) + " archived (read-only)"));
  }
}

// ── `kiv create memory` ─────────────────────────────────────────────────

JsonValue memory_body(const MemoryCreateOptions& o) {
  // Optional settings are left out of the body when not given. A size of 1Gi becomes {"storage":
  // {"size": "1Gi"}}, and 30 days become {"retention": {"versionDays": 30}}; zero days means the
  // setting is not sent.
  JsonValue body = JsonValue::object();
  body["name"] = o.name.value_or("");
  if (!o.description.empty()) body["description"] = o.description;
  if (given(o.size)) body["storage"] = JsonValue{{"size", *o.size}};
  if (o.retention_days != 0) body["retention"] = JsonValue{{"versionDays", o.retention_days}};
  return body;
}

void _create_memory(const MemoryCreateOptions& o, Deps& deps) {
  // Checked before the body is built or sent; the success line below reads o.name and relies on it
  // being there.
  if (!given(o.name)) fail_plain(deps.io, "Usage: kiv create memory <name> [--description \"...\"] [--size 1Gi]");
  const JsonValue body = memory_body(o);
  api_call(deps, "POST", ApiPath("/memories").ns(o.ns), {.json_body = &body});
  deps.io.outln(tick() + " Memory " + styled(BOLD, safe_text(*o.name)) + " created.");
}

}  // namespace kiv
