/*
 * Builds the creation object of an AccessKey from the command's options and renders the platform's
 * answers as text. On the way out, access_key_body makes the object, binds_anything checks it and
 * request_text serialises it, in that order. On the way back, the list and detail views read
 * members leniently and show "-" or skip a line where there is nothing to say. Nested values such
 * as limits go through one recursive writer, inline_value, which appends to a string shared by the
 * whole recursion.
 */
#include "commands/gateway/access_key_views.hpp"

#include "util/style.hpp"
#include "util/table.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "util/view.hpp"

namespace kiv {

namespace {

constexpr std::size_t LABEL_WIDTH = 15;  // "modelProviders:"

// What Python-minded readers call truthy: null, false, 0, "" and empty
// containers count as nothing to show.
bool holds_something(Json v) {
  switch (v.kind()) {
    case Json::Kind::Null:
      return false;
    case Json::Kind::Bool:
      return v.as_bool();
    case Json::Kind::String:
    // A BigNumber is judged by its text, as a string is, so it counts as something whenever that
    // text is not empty.
    case Json::Kind::BigNumber:
      return !v.as_string().empty();
    case Json::Kind::Array:
    case Json::Kind::Object:
      return !v.empty();
    default:
      // Only the remaining number kinds get here, and zero is the one value that counts as
      // nothing.
      return v.as_double() != 0;
  }
}

// A list member's texts joined with `sep`; `none` when it has none.
std::string joined(Json j, std::string_view key, std::string_view sep, std::string_view none) {
  std::string s;
  // A flag is used instead of testing `s` for emptiness, because a member's text may itself be
  // empty: the texts "" and "a" joined with "," give ",a", and `none` appears only when there was
  // no member at all.
  bool first = true;
  for (const Json v : list(j, key)) {
    if (!first) s.append(sep);
    first = false;
    s.append(safe_text(text_of(v)));
  }
  return first ? std::string(none) : s;
}

void quoted(std::string& o, std::string_view text) {
  static constexpr char HEX_DIGITS[] = "0123456789abcdef";
  std::string raw = "'";
  // The bytes must be unsigned: as a signed char, a UTF-8 byte from 0x80 up would be negative,
  // pass the test for c < 0x20 and be escaped by mistake.
  for (unsigned char c : text) {
    switch (c) {
      case '\'': raw += "\\'"; break;
      case '\\': raw += "\\\\"; break;
      case '\n': raw += "\\n"; break;
      case '\r': raw += "\\r"; break;
      case '\t': raw += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          raw += "\\x";
          // The high four bits give the first digit and the low four the second: 0x1b gives 1 and
          // 11, written as \x1b.
          raw.push_back(HEX_DIGITS[c >> 4]);
          raw.push_back(HEX_DIGITS[c & 15]);
        } else {
          raw.push_back(static_cast<char>(c));
        }
    }
  }
  raw += '\'';
  // What is left that could drive a terminal (C1 controls, bidi overrides,
  // broken UTF-8) is neutralised as everywhere else.
  o += safe_text(raw);
}

// Calls itself for list members and map values, so nesting may go to any depth the value has. The
// object {"a": ["x", null], "b": true} becomes {'a': ['x', None], 'b': True}.
void inline_value(std::string& o, Json v) {
  switch (v.kind()) {
    case Json::Kind::Null:
      o += "None";
      return;
    case Json::Kind::Bool:
      o += v.as_bool() ? "True" : "False";
      return;
    case Json::Kind::String:
      quoted(o, v.as_string());
      return;
    case Json::Kind::Array: {
      o += '[';
      bool first = true;
      for (const Json e : v) {
        if (!first) o += ", ";
        first = false;
        inline_value(o, e);
      }
      o += ']';
      return;
    }
    case Json::Kind::Object: {
      o += '{';
      bool first = true;
      for (const auto m : v.items()) {
        if (!first) o += ", ";
        first = false;
        quoted(o, m.key);
        o += ": ";
        inline_value(o, m.value);
      }
      o += '}';
      return;
    }
    default:  // numbers, in the form they were received
      // Whole numbers take the text of integer_text; where it returns nothing, the general text of
      // the value is used.
      o += safe_text(integer_text(v).value_or(text_of(v)));
      return;
  }
}

std::string field(std::string_view label, std::string_view value) { return field_line(label, LABEL_WIDTH, value); }

// The token stands alone on its line between blank lines, so it can be selected without picking up
// other words.
std::string token_block(std::string_view title, Json answer) {
  return "\n  " + styled(std::string(YELLOW) + BOLD, title) + "\n\n    " + safe_text(str(answer, "rawKey")) + "\n\n";
}

}  // namespace

std::vector<std::string> _collect_list(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const auto& value : values) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = value.find(',', start);
      // With "a, ,b" the pieces are "a", " " and "b"; the middle one is empty once stripped and is
      // dropped. After a trailing comma `start` equals the length, which substr accepts and
      // answers with an empty piece, so "a," gives just "a".
      std::string piece = strip(std::string_view(value).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (!piece.empty()) out.push_back(std::move(piece));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return out;
}

JsonValue access_key_body(const AccessKeyOptions& o, std::string_view ns) {
  JsonValue body = JsonValue::object();
  body["name"] = o.key_name;
  body["namespace"] = std::string(ns);
  // Both lists are set even when they are empty, because binds_anything reads both members from
  // the finished body.
  body["providers"] = _collect_list(o.providers);
  body["modelProviders"] = _collect_list(o.model_providers);
  body["description"] = o.description;
  body["expiresAt"] = o.expires;

  JsonValue limits = JsonValue::object();
  // Zero stands for a limit that was not given and leaves its member out; when both are zero the
  // body has no `limits`.
  if (o.max_requests_per_day != 0) limits["maxRequestsPerDay"] = o.max_requests_per_day;
  if (o.max_tokens_per_day != 0) limits["maxTokensPerDay"] = o.max_tokens_per_day;
  if (!limits.empty()) body["limits"] = std::move(limits);

  std::vector<std::string> methods;
  // Methods are the one restriction whose letter case is changed: "get,Post" becomes GET and POST.
  for (const auto& m : _collect_list(o.allowed_http_methods)) methods.push_back(upper(m));
  // Each row keeps the option as typed beside its split values, since only the typed list tells
  // whether the option appeared. If allowed_models holds just ",", `values` is empty but `given`
  // is not, and the body gets an empty allowedModels list.
  const struct {
    const char* key;
    const std::vector<std::string>& given;
    std::vector<std::string> values;
  } restrictions[] = {
      {"allowedCIDRs", o.allowed_cidrs, _collect_list(o.allowed_cidrs)},
      {"allowedHttpMethods", o.allowed_http_methods, methods},
      {"allowedHttpPaths", o.allowed_http_paths, _collect_list(o.allowed_http_paths)},
      {"deniedHttpPaths", o.denied_http_paths, _collect_list(o.denied_http_paths)},
      {"allowedMcpTools", o.allowed_mcp_tools, _collect_list(o.allowed_mcp_tools)},
      {"deniedMcpTools", o.denied_mcp_tools, _collect_list(o.denied_mcp_tools)},
      {"allowedModels", o.allowed_models, _collect_list(o.allowed_models)},
  };
  JsonValue r = JsonValue::object();
  // An option that appeared adds its member even when all its values were
  // empty: the user asked for that restriction.
  for (const auto& x : restrictions)
    if (!x.given.empty()) r[x.key] = x.values;
  if (!r.empty()) body["restrictions"] = std::move(r);
  return body;
}

// Expects a body made by access_key_body. One non-empty list is enough; create stops with exit
// code 2 when both are empty.
bool binds_anything(const JsonValue& body) {
  return !body.at("providers").empty() || !body.at("modelProviders").empty();
}

std::string request_text(const JsonValue& body) {
  const JsonDoc doc = to_doc(body);
  return json_display(doc.root());
}

std::string render_inline(Json v) {
  std::string o;
  inline_value(o, v);
  return o;
}

std::string render_creating(std::string_view name) {
  return "Creating AccessKey/" + styled(BOLD, safe_text(name)) + "...\n";
}

// The name is the one the user typed; only the token is taken from the answer.
std::string render_created(std::string_view name, Json answer) {
  return tick() + " AccessKey/" + styled(BOLD, safe_text(name)) + " created.\n" +
         token_block("Save this token now — it is shown only once:", answer);
}

std::string render_rotated(std::string_view name, Json answer) {
  return tick() + " AccessKey/" + styled(BOLD, safe_text(name)) + " rotated.\n" +
         token_block("New token (shown once):", answer);
}

std::string render_done(std::string_view name, std::string_view done) {
  return tick() + " AccessKey/" + styled(BOLD, safe_text(name)) + " " + std::string(done) + ".\n";
}

std::string render_access_key_list(Json keys) {
  if (keys.empty()) return styled(DIM, "No AccessKeys found.") + "\n";
  Table t({{"NAME", 28}, {"NAMESPACE", 14}, {.header = "PROVIDERS", .width = 26, .free_text = true},
           {.header = "MODEL-PROVIDERS", .width = 18, .free_text = true},
           {.header = "REVOKED", .pad = false, .pad_header = false}});
  for (const Json k : keys) {
    // A key that does not say whether it is revoked is listed as "no", and an empty provider list
    // shows as "-".
    t.add({Cell(safe_text(str(k, "name")), WHITE), safe_text(str(k, "namespace")), joined(k, "providers", ",", "-"),
           joined(k, "modelProviders", ",", "-"), bool_or(k, "revoked", false) ? "yes" : "no"});
  }
  return t.render(TableStyle{"", DIM, GRAY, true}, 100);
}

std::string render_access_key(Json key, std::string_view asked) {
  std::string name = str(key, "name");
  // The name the user asked for stands in when the answer carries none, so the heading is not left
  // blank.
  if (name.empty()) name = asked;
  std::string s = styled(BOLD, "AccessKey/" + safe_text(name)) + " (namespace: " + safe_text(str(key, "namespace")) + ")\n";
  const std::string description = str(key, "description");
  if (!description.empty()) s += field("description:", safe_text(description));
  s += field("providers:", joined(key, "providers", ", ", "-"));
  s += field("modelProviders:", joined(key, "modelProviders", ", ", "-"));
  const std::string expires = str(key, "expiresAt");
  if (!expires.empty()) s += field("expiresAt:", safe_text(expires));
  if (holds_something(key["limits"])) s += field("limits:", render_inline(key["limits"]));
  if (holds_something(key["restrictions"])) s += field("restrictions:", render_inline(key["restrictions"]));
  // Written as True or False to match the booleans render_inline prints in the lines above.
  s += field("revoked:", bool_or(key, "revoked", false) ? "True" : "False");
  for (const char* counter : {"requestsToday", "tokensToday"}) {
    // Presence decides here, not the value: a counter of 0 is still shown, whereas limits holding
    // nothing are skipped.
    if (has(key, counter)) s += field(std::string(counter) + ":", safe_text(text_of(key[counter])));
  }
  // Put together by hand rather than with field(), so that label and value are both yellow;
  // padding to LABEL_WIDTH is kept.
  if (holds_something(key["danglingRefs"]))
    s += "  " + styled(YELLOW, ljust("danglingRefs:", LABEL_WIDTH) + " " + render_inline(key["danglingRefs"])) + "\n";
  return s;
}

}  // namespace kiv
