// `kiv download`: one file of the platform's file store onto the local disk,
// written as it arrives into a temporary file that replaces the target only
// once the whole body is in.
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "client/api.hpp"
#include "client/config.hpp"
#include "client/request.hpp"
#include "commands/common/local_files.hpp"
#include "commands/content/register.hpp"
#include "commands/content/transfer.hpp"
#include "util/diagnostic.hpp"
#include "util/interrupt.hpp"
#include "util/progress.hpp"
#include "util/style.hpp"
#include "util/text.hpp"

namespace kiv {

namespace {

// Where the bytes go: the typed output, a folder given as the output (the
// file keeps its own name inside it), or the name the answer offers in the
// current folder, else the resource's name. `own` is set when the file's
// name is not the user's own choice.
std::string output_path(const DownloadOptions& o, const HttpStream& answer, std::optional<std::string>& own) {
  own = disposition_file_name(answer.header("Content-Disposition").value_or("")).value_or(o.name);
  if (!o.output || o.output->empty()) return *own;
  std::error_code ec;
  if (std::filesystem::is_directory(*o.output, ec)) return (std::filesystem::path(*o.output) / *own).string();
  own.reset();
  return *o.output;
}

// A name the platform chose picks no dotfile, carries no control character
// and replaces nothing unless --clobber says so.
void check_offered(Deps& deps, const DownloadOptions& o, const std::string& own, const std::string& target) {
  const std::string how = "give an output path (kiv download " + safe_text(o.name) + " <output>)";
  if (const auto why = unsafe_offered_name(own)) {
    fail(deps.io, "the platform names the file '" + safe_text(own) + "', which " + *why + ": " + how + ".");
  }
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) fail(deps.io, "'" + safe_text(target) + "' is a folder: " + how + ".");
  if (!o.clobber) {
    fail(deps.io, "'" + safe_text(target) + "' already exists: " + how + ", or --clobber to replace it.");
  }
}

}  // namespace

void cmd_download(const DownloadOptions& o, Deps& deps) {
  const std::string path = download_path(o.name, o.ns, o.version);
  const Context ctx = _get_context(deps, true);
  HttpRequest req = authed_request(ctx, "GET", path, 300);
  ProgressLine progress(deps.io, [&](const ProgressState& p) {
    return render_transfer_progress("Downloading " + safe_text(o.name), p);
  });
  req.on_progress = [&](const TransferProgress& p) { progress.update(p.received, p.receive_total); };

  // Ctrl-C must not leave the temporary file behind: inside this scope it
  // ends the transfer through the writer's clean-up instead of the process.
  InterruptScope scope;
  try {
    const auto answer = open_checked(deps, req, [&](const OpenFailure& f) {
      if (f.error) fail_with(deps.io, "Cannot reach Kiv server: " + safe_text(f.error->what()));
      fail_with(deps.io, "Download failed: " + f.detail);
    });

    std::optional<std::string> own;
    const std::string target = output_path(o, *answer, own);
    if (own) check_offered(deps, o, *own, target);
    // A name the platform chose is never written through a link.
    AtomicFile file(target, !own);
    std::string buf;
    try {
      while (answer->read_some(buf, 1 << 20) > 0) {
        file.write(buf);
        buf.clear();
      }
    } catch (const HttpError& e) {
      fail_with(deps.io, "Download failed: " + safe_text(e.what()));
    }
    progress.finish();
    answer->close();
    if (own && !o.clobber) {
      file.commit_new();
    } else {
      file.commit();
    }
    deps.io.out(render_downloaded(o.name, o.version, static_cast<std::int64_t>(file.written()), target));
  } catch (const Interrupted&) {
    throw ExitRequest{130};
  }
}

}  // namespace kiv
