/*
 * Turns YAML text into Json by walking each yaml-cpp node recursively. convert handles sequences
 * and maps and hands the leaves to scalar, which picks a type from the spelling of unquoted text.
 * Documents that come out as null are dropped.
 */
#include "state/yaml_json.hpp"

#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <regex>

namespace kivsim {

namespace {

Json scalar(const YAML::Node& node) {
  const std::string& v = node.Scalar();
  // The tag checks come first so that "true" in quotes stays a string.
  if (node.Tag() == "!") return v;  // quoted
  if (node.Tag() == "tag:yaml.org,2002:str" || node.Tag() == "!!str") return v;
  if (v.empty() || v == "~" || v == "null" || v == "Null" || v == "NULL") return nullptr;
  if (v == "true" || v == "True" || v == "TRUE") return true;
  if (v == "false" || v == "False" || v == "FALSE") return false;
  static const std::regex integer("[-+]?[0-9]+");
  static const std::regex number("[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?");
  if (std::regex_match(v, integer)) {
    // strtoll reports overflow through errno, so it is cleared first; an integer too large for
    // long long falls through to the double case below.
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(v.c_str(), &end, 10);
    if (errno == 0) return n;
  }
  if (std::regex_match(v, number)) return std::strtod(v.c_str(), nullptr);
  return v;
}

Json convert(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      return nullptr;
    case YAML::NodeType::Scalar:
      return scalar(node);
    case YAML::NodeType::Sequence: {
      Json out = Json::array();
      for (const auto& e : node) out.push_back(convert(e));
      return out;
    }
    case YAML::NodeType::Map: {
      Json out = Json::object();
      for (const auto& kv : node) {
        const Json key = convert(kv.first);
        // Json keys are strings, so a plain key 8080 is stored as "8080".
        out[key.is_string() ? key.get<std::string>() : dump(key)] = convert(kv.second);
      }
      return out;
    }
  }
  return nullptr;
}

}  // namespace

std::vector<Json> yaml_documents(const std::string& text) {
  std::vector<Json> out;
  for (const YAML::Node& doc : YAML::LoadAll(text)) {
    Json j = convert(doc);
    if (!j.is_null()) out.push_back(std::move(j));
  }
  return out;
}

}  // namespace kivsim
