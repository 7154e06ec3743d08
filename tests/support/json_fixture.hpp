#pragma once
// Renderer tests write their inputs as JSON literals. `Json` here is such a
// literal that reads, where a renderer expects a view, as a freshly parsed
// document (kept alive inside it), so the test goes through the same reader
// as the platform's answers.
#include <string>
#include <string_view>
#include <type_traits>

#include "util/json.hpp"
#include "util/json_value.hpp"

namespace kiv::testing_json {

class Json {
 public:
  using Init = std::initializer_list<nlohmann::detail::json_ref<JsonValue>>;

  Json() = default;
  Json(const Json& o) : v_(o.v_) {}
  Json& operator=(const Json& o) {
    v_ = o.v_;
    return *this;
  }
  Json(Init init) : v_(init) {}  // NOLINT: literals read as literals
  template <class T, std::enable_if_t<std::is_constructible_v<JsonValue, T&&> &&
                                          !std::is_same_v<std::decay_t<T>, Json>,
                                      int> = 0>
  Json(T&& x) : v_(std::forward<T>(x)) {}  // NOLINT

  static Json parse(std::string_view text) { return JsonValue::parse(text); }
  static Json array(Init init = {}) { return JsonValue::array(init); }
  static Json object() { return JsonValue::object(); }

  // The view of the literal, parsed anew; valid while this literal lives.
  operator kiv::Json() const {  // NOLINT
    doc_ = to_doc(v_);
    return doc_.root();
  }
  operator const JsonValue&() const { return v_; }  // NOLINT: nests inside other literals

  JsonValue& operator[](const std::string& key) { return v_[key]; }
  JsonValue& operator[](std::size_t i) { return v_[i]; }
  Json operator[](std::size_t i) const { return v_.at(i); }
  bool is_null() const { return v_.is_null(); }
  std::string dump() const { return v_.dump(); }

 private:
  JsonValue v_;
  mutable JsonDoc doc_;
};

}  // namespace kiv::testing_json
