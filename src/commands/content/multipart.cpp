/*
 * Builds the text that surrounds a file's bytes in an upload form. A caller takes one boundary
 * from new_boundary and passes it to upload_body, then sends the head, the file's bytes and the
 * tail in that order, with content_type as the request's header. The same boundary has to run
 * through all of them, or the receiver cannot find where the parts end.
 */
#include "commands/content/multipart.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kiv {

namespace {

constexpr std::string_view CRLF = "\r\n";

// Fills the whole buffer or throws. The count of bytes already obtained carries over from
// getrandom to the device, so the second source supplies only what is still lacking.
void random_bytes(unsigned char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::getrandom(buf + got, n - got, 0);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // a kernel without getrandom: the device below
    }
  }
  if (got == n) return;
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::string("no random source: ") + std::strerror(errno));
  while (got < n) {
    const ssize_t r = ::read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    // End of file counts as failure too; otherwise a read that keeps returning 0 would loop
    // forever.
    if (r <= 0) {
      ::close(fd);
      throw std::runtime_error("no random source: /dev/urandom gave nothing");
    }
    got += static_cast<std::size_t>(r);
  }
  ::close(fd);
}

std::string header_safe(std::string_view name) {
  std::string o;
  o.reserve(name.size());
  for (char c : name) {
    if (c == '"') {
      o += "%22";
    } else if (c == '\r') {
      o += "%0D";
    } else if (c == '\n') {
      o += "%0A";
    } else {
      o.push_back(c);
    }
  }
  return o;
}

// Ends with the empty line that closes the part's headers, so the value or the file's bytes can
// follow directly. Only the file name is escaped; the field name and type are written as given,
// and upload_body passes literals for the field.
std::string part_head(std::string_view boundary, std::string_view field, std::optional<std::string_view> file_name,
                      std::optional<std::string_view> content_type) {
  std::string o;
  o.append("--").append(boundary).append(CRLF);
  o.append("Content-Disposition: form-data; name=\"").append(field).append("\"");
  if (file_name) o.append("; filename=\"").append(header_safe(*file_name)).append("\"");
  o.append(CRLF);
  if (content_type) o.append("Content-Type: ").append(*content_type).append(CRLF);
  o.append(CRLF);
  return o;
}

}  // namespace

std::string new_boundary() {
  unsigned char bytes[8];
  random_bytes(bytes, sizeof bytes);
  static constexpr char hex[] = "0123456789abcdef";
  std::string b = "kivcli";
  for (unsigned char c : bytes) {
    // High half first, so byte 0xA7 becomes "a7". Eight bytes give 16 digits, 22 characters with
    // the prefix, well under the 70 that multipart allows.
    b.push_back(hex[c >> 4]);
    b.push_back(hex[c & 15]);
  }
  return b;
}

std::string _part(std::string_view boundary, std::string_view field, std::string_view value,
                  std::optional<std::string_view> file_name, std::optional<std::string_view> content_type) {
  std::string o = part_head(boundary, field, file_name, content_type);
  o.append(value).append(CRLF);
  return o;
}

MultipartBody upload_body(std::string_view boundary, std::string_view file_name, std::string_view media_type,
                          std::string_view resource_name, std::string_view description) {
  MultipartBody b;
  b.head = part_head(boundary, "file", file_name, media_type);
  // _part ends its own value with CRLF, but the file's bytes are sent separately, so the tail must
  // begin with theirs; without it the next delimiter would run on from the file's last byte.
  b.tail.append(CRLF);
  b.tail += _part(boundary, "name", resource_name);
  if (!description.empty()) b.tail += _part(boundary, "description", description);
  // The two dashes after the boundary mark this as the final delimiter, so it must stay last.
  b.tail.append("--").append(boundary).append("--").append(CRLF);
  b.content_type = "multipart/form-data; boundary=" + std::string(boundary);
  return b;
}

}  // namespace kiv
