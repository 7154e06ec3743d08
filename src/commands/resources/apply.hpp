#pragma once
// Sending manifests to the platform's apply endpoint: `kiv apply -f` and the
// manifest branch of `kiv create`.
#include <string>

#include "client/deps.hpp"
#include "util/json.hpp"

namespace kiv {

// `kiv create -f FILE`: one manifest as a new resource; Agents get a fresh
// instance name.
void _create_from_manifest(const std::string& file, Deps& deps);

// What the platform did with one applied document: "✓ {name} {action}.".
std::string render_apply_result(Json answer);

}  // namespace kiv
