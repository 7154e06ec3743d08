// Model providers, providers, secrets, model bindings and guards: plain
// tables and detail views.
#include <algorithm>
#include <utility>
#include <vector>

#include "commands/resources/view_support.hpp"
#include "commands/resources/views.hpp"

namespace kiv {

namespace {

// A plain table: cells left-justified to fixed widths and separated by one
// space, the last cell unpadded; a longer value pushes the rest of its line.
struct PlainTable {
  std::vector<std::size_t> widths;  // of every cell but the last
  std::string o;

  void line(const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i + 1 < cells.size()) {
        o += ljust(cells[i], widths[i]);
        o += ' ';
      } else {
        o += cells[i];
      }
    }
    o += '\n';
  }
};

std::string plain_table(const Json& records, const std::vector<std::string>& header,
                        std::vector<std::size_t> widths, std::size_t rule,
                        std::vector<std::string> (*cells)(const Json&)) {
  PlainTable t{std::move(widths), {}};
  t.o.reserve(256 + records.size() * 128);
  t.o += '\n';
  t.line(header);
  t.o += _rule(rule);
  t.o += '\n';
  for (const Json& r : records) t.line(cells(r));
  t.o += '\n';
  return t.o;
}

std::string empty_message(std::string_view type_word) { return "No " + std::string(type_word) + " found.\n"; }

std::string last_used_age(const Json& r) { return _or_dash(_text(r, "lastUsedAge")); }

// A count cell that stays empty for absent, null and zero.
std::string nonzero_text(const Json& r, std::string_view key) {
  const Json& v = member(r, key);
  if (v.is_number() && v.get<double>() == 0) return "";
  return _text(r, key);
}

// "2025-01-31 12:00:00 (3d)  by digest": when the resource was last used.
std::string last_used(const Json& r) {
  std::string s = fmt_timestamp(_text(r, "lastUsed")) + " " + _styled(GRAY, "(" + _text(r, "lastUsedAge") + ")");
  if (const std::string by = _text(r, "lastUsedBy"); !by.empty()) s += "  by " + by;
  return s;
}

std::string detail_title(std::string_view kind, const Json& r) {
  std::string o = "\n  ";
  o += _styled(BOLD, kind);
  o += ' ';
  o += _styled(WHITE, _text(r, "name"));
  o += "  ";
  o += _styled(DIM, "(" + _text(r, "age") + ")");
  o += '\n';
  return o;
}

std::string secret_ref(const Json& r) {
  return _text(r, "secretName") + "  (key: " + _text(r, "secretKey") + ")";
}

std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

// ── Lists ────────────────────────────────────────────────────────────────

std::string render_model_provider_list(const Json& answer) {
  const Json& records = _records(answer);
  if (records.empty()) return "No model-providers found.\n";
  std::size_t name_w = 4;
  for (const Json& r : records) name_w = std::max(name_w, cp_len(_text(r, "name")));
  name_w += 2;
  return plain_table(records, {"NAME", "PROVIDER", "ENDPOINT", "MAX/DAY", "LAST USED", "AGE"},
                     {name_w, 14, 28, 9, 12}, name_w + 75, [](const Json& r) {
                       return std::vector<std::string>{_text(r, "name"), _text(r, "provider"), _text(r, "endpoint"),
                                                       nonzero_text(r, "maxTokensPerDay"), last_used_age(r),
                                                       _text(r, "age")};
                     });
}

std::string render_provider_list(const Json& answer, std::string_view type_word) {
  const Json& records = _records(answer);
  if (records.empty()) return empty_message(type_word);
  return plain_table(records, {"NAME", "PROVIDER", "HOST", "AUTH", "LAST USED", "AGE"}, {28, 14, 28, 12, 12}, 102,
                     [](const Json& r) {
                       return std::vector<std::string>{_text(r, "name"), _text(r, "provider"), _text(r, "host"),
                                                       _text(r, "authType"), last_used_age(r), _text(r, "age")};
                     });
}

std::string render_secret_list(const Json& answer, std::string_view type_word) {
  const Json& records = _records(answer);
  if (records.empty()) return empty_message(type_word);
  return plain_table(records, {"NAME", "KEYS", "LAST USED", "AGE"}, {30, 32, 12}, 88, [](const Json& r) {
    return std::vector<std::string>{_text(r, "name"), _joined(r, "keys", ", "), last_used_age(r), _text(r, "age")};
  });
}

std::string render_model_binding_list(const Json& answer, std::string_view type_word) {
  const Json& records = _records(answer);
  if (records.empty()) return empty_message(type_word);
  return plain_table(records, {"NAME", "PROVIDER", "MODEL", "MAX/DAY", "AGE"}, {28, 12, 30, 10}, 90,
                     [](const Json& r) {
                       return std::vector<std::string>{_text(r, "name"), _text(r, "provider"), _text(r, "model"),
                                                       _text(r, "maxTokensPerDay"), _text(r, "age")};
                     });
}

std::string render_guard_list(const Json& answer, std::string_view type_word) {
  const Json& records = _records(answer);
  if (records.empty()) return empty_message(type_word);
  return plain_table(records, {"NAME", "TYPE", "ENFORCE", "READY", "ENDPOINT"}, {24, 12, 10, 7}, 90,
                     [](const Json& r) {
                       return std::vector<std::string>{_text(r, "name"), _text(r, "type"), _text(r, "enforcement"),
                                                       bool_or(r, "ready", false) ? "✓" : "✗", _text(r, "endpoint")};
                     });
}

// ── Details ──────────────────────────────────────────────────────────────

std::string render_model_provider_detail(const Json& m) {
  constexpr std::size_t W = 20;
  std::string o = detail_title("ModelProvider:", m);
  o += '\n';
  o += _field("Provider", W, _text(m, "provider"));
  if (const std::string v = _text(m, "endpoint"); !v.empty()) o += _field("Endpoint", W, v);
  if (const std::string v = _joined(m, "allowedModels", ", "); !v.empty()) o += _field("Allowed models", W, v);
  if (const std::string v = _joined(m, "deniedModels", ", "); !v.empty()) o += _field("Denied models", W, v);
  if (const std::int64_t n = int_or(m, "maxTokensPerDay", 0); n != 0) o += _field("Max tokens/day", W, std::to_string(n));
  if (const std::string v = _text(m, "secretName"); !v.empty()) o += _field("Secret", W, v);
  if (has(m, "ready")) o += _field("Ready", W, bool_or(m, "ready", false) ? "yes" : "no");
  if (!_text(m, "lastUsed").empty()) o += _field("Last used", W, last_used(m));
  if (const std::string v = _text(m, "message"); !v.empty()) o += _field("Message", W, v);
  o += '\n';
  return o;
}

std::string render_model_binding_detail(const Json& b) {
  constexpr std::size_t W = 18;
  std::string o = detail_title("Model Binding:", b);
  o += _field("Provider", W, _text(b, "provider"));
  o += _field("Model", W, _text(b, "model"));
  o += _field("Max tokens/day", W, _text(b, "maxTokensPerDay"));
  o += _field("Max tokens/req", W, _text(b, "maxTokensPerRequest"));
  if (!_text(b, "secretName").empty()) o += _field("Secret", W, secret_ref(b));
  o += '\n';
  return o;
}

std::string render_provider_detail(const Json& p) {
  constexpr std::size_t W = 18;
  const Json& policy = member(p, "policy");
  std::string o = detail_title("Provider:", p);
  o += _field("Type", W, _text(p, "provider"));
  o += _field("Host", W, _text(p, "host"));
  o += _field("Auth type", W, _text(p, "authType"));
  if (!_text(p, "secretName").empty()) o += _field("Secret", W, secret_ref(p));
  if (const std::string v = _text(p, "agentEnvVar"); !v.empty()) o += _field("Agent env var", W, v);
  if (const std::string v = _joined(policy, "allow", ", "); !v.empty()) o += _field("Policy allow", W, v);
  if (const std::string v = _joined(policy, "deny", ", "); !v.empty()) o += _field("Policy deny", W, v);
  if (const Json& rules = list(policy, "httpRules"); !rules.empty()) {
    o += "  " + ljust("HTTP rules", W) + "\n";
    for (const Json& rule : rules) {
      o += "    ";
      o += ljust(upper_ascii(_text(rule, "effect")), 8);
      o += ' ';
      o += _joined(rule, "methods", ",");
      o += ' ';
      o += _joined(rule, "paths", ", ");
      o += '\n';
    }
  }
  o += _field("Enforcement", W, _text(p, "enforcement", "enforce"));
  if (const std::string v = _joined(member(p, "scope"), "repositories", ", "); !v.empty()) {
    o += _field("Repositories", W, v);
  }
  if (!_text(p, "lastUsed").empty()) o += _field("Last used", W, last_used(p));
  o += '\n';
  return o;
}

std::string render_secret_detail(const Json& s) {
  constexpr std::size_t W = 18;
  std::string o = detail_title("Secret:", s);
  o += _field("Keys", W, _joined(s, "keys", ", "));
  o += _field("Last used", W, _text(s, "lastUsed").empty() ? _styled(GRAY, EM_DASH) : last_used(s));
  o += '\n';
  return o;
}

}  // namespace kiv
