/*
 * Look-ups walk the constexpr tables of the header from the top and stop at the first match, so
 * table order decides ties; policy_json turns the row found into JSON.
 */
#include "commands/resources/providers.hpp"

#include <string>

#include "util/text.hpp"

namespace kiv {

namespace {

JsonValue text_list(std::span<const std::string_view> items) {
  JsonValue list = JsonValue::array();
  for (auto item : items) list.push_back(std::string(item));
  return list;
}

}  // namespace

const KnownProvider* find_known_provider(std::string_view key) {
  for (const auto& p : KNOWN_PROVIDERS)
    if (p.key == key) return &p;
  return nullptr;
}

// The reference points into static tables, so it stays valid for the whole run.
const KnownService& service_data(std::string_view key) {
  for (const auto& s : KNOWN_SERVICES)
    if (s.key == key) return s;
  return UNKNOWN_SERVICE;
}

std::optional<std::string_view> detect_service(std::string_view name) {
  const std::string lowered = lower(name);
  for (const auto& s : KNOWN_SERVICES)
    if (lowered.find(s.key) != std::string::npos) return s.key;
  return std::nullopt;
}

// Both tests run row by row, so an earlier vendor wins: name "gemini-x" with model "openai/y"
// gives "openai". Case matters, unlike in detect_service.
std::optional<std::string_view> detect_model_vendor(std::string_view name, std::string_view model) {
  for (const auto& p : KNOWN_PROVIDERS) {
    for (auto m : p.models)
      if (m == name) return p.key;
    if (name.starts_with(p.key) || model.starts_with(p.key)) return p.key;
  }
  return std::nullopt;
}

JsonValue policy_json(const KnownService& service) {
  JsonValue policy = JsonValue::object();
  policy["allow"] = text_list(service.allow);
  if (service.deny) policy["deny"] = text_list(*service.deny);
  return policy;
}

}  // namespace kiv
