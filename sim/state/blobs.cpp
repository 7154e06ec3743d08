/*
 * Stores byte strings or ranges of other files as separately named files in a folder, and reads
 * ranges back. Both ways of storing take a fresh file from new_blob(), push the bytes through
 * write_all() and feed the same bytes to a Digest, so the returned name, size and SHA-256 describe
 * what was written. System call failures surface as std::runtime_error, except in removal, which
 * is silent.
 */
#include "state/blobs.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace kivsim {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t PIECE = 1 << 20;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads errno, so call it straight after the failed system call, before anything else can change
// it.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A new, empty blob file (0600) and its name.
std::pair<std::string, int> new_blob(const fs::path& dir) {
  fs::create_directories(dir);
  std::string path = (dir / "blob-XXXXXXXX").string();
  // mkstemp() overwrites the last six X's in place, so the path must be a writable string. The
  // name keeps two literal X's: "blob-XX" plus six generated characters.
  const int fd = ::mkstemp(path.data());
  if (fd < 0) fail("cannot make a file in " + dir.string());
  return {fs::path(path).filename().string(), fd};
}

// write() may take fewer bytes than asked, so the loop advances by what was accepted until nothing
// is left. An interrupted call is simply repeated.
void write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      fail("cannot write a stored file");
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

class Digest {
 public:
  Digest() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void add(const char* p, std::size_t n) { EVP_DigestUpdate(ctx_.get(), p, n); }
  // Finalises the context, so call it once, after the last add(). Each byte gives two digits, high
  // half first: 0xAF becomes "af", and a SHA-256 has 64 characters.
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_.get(), md, &len);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
      out.push_back(digits[md[i] >> 4]);
      out.push_back(digits[md[i] & 15]);
    }
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};

}  // namespace

Blob put_blob(const fs::path& dir, std::string_view bytes) {
  auto [name, raw] = new_blob(dir);
  Fd out{raw};
  write_all(out.fd, bytes.data(), bytes.size());
  Digest d;
  d.add(bytes.data(), bytes.size());
  return {name, bytes.size(), d.hex()};
}

Blob copy_blob(const fs::path& dir, const fs::path& source, std::uint64_t offset, std::uint64_t length) {
  Fd in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) fail("cannot read " + source.string());
  auto [name, raw] = new_blob(dir);
  Fd out{raw};
  Digest d;
  std::vector<char> buf(PIECE);
  std::uint64_t left = length;
  auto at = static_cast<off_t>(offset);
  try {
    while (left > 0) {
      // pread() takes its position from `at`. A length of 2.5 MiB is read in steps of at most 1
      // MiB, and the last never goes beyond `length`.
      const ssize_t got = ::pread(in.fd, buf.data(), std::min<std::uint64_t>(left, buf.size()), at);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) fail("cannot read " + source.string());
      // End of file with bytes still owed: the source is shorter than offset + length.
      if (got == 0) throw std::runtime_error("the upload ended early");
      write_all(out.fd, buf.data(), static_cast<std::size_t>(got));
      d.add(buf.data(), static_cast<std::size_t>(got));
      left -= static_cast<std::uint64_t>(got);
      at += got;
    }
  } catch (...) {
    // The half-written file goes before the error travels on; `out` is still open here and closes
    // during unwinding.
    remove_blob(dir, name);
    throw;
  }
  return {name, length, d.hex()};
}

void remove_blob(const fs::path& dir, const std::string& name) {
  // With an empty name the path would denote the folder itself.
  if (name.empty() || name.find('/') != std::string::npos) return;
  std::error_code ec;
  fs::remove(dir / name, ec);
}

std::string read_range(const fs::path& file, std::uint64_t offset, std::size_t max) {
  Fd in{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) fail("cannot read " + file.string());
  std::string out(max, '\0');
  std::size_t have = 0;
  while (have < max) {
    const ssize_t got = ::pread(in.fd, out.data() + have, max - have, static_cast<off_t>(offset + have));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("cannot read " + file.string());
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  // Cuts off the unread zero bytes; an offset at or past the end gives an empty string.
  out.resize(have);
  return out;
}

}  // namespace kivsim
