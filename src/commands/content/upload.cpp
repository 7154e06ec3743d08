// `kiv upload`: one local file into the platform's file store, as a
// multipart form streamed from the disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "client/api.hpp"
#include "client/config.hpp"
#include "client/request.hpp"
#include "commands/common/local_files.hpp"
#include "commands/content/mime.hpp"
#include "commands/content/multipart.hpp"
#include "commands/content/register.hpp"
#include "commands/content/transfer.hpp"
#include "util/diagnostic.hpp"
#include "util/progress.hpp"
#include "util/style.hpp"
#include "util/text.hpp"

namespace kiv {

namespace {

// The file being sent: a regular file is read piece by piece as the request
// goes out; anything else (a pipe, a device) cannot tell its size up front
// and is read whole first.
class UploadFile {
 public:
  explicit UploadFile(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw local_error("read", path, errno);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) fail_with(errno);
    if (S_ISDIR(st.st_mode)) fail_with(EISDIR);
    if (S_ISREG(st.st_mode)) {
      size_ = static_cast<std::uint64_t>(st.st_size);
    } else {
      streamed_ = false;
      char buf[65536];
      for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail_with(errno);
        if (n == 0) break;
        whole_.append(buf, static_cast<std::size_t>(n));
      }
      size_ = whole_.size();
    }
  }
  ~UploadFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  UploadFile(const UploadFile&) = delete;
  UploadFile& operator=(const UploadFile&) = delete;

  std::uint64_t size() const { return size_; }

  // Up to `max` of the file's next bytes. A file that shrinks while it is
  // sent cannot fill the length already announced: that ends the upload.
  std::size_t read(char* buf, std::size_t max) {
    const std::uint64_t left = size_ - sent_;
    if (left == 0) return 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, max));
    if (!streamed_) {
      std::memcpy(buf, whole_.data() + sent_, want);
      sent_ += want;
      return want;
    }
    for (;;) {
      const ssize_t n = ::read(fd_, buf, want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failure_ = std::strerror(errno);
        throw LocalFileError(failure_);
      }
      if (n == 0) {
        failure_ = "the file shrank while it was sent";
        throw LocalFileError(failure_);
      }
      sent_ += static_cast<std::uint64_t>(n);
      return static_cast<std::size_t>(n);
    }
  }

  // Why reading failed during the transfer; empty when it did not.
  const std::string& failure() const { return failure_; }

 private:
  [[noreturn]] void fail_with(int error) { throw local_error("read", path_, error); }

  std::string path_;
  int fd_ = -1;
  bool streamed_ = true;
  std::string whole_;
  std::uint64_t size_ = 0, sent_ = 0;
  std::string failure_;
};

// The body as a source: head, the file's bytes, tail.
BodySource body_source(const MultipartBody& body, UploadFile& file) {
  struct State {
    std::size_t head = 0, tail = 0;
  };
  auto state = std::make_shared<State>();
  BodySource src;
  src.size = body.head.size() + file.size() + body.tail.size();
  src.read = [&body, &file, state](char* buf, std::size_t max) -> std::size_t {
    if (state->head < body.head.size()) {
      const std::size_t n = std::min(max, body.head.size() - state->head);
      std::memcpy(buf, body.head.data() + state->head, n);
      state->head += n;
      return n;
    }
    if (const std::size_t n = file.read(buf, max); n > 0) return n;
    const std::size_t n = std::min(max, body.tail.size() - state->tail);
    std::memcpy(buf, body.tail.data() + state->tail, n);
    state->tail += n;
    return n;
  };
  return src;
}

}  // namespace

void cmd_upload(const UploadOptions& o, Deps& deps) {
  std::error_code ec;
  if (!std::filesystem::exists(o.file, ec)) fail_with(deps.io, "File not found: " + safe_text(o.file));
  const Context ctx = _get_context(deps, true);

  const std::string file_name = base_name(o.file);
  const std::string name = (o.name && !o.name->empty()) ? *o.name : derive_resource_name(file_name);
  const std::string path = upload_path(o.ns);

  UploadFile file(o.file);
  const MultipartBody body =
      upload_body(new_boundary(), file_name, guess_media_type(file_name), name, o.description.value_or(""));

  HttpRequest req = authed_request(ctx, "POST", path, 300);
  req.headers.push_back("Content-Type: " + body.content_type);
  req.body_source = body_source(body, file);

  ProgressLine progress(deps.io, [&](const ProgressState& p) {
    return render_transfer_progress("Uploading " + safe_text(file_name), p);
  });
  req.on_progress = [&](const TransferProgress& p) { progress.update(p.sent, p.send_total); };

  const auto answer = open_checked(deps, req, [&](const OpenFailure& f) {
    if (f.error && !file.failure().empty()) {
      throw LocalFileError("cannot read '" + safe_text(o.file) + "': " + file.failure());
    }
    if (f.error) fail_with(deps.io, "Cannot reach Kiv server: " + safe_text(f.error->what()));
    fail_with(deps.io, "Upload failed: " + f.detail);
  });
  std::string text;
  try {
    text = answer->read_all(API_MAX_ANSWER);
  } catch (const HttpError& e) {
    fail_with(deps.io, "Upload failed: " + safe_text(e.what()));
  }
  progress.finish();
  answer->close();

  // A success whose answer is not the expected object still stored the file:
  // report it with what is known.
  JsonDoc doc;
  doc.parse(std::move(text));
  const Json result = doc.root();
  const std::string stored = has(result, "name") ? str(result, "name") : name;
  std::string version = "?";
  if (has(result, "version")) version = integer_text(result["version"]).value_or(text_of(result["version"]));
  deps.io.out(render_uploaded(file_name, stored, version, static_cast<std::int64_t>(file.size())));
}

}  // namespace kiv
