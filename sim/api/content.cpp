// The content stores: versioned files (multipart upload, raw download),
// skills (JSON file sets, ZIP download) and memories (entries, versions,
// restore, redact, archive).
#include <array>
#include <cstdint>

#include "api/routes.hpp"
#include "state/blobs.hpp"
#include "state/errors.hpp"
#include "state/names.hpp"
#include "state/text.hpp"
#include "state/views.hpp"

namespace kivsim {

namespace {

// A missing key and a value of another type both come back as an empty text, so callers that need
// the field test for emptiness (create_entry) or pass it on to require_name.
std::string text(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// ---- multipart/form-data

struct Part {
  // The names are copied out of the headers; the body itself stays in the spooled file and is
  // reached only through offset and length, so a Part is of use only together with the request it
  // was read from.
  std::string name, filename, content_type;
  std::uint64_t offset = 0, length = 0;  // of its body in the spooled request body
};

// Finds key=value in a header line and returns the value without its quotes, or an empty text when
// the key is absent. The key must match in letter case. An unquoted value runs to the next ';', a
// quoted one to its closing quote, so a ';' inside quotes is kept.
std::string header_param(const std::string& header, const std::string& key) {
  const std::string needle = key + "=";
  std::size_t at = 0;
  while ((at = header.find(needle, at)) != std::string::npos) {
    // The key must start a parameter. In 'form-data; filename="a"; name="b"', a search for "name"
    // first hits inside "filename", where the byte before is 'e', and moves on to the real one.
    if (at == 0 || header[at - 1] == ' ' || header[at - 1] == ';') break;
    at += needle.size();
  }
  if (at == std::string::npos) return {};
  at += needle.size();
  if (at < header.size() && header[at] == '"') {
    const auto end = header.find('"', at + 1);
    return header.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
  }
  const auto end = header.find(';', at);
  return header.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The parts of a multipart body spooled to a file: where each part's body
// lies in it, its headers read. The file is scanned in pieces for the
// delimiter lines, never read whole.
std::vector<Part> multipart(const Request& req) {
  // Works in two passes: the first collects the offsets of all delimiter lines, the second reads
  // the headers after each one and takes the body as what lies between them and the next
  // delimiter. Bytes before the first delimiter and after the closing one are ignored.
  const std::string type = req.header("Content-Type").value_or("");
  if (lower(type).rfind("multipart/form-data", 0) != 0) bad_request("expected a multipart/form-data upload");
  const std::string boundary = header_param(type, "boundary");
  if (boundary.empty() || boundary.size() > 200) bad_request("the multipart upload has no usable boundary");
  if (req.body_file.empty()) bad_request("the upload has no body");
  const std::string delim = "--" + boundary;
  const std::filesystem::path& file = req.body_file;

  // Offsets of the delimiters that begin a line.
  constexpr std::size_t PIECE = 1 << 20;
  // Bounds the offsets kept in memory. The check below allows one more than this, because 64 parts
  // are marked off by 65 delimiters, the closing one included.
  constexpr std::size_t MAX_PARTS = 64;
  std::vector<std::uint64_t> at;
  std::uint64_t offset = 0;
  std::string carry;  // the last bytes of the piece before: "\r\n" and a delimiter may span two
  for (;;) {
    std::string piece = read_range(file, offset, PIECE);
    // An empty read means the end of the file, the only normal way out of this loop.
    if (piece.empty()) break;
    const std::string window = carry + piece;
    // File offset of the window's first byte: the carried bytes were already counted in offset, so
    // they are taken off again.
    const std::uint64_t window_at = offset - carry.size();
    for (std::size_t pos = window.find(delim); pos != std::string::npos; pos = window.find(delim, pos + 1)) {
      const std::uint64_t abs = window_at + pos;
      // Only a delimiter at the very start of the body or right after "\r\n" counts; the same
      // bytes in the middle of an uploaded file's line are content.
      const bool line_start = abs == 0 || (pos >= 2 && window.compare(pos - 2, 2, "\r\n") == 0);
      // The carried bytes are searched a second time, so a delimiter already recorded must not be
      // added twice.
      if (line_start && (at.empty() || at.back() != abs)) at.push_back(abs);
      if (at.size() > MAX_PARTS + 1) bad_request("the multipart body holds too many parts");
    }
    offset += piece.size();
    // "\r\n" and the delimiter take delim.size() + 2 bytes. If they are not all in this window, at
    // most delim.size() + 1 of them are, so keeping that many lets the next window see them whole.
    // Keeping fewer could lose the "\r\n" and with it the delimiter.
    const std::size_t keep = std::min(window.size(), delim.size() + 1);
    carry = window.substr(window.size() - keep);
  }
  if (at.empty()) bad_request("the multipart body holds no part");

  std::vector<Part> parts;
  for (std::size_t k = 0; k < at.size(); ++k) {
    // Example with boundary X: "--X" at 0 gives after = 3. A single 43-byte header line puts
    // head_end at 45, so the body starts at 3 + 45 + 4 = 52. With the next delimiter at 56 and two
    // bytes for its "\r\n", the length is 56 - 2 - 52 = 2.
    const std::uint64_t after = at[k] + delim.size();
    const std::string head = read_range(file, after, 16 * 1024);
    // "--" right after the delimiter marks the closing one, and this is the only successful
    // return. It has to be tested before the check for the last offset, or a complete body would
    // be taken for one cut short.
    if (head.compare(0, 2, "--") == 0) return parts;
    if (k + 1 == at.size()) break;
    if (head.compare(0, 2, "\r\n") != 0) bad_request("malformed multipart body");
    // The part's headers and the blank line after them must fit in the 16 KiB just read; otherwise
    // the part is refused as malformed. The search starts at 2 to skip the line end of the
    // delimiter itself.
    const auto head_end = head.find("\r\n\r\n", 2);
    if (head_end == std::string::npos) bad_request("malformed multipart part");
    Part p;
    // Splitting at '\n' leaves a '\r' at the end of the lines, which is dropped first. Header
    // names are compared in lower case, but the values are taken from the unchanged line so that
    // file names keep their letter case.
    for (const std::string& line : split(head.substr(2, head_end - 2), '\n')) {
      std::string l = line;
      if (!l.empty() && l.back() == '\r') l.pop_back();
      const std::string low = lower(l);
      if (low.rfind("content-disposition:", 0) == 0) {
        p.name = header_param(l, "name");
        p.filename = header_param(l, "filename");
      } else if (low.rfind("content-type:", 0) == 0) {
        // 13 is the length of "content-type:"; the spaces after it are stripped next.
        p.content_type = l.substr(13);
        while (!p.content_type.empty() && p.content_type.front() == ' ') p.content_type.erase(0, 1);
      }
    }
    p.offset = after + head_end + 4;
    // Even an empty body is followed by the "\r\n" of the next delimiter. Without this check the
    // unsigned subtraction below could wrap round to a huge length.
    if (at[k + 1] < p.offset + 2) bad_request("malformed multipart part");
    p.length = at[k + 1] - 2 - p.offset;  // the body ends before the "\r\n" of the next delimiter line
    parts.push_back(std::move(p));
  }
  bad_request("the multipart body is cut short");
}

// A small field's text (a name, a description).
std::string field_text(const Request& req, const Part& p) {
  // The length is checked before reading because the field, unlike the file part, is loaded whole
  // into memory.
  if (p.length > 4096) bad_request("the '" + p.name + "' field is too long");
  return read_range(req.body_file, p.offset, static_cast<std::size_t>(p.length));
}

// ---- ZIP (stored members, no compression)

std::uint32_t crc32(std::string_view data) {
  // Built on the first call and shared by later ones: entry i is the CRC step for the byte value
  // i, worked out bit by bit with the reflected CRC-32 polynomial, so the loop below needs one
  // lookup a byte.
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  // Starting from all ones and inverting at the end are part of the CRC-32 that ZIP uses;
  // unpackers compare the result with their own. Empty content gives 0.
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char ch : data) c = table[(c ^ ch) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// ZIP fields are little-endian: the low byte goes first whatever the byte order of the host. le32
// builds on this, so 0x04034b50 comes out as the bytes 50 4B 03 04, which begin with "PK".
void le16(std::string& o, std::uint32_t v) {
  o.push_back(static_cast<char>(v & 0xFF));
  o.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void le32(std::string& o, std::uint32_t v) {
  le16(o, v & 0xFFFF);
  le16(o, v >> 16);
}

// Builds the archive in memory in one pass. Each file adds a local header and its content to out,
// and a matching directory record to central; the directory then follows the last file, and the
// end record says where it lies. The two headers of a file must agree on name, size and CRC.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out, central;
  for (const auto& [path, content] : files) {
    // Taken before anything of this file is written, since the directory record must point at the
    // start of the local header.
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t crc = crc32(content);
    const auto size = static_cast<std::uint32_t>(content.size());
    le32(out, 0x04034b50);
    // The date 0x21 is 1 January 1980, the first a ZIP can hold. With a fixed time and date, the
    // same files in the same order give the same bytes.
    for (std::uint32_t v : {20u, 0x800u, 0u, 0u, 0x21u}) le16(out, v);  // version, UTF-8 names, stored, time, date
    le32(out, crc);
    // The compressed and the uncompressed size, equal because the members are stored as they are.
    le32(out, size);
    le32(out, size);
    le16(out, static_cast<std::uint32_t>(path.size()));
    le16(out, 0);
    out += path;
    out += content;
    le32(central, 0x02014b50);
    // The same fields as in the local header, with one more version in front: a directory record
    // names both the version that made it and the one needed to read it.
    for (std::uint32_t v : {20u, 20u, 0x800u, 0u, 0u, 0x21u}) le16(central, v);
    le32(central, crc);
    le32(central, size);
    le32(central, size);
    le16(central, static_cast<std::uint32_t>(path.size()));
    for (int i = 0; i < 4; ++i) le16(central, 0);  // extra, comment, disk, internal attributes
    // The Unix file mode sits in the upper 16 bits of this field, hence the shift.
    le32(central, 0100644u << 16);                  // external attributes: a regular file
    le32(central, offset);
    central += path;
  }
  // Must be read before the directory is appended, while out.size() is still the place where it
  // will begin.
  const auto central_at = static_cast<std::uint32_t>(out.size());
  out += central;
  le32(out, 0x06054b50);
  le16(out, 0);
  le16(out, 0);
  // The count is written twice: records on this disk and records in all, the same in an archive of
  // one piece.
  le16(out, static_cast<std::uint32_t>(files.size()));
  le16(out, static_cast<std::uint32_t>(files.size()));
  le32(out, static_cast<std::uint32_t>(central.size()));
  le32(out, central_at);
  le16(out, 0);
  return out;
}

// Checks and copies the whole list before returning, so callers can assign the result without
// ending up with half a set. A body without "files" gives an empty list.
std::vector<std::pair<std::string, std::string>> skill_files(const Json& body) {
  std::vector<std::pair<std::string, std::string>> out;
  const Json files = body.value("files", Json::array());
  if (!files.is_array()) bad_request("'files' must be a list of {path, content}");
  for (const Json& f : files) {
    if (!f.is_object() || !f.value("path", Json()).is_string() || !f.value("content", Json()).is_string())
      bad_request("'files' must be a list of {path, content}");
    const std::string path = f["path"].get<std::string>();
    // The slashes added at both ends let one search catch ".." as the first, a middle or the last
    // folder: "a/.." becomes "/a/../" and is refused, while "a..b" passes.
    if (path.empty() || path.front() == '/' || ("/" + path + "/").find("/../") != std::string::npos)
      bad_request("skill file path '" + path + "' must stay inside the skill");
    out.emplace_back(path, f["content"].get<std::string>());
  }
  return out;
}

// ---- memories

Memory& memory_of(Call& c, const std::string& name) {
  Memory* m = c.world.memories.find(c.scope(), name);
  if (!m) not_found("memory '" + name + "'");
  return *m;
}

// Entry paths are kept as written; a URL path matches with or without its
// leading "/".
std::map<std::string, MemoryEntry>::iterator entry_of(Memory& m, const std::string& url_path) {
  // The path as given wins; only when it is not there is a "/" put in front. So "notes/a" finds an
  // entry stored as "/notes/a".
  auto it = m.entries.find(url_path);
  if (it == m.entries.end()) it = m.entries.find("/" + url_path);
  return it;
}

// Called by the handlers that change entries, before they touch anything. Redacting a version or
// deleting the whole memory does not go through it, so both still work on an archived memory.
void writable(const Memory& m) {
  if (m.archived) conflict("memory '" + m.name + "' is archived (read-only)");
}

// Records the name of the token as the author of a version, not the token itself.
Json by_of(const Caller& caller) { return {{"kind", "token"}, {"name", caller.token_name}}; }

// Appends to the memory's history; handlers call it after the matching change to m.entries. No
// content (nullopt) stands for a deletion, and has_content keeps that apart from an entry whose
// text is empty, which restore_version relies on.
MemoryVersion& add_version(Memory& m, const Caller& caller, const std::string& op, const std::string& path,
                           const std::optional<std::string>& content) {
  MemoryVersion v;
  // Ids come from a counter, not from the number of versions held, so an id is not given out again
  // if the list should get shorter.
  v.id = "v" + std::to_string(m.next_version++);
  v.operation = op;
  v.path = path;
  v.has_content = content.has_value();
  v.content = content.value_or("");
  v.created_by = by_of(caller);
  v.created = Clock::now();
  m.versions.push_back(std::move(v));
  return m.versions.back();
}

MemoryVersion& version_of(Memory& m, const std::string& id) {
  for (MemoryVersion& v : m.versions)
    if (v.id == id) return v;
  not_found("version '" + id + "' of memory '" + m.name + "'");
}

// ---- file handlers

StoredFile& file_of(Call& c, const std::string& name) {
  StoredFile* f = c.world.files.find(c.scope(), name);
  if (!f) not_found("file '" + name + "'");
  return *f;
}

Response list_files(Platform&, Call& c) {
  Json out = Json::array();
  for (StoredFile* f : c.world.files.in(c.scope())) out.push_back(file_summary(*f));
  return json_answer(out);
}

// A multipart upload: its "file" part becomes a new version of the file
// named by the "name" part (else by the file's own name).
Response upload_file(Platform&, Call& c) {
  std::string name, description;
  const Part* file = nullptr;
  const std::vector<Part> parts = multipart(c.req);
  for (const Part& part : parts) {
    // Points into parts, which therefore has to outlive the copy below. If a field is sent twice,
    // the last one counts.
    if (part.name == "file") file = &part;
    if (part.name == "name") name = field_text(c.req, part);
    if (part.name == "description") description = field_text(c.req, part);
  }
  if (!file) bad_request("the upload has no 'file' part");
  // The name and the namespace are settled before the copy, so a request refused for either leaves
  // no blob behind.
  if (name.empty()) name = file->filename;
  require_name(name, "name");
  const std::string ns = c.write_ns();
  // The copy to the store may take a while: the platform goes on meanwhile.
  const std::filesystem::path blobs = c.world.blob_dir;
  // No pointer or reference into the stores is held across this gap, because other requests may
  // change them meanwhile. That is why the file is looked up only after the lock is taken again.
  c.lock.unlock();
  const Blob blob = copy_blob(blobs, c.req.body_file, file->offset, file->length);
  c.lock.lock();
  c.world.add_namespace(ns);
  const TimePoint now = Clock::now();
  StoredFile* f = c.world.files.find(ns, name);
  if (!f) {
    auto made = std::make_unique<StoredFile>();
    made->ns = ns;
    made->name = name;
    made->created = now;
    f = &c.world.files.add(std::move(made));
  }
  f->filename = file->filename;
  f->mime = file->content_type.empty() ? "application/octet-stream" : file->content_type;
  // An upload without a description keeps the one the file already has, whereas file name and type
  // follow the latest upload.
  if (!description.empty()) f->description = description;
  // Versions count from 1: the first upload sees an empty list and gets 0 + 1. Here they are only
  // removed together with the whole file, so the numbers do not repeat.
  f->versions.push_back(
      {static_cast<int>(f->versions.size()) + 1, blob.name, blob.size, blob.sha256, now, c.caller.token_name});
  f->updated = now;
  c.world.notify();
  return json_answer({{"name", f->name}, {"version", f->versions.back().version}, {"sizeBytes", blob.size}}, 201);
}

Response show_file(Platform&, Call& c) { return json_answer(file_detail(file_of(c, c.params[0]))); }

// The bytes of the latest version, or of the one asked for.
Response download_file(Platform&, Call& c) {
  StoredFile& f = file_of(c, c.params[0]);
  // back() needs at least one version; upload_file adds a new file's first one before it gives up
  // the lock.
  const FileVersion* v = &f.versions.back();
  if (auto want = c.q("version"); want && !want->empty()) {
    // Cleared so that an unknown version ends in "not found" and not in the latest bytes. Numbers
    // are compared as text, so "2" matches version 2 but "02" does not.
    v = nullptr;
    for (const FileVersion& fv : f.versions)
      if (std::to_string(fv.version) == *want) v = &fv;
    if (!v) not_found("version " + *want + " of file '" + f.name + "'");
  }
  Response r;
  r.headers = {{"Content-Type", f.mime}};
  // Only the blob's path goes into the answer; the bytes are not loaded here.
  r.body_file = c.world.blob_dir / v->blob;
  r.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + f.filename + "\"");
  return r;
}

Response remove_file(Platform&, Call& c) {
  StoredFile& f = file_of(c, c.params[0]);
  // The blobs go first, since their names are known only from the versions that erase drops. The
  // answer then uses the request's name, as f must not be read any more.
  for (const FileVersion& v : f.versions) remove_blob(c.world.blob_dir, v.blob);
  c.world.files.erase(&f);
  return json_answer({{"name", c.params[0]}, {"deleted", true}});
}

// ---- skill handlers

Skill& skill_of(Call& c, const std::string& name) {
  Skill* s = c.world.skills.find(c.scope(), name);
  if (!s) not_found("skill '" + name + "'");
  return *s;
}

Response list_skills(Platform&, Call& c) {
  Json out = Json::array();
  for (Skill* s : c.world.skills.in(c.scope())) out.push_back(skill_summary(*s));
  return json_answer(out);
}

Response show_skill(Platform&, Call& c) { return json_answer(skill_detail(skill_of(c, c.params[0]))); }

Response create_skill(Platform&, Call& c) {
  const Json body = c.object_body();
  const std::string name = text(body, "name");
  require_name(name, "name");
  const std::string ns = c.write_ns();
  // The name is looked up in the namespace being written to, so the same name may exist in another
  // one.
  if (c.world.skills.find(ns, name)) conflict("skill '" + name + "' already exists in namespace " + ns);
  auto s = std::make_unique<Skill>();
  s->ns = ns;
  s->name = name;
  s->description = text(body, "description");
  s->files = skill_files(body);
  s->created = s->updated = Clock::now();
  c.world.add_namespace(ns);
  return json_answer(skill_detail(c.world.skills.add(std::move(s))), 201);
}

Response replace_skill(Platform&, Call& c) {
  Skill& s = skill_of(c, c.params[0]);
  const Json body = c.object_body();
  // The new set takes the place of the old one entirely: a file left out is gone, and a body
  // without "files" empties the skill. If a path is refused, skill_files does not return and the
  // skill stays as it was.
  s.files = skill_files(body);
  if (body.contains("description")) s.description = text(body, "description");
  s.updated = Clock::now();
  return json_answer(skill_detail(s));
}

// The skill's files in a ZIP, under a folder of the skill's name.
Response download_skill(Platform&, Call& c) {
  const Skill& s = skill_of(c, c.params[0]);
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& [path, content] : s.files) files.emplace_back(s.name + "/" + path, content);
  return Response::text(200, zip_of(files), "application/zip");
}

Response remove_skill(Platform&, Call& c) {
  Skill& s = skill_of(c, c.params[0]);
  c.world.skills.erase(&s);
  return json_answer({{"name", c.params[0]}, {"deleted", true}});
}

// ---- memory handlers

Response list_memories(Platform&, Call& c) {
  Json out = Json::array();
  for (Memory* m : c.world.memories.in(c.scope())) out.push_back(memory_view(*m));
  return json_answer(out);
}

Response create_memory(Platform&, Call& c) {
  const Json body = c.object_body();
  const std::string name = text(body, "name");
  require_name(name, "name");
  const std::string ns = c.write_ns();
  if (c.world.memories.find(ns, name)) conflict("memory '" + name + "' already exists in namespace " + ns);
  auto m = std::make_unique<Memory>();
  m->ns = ns;
  m->name = name;
  m->description = text(body, "description");
  if (body.contains("storage") && body["storage"].is_object()) m->size = text(body["storage"], "size");
  // Without this setting the memory keeps the default of its type. The key is known to be present
  // here, so the fallback of 30 is not used.
  if (body.contains("retention") && body["retention"].is_object() && body["retention"].contains("versionDays"))
    m->version_days = body["retention"].value("versionDays", 30);
  m->created = Clock::now();
  c.world.add_namespace(ns);
  return json_answer(memory_view(c.world.memories.add(std::move(m))), 201);
}

Response show_memory(Platform&, Call& c) { return json_answer(memory_view(memory_of(c, c.params[0]))); }

Response remove_memory(Platform&, Call& c) {
  Memory& m = memory_of(c, c.params[0]);
  c.world.memories.erase(&m);
  return json_answer({{"name", c.params[0]}, {"deleted", true}});
}

Response archive_memory(Platform&, Call& c) {
  Memory& m = memory_of(c, c.params[0]);
  // Nothing in these handlers sets this back to false. Archiving again only moves the time.
  m.archived = true;
  m.archived_at = Clock::now();
  return json_answer(memory_view(m));
}

// The entries under path_prefix, down to `depth` folders below it.
Response list_entries(Platform&, Call& c) {
  Memory& m = memory_of(c, c.params[0]);
  const std::string prefix = c.q("path_prefix").value_or("");
  std::optional<long> depth;
  if (auto d = c.q("depth"); d && !d->empty()) {
    try {
      depth = std::stol(*d);
    } catch (const std::exception&) {
      bad_request("depth must be a number");
    }
  }
  Json out = Json::array();
  for (const auto& [path, e] : m.entries) {
    // A plain text prefix, not a folder: "/no" also matches "/notes/a". An empty prefix matches
    // every entry.
    if (path.rfind(prefix, 0) != 0) continue;
    if (depth) {
      const std::string rest = path.substr(prefix.size());
      long slashes = 0;
      // Slashes right after the prefix are skipped, so "/notes" and "/notes/" give the same depth.
      // For "/notes/a/b" under "/notes" the rest is "/a/b", which counts one slash: depth 1 hides
      // it, depth 2 shows it. A depth of 0 hides everything.
      for (std::size_t i = rest.find_first_not_of('/'); i != std::string::npos && i < rest.size(); ++i)
        slashes += rest[i] == '/';
      if (slashes >= *depth) continue;
    }
    out.push_back(memory_entry_summary(path, e));
  }
  return json_answer({{"memory", m.name}, {"entries", out}});
}

Response create_entry(Platform&, Call& c) {
  Memory& m = memory_of(c, c.params[0]);
  writable(m);
  const Json body = c.object_body();
  const std::string path = text(body, "path");
  if (path.empty()) bad_request("an entry needs a 'path'");
  if (!body.value("content", Json()).is_string()) bad_request("an entry needs a text 'content'");
  // Looked up as a URL path would be, so "notes/a" is also refused when "/notes/a" exists;
  // otherwise the new entry would hide the old one from requests without the slash.
  if (entry_of(m, path) != m.entries.end()) conflict("entry '" + path + "' already exists");
  const std::string content = body["content"].get<std::string>();
  m.entries[path] = {content, Clock::now()};
  add_version(m, c.caller, "create", path, content);
  return json_answer(memory_entry_summary(path, m.entries[path]), 201);
}

Response show_entry(Platform&, Call& c) {
  Memory& m = memory_of(c, c.params[0]);
  auto it = entry_of(m, c.params[1]);
  if (it == m.entries.end()) not_found("entry '" + c.params[1] + "'");
  Json j = memory_entry_summary(it->first, it->second);
  j["content"] = it->second.content;
  return json_answer(j);
}

// A new content, a new path (a rename: a deletion and a creation in the
// versions), or both.
Response update_entry(Platform&, Call& c) {
  Memory& m = memory_of(c, c.params[0]);
  writable(m);
  auto it = entry_of(m, c.params[1]);
  if (it == m.entries.end()) not_found("entry '" + c.params[1] + "'");
  const Json body = c.object_body();
  // A copy, because a rename erases the map node that holds the key, while the old path is still
  // needed for the version.
  const std::string path = it->first;
  if (body.contains("content")) {
    if (!body["content"].is_string()) bad_request("'content' must be a text");
    it->second = {body["content"].get<std::string>(), Clock::now()};
    add_version(m, c.caller, "update", path, it->second.content);
  }
  if (const std::string to = text(body, "path"); !to.empty() && to != path) {
    if (entry_of(m, to) != m.entries.end()) conflict("entry '" + to + "' already exists");
    // Copied before the erase, which makes the iterator invalid. The time is copied too, so a
    // rename alone does not change it. When new content came along, the history gets three
    // versions: update, delete, create.
    MemoryEntry moved = it->second;
    m.entries.erase(it);
    add_version(m, c.caller, "delete", path, std::nullopt);
    m.entries[to] = moved;
    add_version(m, c.caller, "create", to, moved.content);
    return json_answer(memory_entry_summary(to, m.entries[to]));
  }
  // Also reached when the path given is the one the entry already has: without content there is
  // then nothing to do, and the request is refused.
  if (!body.contains("content")) bad_request("give 'content' to update or 'path' to rename");
  return json_answer(memory_entry_summary(path, m.entries[path]));
}

Response remove_entry(Platform&, Call& c) {
  Memory& m = memory_of(c, c.params[0]);
  writable(m);
  auto it = entry_of(m, c.params[1]);
  if (it == m.entries.end()) not_found("entry '" + c.params[1] + "'");
  const std::string path = it->first;
  m.entries.erase(it);
  add_version(m, c.caller, "delete", path, std::nullopt);
  return json_answer({{"path", path}, {"deleted", true}});
}

// The newest versions first, of one entry's path or of every entry.
Response list_versions(Platform&, Call& c) {
  Memory& m = memory_of(c, c.params[0]);
  const std::string path = c.q("path").value_or("");
  long limit = 50;
  if (auto l = c.q("limit"); l && !l->empty()) {
    try {
      limit = std::stol(*l);
    } catch (const std::exception&) {
      bad_request("limit must be a number");
    }
  }
  Json out = Json::array();
  // The limit counts the versions that pass the path filter, not those looked at; 0 or a negative
  // limit gives an empty list.
  for (auto it = m.versions.rbegin(); it != m.versions.rend() && static_cast<long>(out.size()) < limit; ++it) {
    // Compared with the path stored in the version, so the history of a deleted or renamed entry
    // can still be read under its old path.
    if (!path.empty() && it->path != path && it->path != "/" + path) continue;
    out.push_back(memory_version_summary(m, *it));
  }
  return json_answer(out);
}

Response show_version(Platform&, Call& c) {
  Memory& m = memory_of(c, c.params[0]);
  return json_answer(memory_version_detail(m, version_of(m, c.params[1])));
}

// The entry goes back to what the version holds: its content, or its absence
// when the version was a deletion.
Response restore_version(Platform&, Call& c) {
  Memory& m = memory_of(c, c.params[0]);
  writable(m);
  // A copy, not a reference: add_version appends to the same list while v is still being read.
  const MemoryVersion v = version_of(m, c.params[1]);
  // Redacting empties the text but leaves has_content set, so without this check a restore would
  // overwrite the entry with an empty text.
  if (v.redacted) conflict("version '" + v.id + "' was redacted; its content is gone");
  if (!v.has_content) {
    // Erasing a path that has no entry does nothing, yet the restore is still recorded as a
    // deletion.
    m.entries.erase(v.path);
    add_version(m, c.caller, "delete", v.path, std::nullopt);
  } else {
    m.entries[v.path] = {v.content, Clock::now()};
    add_version(m, c.caller, "restore", v.path, v.content);
  }
  return json_answer({{"restored", v.id}, {"path", v.path}});
}

Response redact_version(Platform&, Call& c) {
  Memory& m = memory_of(c, c.params[0]);
  MemoryVersion& v = version_of(m, c.params[1]);
  // The version stays in the list with its id, path and author; only its text goes. The live entry
  // is not touched, even if it holds the same text.
  v.redacted = true;
  v.redacted_at = Clock::now();
  v.content.clear();
  return json_answer(memory_version_detail(m, v));
}

}  // namespace

// The handlers read the placeholders by position: params[0] is the file, skill or memory,
// params[1] the entry path or version id, so a changed pattern needs its handler changed too. The
// upload route asks for its own body mode because multipart reads the body from a file and refuses
// a request without one.
void add_content_routes(Router& r, Platform& p) {
  add_routes(r, p,
             {
                 {"GET", "/files", list_files},
                 {"POST", "/files", upload_file, Router::Body::Upload},
                 {"GET", "/files/{}", show_file},
                 {"GET", "/files/{}/content", download_file},
                 {"DELETE", "/files/{}", remove_file},

                 {"GET", "/skills", list_skills},
                 {"GET", "/skills/{}", show_skill},
                 {"POST", "/skills", create_skill},
                 {"PUT", "/skills/{}", replace_skill},
                 {"GET", "/skills/{}/download", download_skill},
                 {"DELETE", "/skills/{}", remove_skill},

                 {"GET", "/memories", list_memories},
                 {"POST", "/memories", create_memory},
                 {"GET", "/memories/{}", show_memory},
                 {"DELETE", "/memories/{}", remove_memory},
                 {"POST", "/memories/{}/archive", archive_memory},
                 {"GET", "/memories/{}/entries", list_entries},
                 {"POST", "/memories/{}/entries", create_entry},
                 {"GET", "/memories/{}/entries/{*}", show_entry},
                 {"PUT", "/memories/{}/entries/{*}", update_entry},
                 {"DELETE", "/memories/{}/entries/{*}", remove_entry},
                 {"GET", "/memories/{}/versions", list_versions},
                 {"GET", "/memories/{}/versions/{}", show_version},
                 {"POST", "/memories/{}/versions/{}/restore", restore_version},
                 {"POST", "/memories/{}/versions/{}/redact", redact_version},
             });
}

}  // namespace kivsim
