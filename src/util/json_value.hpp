#pragma once
// JSON trees that the client builds or changes: request bodies and the
// configuration file. Members keep the order in which they were added.
// Platform answers are read through the views of json.hpp instead.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/json.hpp"

namespace kiv {

using JsonValue = nlohmann::ordered_json;

// The compact request-body form: no spaces, non-ASCII as \u escapes.
std::string json_body(const JsonValue& v);

// The output form of json.hpp's json_output, for a built tree.
std::string json_output(const JsonValue& v);

// Text parsed into a tree, with the reader's guarantees (depth bounded,
// invalid UTF-8 repaired, numbers beyond 64 bits kept as their text in a
// string); nothing when it is not JSON.
std::optional<JsonValue> parse_value(std::string_view text);

// A view turned into a tree, to send a received value back or to change it.
JsonValue to_value(Json v);

// A tree parsed into a document, to read it through views (tests, and values
// built in the client that go to a renderer).
JsonDoc to_doc(const JsonValue& v);

}  // namespace kiv
