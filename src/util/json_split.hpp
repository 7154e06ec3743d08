#pragma once
// Reading a long JSON array one element at a time as its text arrives, so
// that a list of thousands of records is never held whole, neither as text
// nor as a parsed document.
//
// The splitter checks only the array's own frame (brackets, commas, strings
// and nesting depth); each element's text is for the JSON reader to check.
// Text whose first value is not an array is left whole to the caller, who
// parses it in one piece: what an answer means never depends on which way
// it was read.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace kiv {

class JsonArraySplitter {
 public:
  enum class State : unsigned char {
    Start,     // nothing but white space so far
    Array,     // inside the array
    Done,      // the array is closed (white space may follow)
    NotArray,  // the text begins with something else: see take_rest()
    Invalid,   // the array's frame is broken or nested too deep: see error()
  };

  // The text is appended to buffer(), which makes room for `room` more
  // bytes; scan() then calls `element(text)` for each element the new bytes
  // complete, in order. The text handed out is valid until the next
  // buffer().
  std::string& buffer(std::size_t room);
  template <class F>
  void scan(F&& element) {
    std::size_t begin = 0, end = 0;
    while (next(begin, end)) element(std::string_view(buf_.data() + begin, end - begin));
    compact();
  }

  // Ends the reading as Invalid (an element turned out not to be JSON).
  void fail(std::string reason) { invalid(std::move(reason)); }

  // At the end of the text: Done when the array was whole, and Invalid (or
  // NotArray, Start) otherwise.
  State finish();

  State state() const { return state_; }
  const std::string& error() const { return error_; }
  // With NotArray: every byte fed so far, taken over by the caller.
  std::string take_rest() { return std::move(buf_); }

 private:
  bool next(std::size_t& begin, std::size_t& end);
  void compact();
  void invalid(std::string reason);

  enum class Expect : unsigned char { Element, ElementOrClose, CommaOrClose };
  std::string buf_;
  std::size_t pos_ = 0;         // the next byte to look at
  std::size_t start_ = 0;       // where the element being read began
  State state_ = State::Start;
  Expect expect_ = Expect::ElementOrClose;
  bool in_element_ = false;
  bool in_string_ = false;
  bool scalar_ = false;         // the element is a number or a literal
  std::size_t depth_ = 0;       // open brackets, the array's own included
  std::string error_;
};

// An answer read piece by piece: the elements of an array are parsed one at
// a time and handed to `element` as they complete; an answer that is not an
// array is parsed whole at the end and handed over by whole(). Whichever way,
// the answer is taken as JSON exactly when a parse of the whole text would
// take it (of several faults, the one reported may differ).
class JsonListReader {
 public:
  explicit JsonListReader(std::function<void(Json)> element) : element_(std::move(element)) {}

  // Adds the next piece of the answer.
  void feed(std::string_view piece);
  // The same for a reader that appends to the text itself (see
  // JsonArraySplitter::buffer): the buffer, then scan().
  std::string& buffer(std::size_t room) { return split_.buffer(room); }
  void scan();
  // At the end of the answer: false when it is not JSON (error() says why).
  bool finish();

  const std::string& error() const { return error_; }
  bool was_array() const { return was_array_; }
  // The answer parsed whole, when it was not an array.
  const JsonDoc& whole() const { return whole_; }

 private:
  std::function<void(Json)> element_;
  JsonArraySplitter split_;
  JsonDoc doc_;    // one element at a time, its memory reused
  JsonDoc whole_;
  std::string error_;
  bool was_array_ = false;
};

}  // namespace kiv
