#pragma once
// YAML manifests as JSON values (yaml-cpp underneath): maps keep their key
// order; plain scalars become null, booleans and numbers where YAML 1.2's core
// schema says so, quoted scalars stay texts.
#include <string>
#include <vector>

#include "state/json.hpp"

namespace kivsim {

// Every non-empty document of the text. Throws YAML::Exception on bad YAML.
std::vector<Json> yaml_documents(const std::string& text);

}  // namespace kivsim
