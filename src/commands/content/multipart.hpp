#pragma once
// The multipart/form-data body of an upload, built around the file's bytes
// so that they can be streamed from disk between a head and a tail that are
// built whole.
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

// "kivcli" and 16 lower-case hex digits from 8 bytes of the operating
// system's cryptographic random source; new for every upload.
std::string new_boundary();

// One part: its delimiter line, the disposition (with `; filename="..."`
// when a file name is given), the type line when a content type is given, an
// empty line, the value and CRLF. A file name has `"`, CR and LF escaped as
// %22, %0D and %0A, so it cannot end the header or start another.
std::string _part(std::string_view boundary, std::string_view field, std::string_view value,
                  std::optional<std::string_view> file_name = std::nullopt,
                  std::optional<std::string_view> content_type = std::nullopt);

struct MultipartBody {
  std::string head;  // the file part up to its content
  std::string tail;  // CRLF ending the file's bytes, the name and description parts, the closing line
  std::string content_type;  // "multipart/form-data; boundary=..."
};

// The upload form: the file part ("file", with its name and media type), the
// resource name, and the description only when it is not empty.
MultipartBody upload_body(std::string_view boundary, std::string_view file_name, std::string_view media_type,
                          std::string_view resource_name, std::string_view description);

}  // namespace kiv
