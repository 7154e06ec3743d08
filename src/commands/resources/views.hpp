#pragma once
// Pure renderers of the `kiv get` views of the kinds that only this family
// shows (a noun's views are in its folder): platform JSON in, the exact text
// to print out. Nothing here reads the clock, the environment or the terminal;
// the handlers in get.cpp pass in what a view needs (the namespace, the type
// word as typed) and print the result.
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace kiv {

// ── Model providers, providers, secrets, model bindings, guards ──────────

// `type_word` is the type word as typed, lower-cased ("No {type} found.").
std::string render_model_provider_list(Json answer);
std::string render_provider_list(Json answer, std::string_view type_word);
std::string render_secret_list(Json answer, std::string_view type_word);
std::string render_model_binding_list(Json answer, std::string_view type_word);
std::string render_guard_list(Json answer, std::string_view type_word);

std::string render_model_provider_detail(Json mp);
std::string render_provider_detail(Json provider);
std::string render_secret_detail(Json secret);
std::string render_model_binding_detail(Json binding);

// ── Files ────────────────────────────────────────────────────────────────

std::string render_file_list(Json answer);
std::string render_file_detail(Json file, std::string_view name);

// ── Gateway metrics ──────────────────────────────────────────────────────

// The value of the label named exactly `label` in a Prometheus sample
// line's label set (`parent_workload` is another label than `workload`),
// escapes undone; nothing when the line has no such label.
std::optional<std::string> _extract_label(std::string_view line, std::string_view label);

// The metrics table from the /usage answer and the /prometheus-metrics
// answer (either may be null when its call failed).
std::string render_metrics(Json usage, Json metrics, std::string_view context_ns);

}  // namespace kiv
