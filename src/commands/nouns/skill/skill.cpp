// `kiv skill`: list, describe, create and update from a folder, download
// (as the archive or unpacked) and delete; and `kiv create skill`.
#include "commands/nouns/skill/skill.hpp"

#include <cerrno>
#include <filesystem>

#include "client/api.hpp"
#include "client/url.hpp"
#include "commands/common/local_files.hpp"
#include "commands/common/output.hpp"
#include "commands/common/safe_extract.hpp"
#include "commands/common/write_support.hpp"
#include "commands/nouns/skill/skill_files.hpp"
#include "commands/nouns/skill/skill_lines.hpp"
#include "commands/nouns/skill/skill_views.hpp"
#include "util/diagnostic.hpp"
#include "util/json_value.hpp"
#include "util/progress.hpp"
#include "util/text.hpp"

namespace kiv {

namespace fs = std::filesystem;

namespace {

// Create and update differ in the verb and the path alone: create POSTs to the collection, with
// the name only in the body, while update PUTs to the path of the named skill.
void write_skill(const SkillOptions& o, Deps& deps, bool update) {
  // The path is checked before the folder is read: a bad name is a usage error.
  const std::string path = update ? ApiPath("/skills").name(o.name).ns(o.ns).str() : ApiPath("/skills").ns(o.ns).str();
  const std::vector<SkillFile> files = _collect_skill_files(deps, o.from_dir);
  const JsonValue body = skill_body(o.name, files, o.description);
  ProgressLine progress(deps.io, [&](const ProgressState& p) {
    return render_transfer_progress("Uploading skill " + safe_text(o.name), p);
  });
  // The body is passed by address and has to stay alive until the call returns. The progress
  // callback follows the bytes sent, as the upload is the long part here.
  const JsonDoc answer =
      api_call(deps, update ? "PUT" : "POST", path,
               {.json_body = &body,
                .progress = [&](const TransferProgress& p) { progress.update(p.sent, p.send_total); }});
  progress.finish();
  // The server's own count is preferred; the number of files sent stands in when the answer has
  // none.
  const std::int64_t count = int_or(answer.root(), "fileCount", static_cast<std::int64_t>(files.size()));
  deps.io.out(render_skill_written(o.name, update ? "updated" : "created", count));
}

// Reads the whole archive into memory first, then either saves it as it is or unpacks it. Nothing
// is written to disk until the body has arrived completely, so a broken download leaves no partial
// files behind.
void download_skill(const SkillOptions& o, Deps& deps) {
  const ExtractLimits limits = extract_limits(deps, o.limits);
  const std::string path = ApiPath("/skills").name(o.name).lit("/download").ns(o.ns);
  std::string zip;
  {
    ProgressLine progress(deps.io, [&](const ProgressState& p) {
      return render_transfer_progress("Downloading skill " + safe_text(o.name), p);
    });
    auto answer = api_stream(deps, "GET", path, {.progress = [&](const TransferProgress& p) {
                                                  progress.update(p.received, p.receive_total);
                                                }});
    try {
      // API_MAX_ANSWER bounds how much is held in memory.
      zip = answer->read_all(API_MAX_ANSWER);
    } catch (const HttpError& e) {
      fail(deps.io, "the download of skill '" + safe_text(o.name) + "' broke off: " + safe_text(e.what()));
    }
    progress.finish();
    answer->close();
  }
  // An empty --zip counts as not given and falls through to unpacking.
  if (o.zip && !o.zip->empty()) {
    const fs::path file(*o.zip);
    // A bare file name such as pdf-tools.zip has no parent, and create_directories must not be
    // handed an empty path.
    if (file.has_parent_path()) {
      std::error_code ec;
      fs::create_directories(file.parent_path(), ec);
      if (ec) throw local_error("create folder", file.parent_path(), ec.value());
    }
    write_file_atomically(file, zip);
    deps.io.out(render_skill_saved(o.name, *o.zip));
    return;
  }
  // Without --to-dir the archive lands in the current folder, among the
  // user's own files: none of them is replaced unless asked.
  const bool typed = o.to_dir.has_value();
  const std::string dir = !typed || o.to_dir->empty() ? "." : *o.to_dir;
  // Typing --to-dir is itself consent to replace files in that folder.
  const ExtractRules rules{.replace = typed || o.clobber, .limits = limits};
  std::error_code ec;
  fs::create_directories(dir, ec);
  // The `||` stops at the first error, so is_directory cannot overwrite the code that
  // create_directories left in `ec`. ENOTDIR covers the case where the path exists as something
  // else and no error code was set.
  if (ec || !fs::is_directory(dir, ec)) throw local_error("create folder", dir, ec ? ec.value() : ENOTDIR);
  std::vector<std::string> kept;
  // Refused members are only reported. The others are also collected in `kept`, which decides
  // below whether the command ends in failure.
  const SkipFn skip = [&](std::string_view member, Skip why, const std::string& reason) {
    if (why == Skip::Refused) {
      deps.io.errln("Skipping suspicious path: " + safe_text(member));
    } else {
      deps.io.errln("Not replacing " + safe_text(member) + ": " + safe_text(reason));
      kept.emplace_back(member);
    }
  };
  try {
    extract_archive(zip, ArchiveKind::Zip, dir, rules, skip);
  } catch (const ExtractCapError& e) {
    // The first character of the cap message is dropped so that the rest runs on from the skill's
    // name in one sentence.
    fail(deps.io, "the download of skill '" + safe_text(o.name) + "' " + safe_text(cap_reached(e, "")).substr(1));
  } catch (const ExtractError& e) {
    const std::string what = e.what();
    if (what.rfind("cannot read the archive: ", 0) == 0) {
      // 25 is the length of the prefix tested above, so "cannot read the archive: bad header"
      // leaves "bad header". Change the prefix and this number together.
      fail(deps.io, "the download of skill '" + safe_text(o.name) +
                        "' is not a readable zip archive: " + safe_text(what.substr(25)));
    }
    fail(deps.io, safe_text(what));
  }
  // The summary is printed before the checks on `kept`, so the user sees it even when the command
  // then fails.
  deps.io.out(render_skill_extracted(o.name, typed ? *o.to_dir : "./", count_regular_files(dir)));
  // With replacing allowed, an existing file is no reason to keep a member back, so what is in
  // `kept` failed to be written. Without it, the message further down points to --clobber instead.
  if (!kept.empty() && rules.replace) {
    fail(deps.io, std::to_string(kept.size()) + " member" + (kept.size() == 1 ? "" : "s") + " could not be written.");
  }
  if (!kept.empty()) {
    fail(deps.io, std::to_string(kept.size()) + " file" + (kept.size() == 1 ? " was" : "s were") +
                      " already there and kept; --clobber replaces them");
  }
}

}  // namespace

void cmd_skill(const SkillOptions& o, Deps& deps) {
  const std::string action = o.skill_action.value_or("");
  if (action.empty()) return;  // the group alone prints nothing
  if (action == "list") {
    const JsonDoc answer = api_call(deps, "GET", ApiPath("/skills").ns(o.ns));
    deps.io.out(render_skill_list(answer.root(), "skills"));
  } else if (action == "describe") {
    const JsonDoc answer = api_call(deps, "GET", ApiPath("/skills").name(o.name).ns(o.ns));
    // With -o the record itself is printed in the chosen format, and the detail view is bypassed.
    deps.io.out(o.output ? render_record(answer.root(), *o.output, "skill") : render_skill_detail(answer.root()));
  } else if (action == "create" || action == "update") {
    write_skill(o, deps, action == "update");
  } else if (action == "download") {
    download_skill(o, deps);
  } else if (action == "delete") {
    api_call(deps, "DELETE", ApiPath("/skills").name(o.name).ns(o.ns));
    deps.io.out(render_skill_deleted(o.name));
  }
}

// ── `kiv create skill` ──────────────────────────────────────────────────

void _create_skill(const SkillCreateOptions& o, Deps& deps) {
  // Both values are optional in SkillCreateOptions, so they are checked here by hand, before the
  // folder is read or a request is sent.
  if (!given(o.name)) fail_plain(deps.io, "Usage: kiv create skill <name> --from-dir <dir>");
  if (!given(o.from_dir)) fail(deps.io, "--from-dir is required");
  const std::vector<SkillFile> files = _collect_skill_files(deps, *o.from_dir);
  // The description is a plain string here; skill_body leaves it out when it is empty.
  const JsonValue body = skill_body(*o.name, files, o.description);
  const JsonDoc answer = api_call(deps, "POST", ApiPath("/skills").ns(o.ns), {.json_body = &body});
  const std::string count = integer_text(answer.root()["fileCount"]).value_or(std::to_string(files.size()));
  deps.io.outln("Skill \"" + safe_text(*o.name) + "\" created (" + count + " files)");
}

}  // namespace kiv
