// Model providers, providers, secrets, model bindings and guards: plain
// tables and detail views.
#include <algorithm>
#include <utility>
#include <vector>

#include "commands/common/view_support.hpp"
#include "commands/resources/views.hpp"

namespace kiv {

namespace {

// A plain table: an empty line, the header, the rule, the rows in the order
// received, an empty line. Cells are left-justified to fixed widths and
// separated by one space; the last cell is unpadded.
std::string plain_table(Json records, std::vector<Column> columns, std::size_t rule,
                        std::vector<Cell> (*cells)(Json)) {
  columns.back().pad = columns.back().pad_header = false;
  Table t(std::move(columns));
  for (const Json r : records) t.add(cells(r));
  return "\n" + t.render(PLAIN_TABLE, rule) + "\n";
}

std::string empty_message(std::string_view type_word) { return "No " + std::string(type_word) + " found.\n"; }

std::string last_used_age(Json r) { return _or_dash(_text(r, "lastUsedAge")); }

// A count cell that stays empty for absent, null and zero.
std::string nonzero_text(Json r, std::string_view key) {
  const Json v = r[key];
  if (v.is_number() && v.as_double() == 0) return "";
  return _text(r, key);
}

// "2025-01-31 12:00:00 (3d)  by digest": when the resource was last used.
std::string last_used(Json r) {
  std::string s = fmt_timestamp(_text(r, "lastUsed")) + " " + styled(GRAY, "(" + _text(r, "lastUsedAge") + ")");
  if (const std::string by = _text(r, "lastUsedBy"); !by.empty()) s += "  by " + by;
  return s;
}

std::string detail_title(std::string_view kind, Json r) {
  std::string o = "\n  ";
  o += styled(BOLD, kind);
  o += ' ';
  o += styled(WHITE, _text(r, "name"));
  o += "  ";
  o += styled(DIM, "(" + _text(r, "age") + ")");
  o += '\n';
  return o;
}

std::string secret_ref(Json r) {
  return _text(r, "secretName") + "  (key: " + _text(r, "secretKey") + ")";
}

}  // namespace

// ── Lists ────────────────────────────────────────────────────────────────

std::string render_model_provider_list(Json answer) {
  const Json records = _records(answer);
  if (records.empty()) return "No model-providers found.\n";
  std::size_t name_w = 4;
  for (const Json r : records) name_w = std::max(name_w, std::min(cp_len(_text(r, "name")), TABLE_MAX_WIDTH));
  name_w += 2;
  return plain_table(records,
                     {{.header = "NAME", .width = name_w},
                      {.header = "PROVIDER", .width = 14},
                      {.header = "ENDPOINT", .width = 28, .free_text = true},
                      {.header = "MAX/DAY", .width = 9},
                      {.header = "LAST USED", .width = 12},
                      {.header = "AGE"}},
                     name_w + 75, [](Json r) {
                       return std::vector<Cell>{_text(r, "name"), _text(r, "provider"), _text(r, "endpoint"),
                                                nonzero_text(r, "maxTokensPerDay"), last_used_age(r), _text(r, "age")};
                     });
}

std::string render_provider_list(Json answer, std::string_view type_word) {
  const Json records = _records(answer);
  if (records.empty()) return empty_message(type_word);
  return plain_table(records,
                     {{.header = "NAME", .width = 28},
                      {.header = "PROVIDER", .width = 14},
                      {.header = "HOST", .width = 28, .free_text = true},
                      {.header = "AUTH", .width = 12},
                      {.header = "LAST USED", .width = 12},
                      {.header = "AGE"}},
                     102, [](Json r) {
                       return std::vector<Cell>{_text(r, "name"), _text(r, "provider"), _text(r, "host"),
                                                _text(r, "authType"), last_used_age(r), _text(r, "age")};
                     });
}

std::string render_secret_list(Json answer, std::string_view type_word) {
  const Json records = _records(answer);
  if (records.empty()) return empty_message(type_word);
  return plain_table(records,
                     {{.header = "NAME", .width = 30},
                      {.header = "KEYS", .width = 32, .free_text = true},
                      {.header = "LAST USED", .width = 12},
                      {.header = "AGE"}},
                     88, [](Json r) {
                       return std::vector<Cell>{_text(r, "name"), _joined(r, "keys", ", "), last_used_age(r),
                                                _text(r, "age")};
                     });
}

std::string render_model_binding_list(Json answer, std::string_view type_word) {
  const Json records = _records(answer);
  if (records.empty()) return empty_message(type_word);
  return plain_table(records,
                     {{.header = "NAME", .width = 28},
                      {.header = "PROVIDER", .width = 12},
                      {.header = "MODEL", .width = 30},
                      {.header = "MAX/DAY", .width = 10},
                      {.header = "AGE"}},
                     90, [](Json r) {
                       return std::vector<Cell>{_text(r, "name"), _text(r, "provider"), _text(r, "model"),
                                                _text(r, "maxTokensPerDay"), _text(r, "age")};
                     });
}

std::string render_guard_list(Json answer, std::string_view type_word) {
  const Json records = _records(answer);
  if (records.empty()) return empty_message(type_word);
  return plain_table(records,
                     {{.header = "NAME", .width = 24},
                      {.header = "TYPE", .width = 12},
                      {.header = "ENFORCE", .width = 10},
                      {.header = "READY", .width = 7},
                      {.header = "ENDPOINT", .free_text = true}},
                     90, [](Json r) {
                       return std::vector<Cell>{_text(r, "name"), _text(r, "type"), _text(r, "enforcement"),
                                                std::string(bool_or(r, "ready", false) ? TICK : CROSS),
                                                _text(r, "endpoint")};
                     });
}

// ── Details ──────────────────────────────────────────────────────────────

std::string render_model_provider_detail(Json m) {
  constexpr std::size_t W = 20;
  std::string o = detail_title("ModelProvider:", m);
  o += '\n';
  o += field_line("Provider", W, _text(m, "provider"));
  if (const std::string v = _text(m, "endpoint"); !v.empty()) o += field_line("Endpoint", W, v);
  if (const std::string v = _joined(m, "allowedModels", ", "); !v.empty()) o += field_line("Allowed models", W, v);
  if (const std::string v = _joined(m, "deniedModels", ", "); !v.empty()) o += field_line("Denied models", W, v);
  if (const auto n = _integer(m, "maxTokensPerDay"); n && *n != "0") o += field_line("Max tokens/day", W, *n);
  if (const std::string v = _text(m, "secretName"); !v.empty()) o += field_line("Secret", W, v);
  if (has(m, "ready")) o += field_line("Ready", W, bool_or(m, "ready", false) ? "yes" : "no");
  if (!_text(m, "lastUsed").empty()) o += field_line("Last used", W, last_used(m));
  if (const std::string v = _text(m, "message"); !v.empty()) o += field_line("Message", W, v);
  o += '\n';
  return o;
}

std::string render_model_binding_detail(Json b) {
  constexpr std::size_t W = 18;
  std::string o = detail_title("Model Binding:", b);
  o += field_line("Provider", W, _text(b, "provider"));
  o += field_line("Model", W, _text(b, "model"));
  o += field_line("Max tokens/day", W, _text(b, "maxTokensPerDay"));
  o += field_line("Max tokens/req", W, _text(b, "maxTokensPerRequest"));
  if (!_text(b, "secretName").empty()) o += field_line("Secret", W, secret_ref(b));
  o += '\n';
  return o;
}

std::string render_provider_detail(Json p) {
  constexpr std::size_t W = 18;
  const Json policy = p["policy"];
  std::string o = detail_title("Provider:", p);
  o += field_line("Type", W, _text(p, "provider"));
  o += field_line("Host", W, _text(p, "host"));
  o += field_line("Auth type", W, _text(p, "authType"));
  if (!_text(p, "secretName").empty()) o += field_line("Secret", W, secret_ref(p));
  if (const std::string v = _text(p, "agentEnvVar"); !v.empty()) o += field_line("Agent env var", W, v);
  if (const std::string v = _joined(policy, "allow", ", "); !v.empty()) o += field_line("Policy allow", W, v);
  if (const std::string v = _joined(policy, "deny", ", "); !v.empty()) o += field_line("Policy deny", W, v);
  if (const Json rules = list(policy, "httpRules"); !rules.empty()) {
    o += "  " + ljust("HTTP rules", W) + "\n";
    for (const Json rule : rules) {
      o += "    ";
      o += ljust(upper(_text(rule, "effect")), 8);
      o += ' ';
      o += _joined(rule, "methods", ",");
      o += ' ';
      o += _joined(rule, "paths", ", ");
      o += '\n';
    }
  }
  o += field_line("Enforcement", W, _text(p, "enforcement", "enforce"));
  if (const std::string v = _joined(p["scope"], "repositories", ", "); !v.empty()) {
    o += field_line("Repositories", W, v);
  }
  if (!_text(p, "lastUsed").empty()) o += field_line("Last used", W, last_used(p));
  o += '\n';
  return o;
}

std::string render_secret_detail(Json s) {
  constexpr std::size_t W = 18;
  std::string o = detail_title("Secret:", s);
  o += field_line("Keys", W, _joined(s, "keys", ", "));
  o += field_line("Last used", W, _text(s, "lastUsed").empty() ? styled(GRAY, EM_DASH) : last_used(s));
  o += '\n';
  return o;
}

}  // namespace kiv
