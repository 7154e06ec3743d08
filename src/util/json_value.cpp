#include "util/json_value.hpp"

namespace kiv {

std::string json_body(const JsonValue& v) { return v.dump(-1, ' ', true, JsonValue::error_handler_t::replace); }

std::string json_output(const JsonValue& v) { return v.dump(2, ' ', true, JsonValue::error_handler_t::replace); }

JsonValue to_value(Json v) {
  switch (v.kind()) {
    case Json::Kind::Null: return nullptr;
    case Json::Kind::Bool: return v.as_bool();
    case Json::Kind::Int: return v.as_int();
    case Json::Kind::Uint: return v.as_uint();
    case Json::Kind::Double: return v.as_double();
    case Json::Kind::BigNumber:
    case Json::Kind::String: return std::string(v.as_string());
    case Json::Kind::Array: {
      JsonValue a = JsonValue::array();
      for (const Json e : v) a.push_back(to_value(e));
      return a;
    }
    case Json::Kind::Object: {
      JsonValue o = JsonValue::object();
      for (const auto& m : v.items()) o[std::string(m.key)] = to_value(m.value);
      return o;
    }
  }
  return nullptr;
}

std::optional<JsonValue> parse_value(std::string_view text) {
  // The reader checks what nlohmann would not (depth above all: its writer
  // and destructor recurse), then the tree is built from the checked view.
  JsonDoc doc;
  if (!doc.parse(text)) return std::nullopt;
  return to_value(doc.root());
}

JsonDoc to_doc(const JsonValue& v) { return JsonDoc::from(json_body(v)); }

}  // namespace kiv
