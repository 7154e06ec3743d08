#pragma once
// Line editing at a terminal for the conversational prompts: arrow keys,
// Ctrl-A/E, Ctrl-R and a history that lives as long as the process (nothing
// is written to disk). Built on libedit, which is opened the first time a
// line is read this way, so other commands never load it.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

class LineEditor {
 public:
  // An editor on standard input and output, or nothing when it cannot be
  // had (libedit missing, a terminal that cannot edit): the caller then
  // reads plainly.
  static std::unique_ptr<LineEditor> open();
  ~LineEditor();
  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;

  // One line without its end, after showing `prompt` (colour sequences in it
  // are allowed); nothing at end of input (Ctrl-D) or when Ctrl-C was
  // pressed (to be read inside an InterruptScope). A line that is not empty
  // joins the history.
  std::optional<std::string> read(std::string_view prompt);

  struct Api;

 private:
  LineEditor() = default;
  std::unique_ptr<Api> api_;
  void* el_ = nullptr;    // EditLine*
  void* hist_ = nullptr;  // History*
  void* locale_ = nullptr;  // locale_t used while editing
  std::string prompt_;    // as libedit is given it: sequences marked
};

// `prompt` with every escape sequence set between two \1 bytes, which
// libedit then writes without counting it toward the cursor's position.
std::string mark_prompt_sequences(std::string_view prompt);

}  // namespace kiv
