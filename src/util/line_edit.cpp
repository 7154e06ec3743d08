#include "util/line_edit.hpp"

#include <histedit.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "util/dynlib.hpp"
#include "util/interrupt.hpp"

namespace kiv {

// The libedit functions used, looked up when the first editor opens.
struct LineEditor::Api {
  decltype(&el_init) init;
  decltype(&el_end) end;
  decltype(&el_set) set;
  decltype(&el_get) get;
  decltype(&el_gets) gets;
  decltype(&el_source) source;
  decltype(&el_resize) resize;
  decltype(&history_init) hist_init;
  decltype(&history_end) hist_end;
  decltype(&history) hist;
};

namespace {

constexpr char MARK = '\1';

template <class Fn>
Fn sym(const char* name) {
  return reinterpret_cast<Fn>(lazy_symbol(KIV_LIBEDIT_SONAME, name));
}

// Reads one character for libedit: UTF-8 decoded here, so input does not
// depend on the process's locale, and Ctrl-C (the interrupt flag, polled in
// short slices) ends the read as an error, which ends the line.
int read_char(EditLine*, wchar_t* out) {
  unsigned char bytes[4];
  std::size_t have = 0, need = 1;
  while (have < need) {
    if (interrupt_requested()) return -1;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(STDIN_FILENO, bytes + have, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) return have == 0 ? 0 : (*out = 0xFFFD, 1);
    if (have == 0) {
      const unsigned char b = bytes[0];
      need = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
      if (need == 0) {
        *out = 0xFFFD;
        return 1;
      }
    } else if ((bytes[have] & 0xC0) != 0x80) {
      // A broken sequence: what was read so far stands for one replacement.
      *out = 0xFFFD;
      return 1;
    }
    ++have;
  }
  std::uint32_t cp = need == 1 ? bytes[0] : bytes[0] & (0x7F >> need);
  for (std::size_t i = 1; i < need; ++i) cp = (cp << 6) | (bytes[i] & 0x3F);
  *out = static_cast<wchar_t>(cp);
  return 1;
}

// The prompt of the line being read (one line is read at a time).
const char* current_prompt = "";

char* prompt_of(EditLine*) { return const_cast<char*>(current_prompt); }

// libedit draws and measures text through the C library's wide-character
// functions, which follow the locale: editing uses a UTF-8 one (the user's
// own when it is UTF-8), set for this thread only while libedit runs.
locale_t utf8_locale() {
  locale_t own = ::newlocale(LC_CTYPE_MASK, "", nullptr);
  if (own && std::strcmp(::nl_langinfo_l(CODESET, own), "UTF-8") == 0) return own;
  if (own) ::freelocale(own);
  return ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
}

class LocaleScope {
 public:
  explicit LocaleScope(void* loc) : old_(loc ? ::uselocale(static_cast<locale_t>(loc)) : nullptr) {}
  ~LocaleScope() {
    if (old_) ::uselocale(old_);
  }
  LocaleScope(const LocaleScope&) = delete;
  LocaleScope& operator=(const LocaleScope&) = delete;

 private:
  locale_t old_;
};

}  // namespace

std::string mark_prompt_sequences(std::string_view prompt) {
  std::string s;
  s.reserve(prompt.size() + 8);
  std::size_t i = 0;
  bool after_run = false;  // the last byte written closes a run of sequences
  while (i < prompt.size()) {
    if (prompt[i] == '\x1b' && i + 1 < prompt.size() && prompt[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < prompt.size() && !(prompt[j] >= '@' && prompt[j] <= '~')) ++j;
      if (j < prompt.size()) ++j;
      // Sequences side by side share one pair of marks: libedit does not
      // take a mark that closes one run and opens the next.
      if (!s.empty() && s.back() == MARK && after_run) {
        s.pop_back();
      } else {
        s.push_back(MARK);
      }
      s.append(prompt.substr(i, j - i));
      s.push_back(MARK);
      after_run = true;
      i = j;
      continue;
    }
    s.push_back(prompt[i++]);
    after_run = false;
  }
  return s;
}

std::unique_ptr<LineEditor> LineEditor::open() {
  const char* term = std::getenv("TERM");
  // Editing needs a terminal whose kind is known; a dumb one (an editor's
  // shell buffer) edits lines itself.
  if (!term || !*term || std::strcmp(term, "dumb") == 0) return nullptr;
  std::unique_ptr<LineEditor> ed(new LineEditor);
  auto api = std::make_unique<Api>();
  try {
    api->init = sym<decltype(api->init)>("el_init");
    api->end = sym<decltype(api->end)>("el_end");
    api->set = sym<decltype(api->set)>("el_set");
    api->get = sym<decltype(api->get)>("el_get");
    api->gets = sym<decltype(api->gets)>("el_gets");
    api->source = sym<decltype(api->source)>("el_source");
    api->resize = sym<decltype(api->resize)>("el_resize");
    api->hist_init = sym<decltype(api->hist_init)>("history_init");
    api->hist_end = sym<decltype(api->hist_end)>("history_end");
    api->hist = sym<decltype(api->hist)>("history");
  } catch (const std::runtime_error&) {
    return nullptr;  // no libedit: plain reads still work
  }
  ed->locale_ = utf8_locale();
  LocaleScope scope(ed->locale_);
  EditLine* el = api->init("kiv", stdin, stdout, stderr);
  if (!el) return nullptr;
  ed->el_ = el;
  ed->api_ = std::move(api);
  const Api& a = *ed->api_;
  History* h = a.hist_init();
  if (h) {
    HistEvent ev;
    a.hist(h, &ev, H_SETSIZE, 1000);
    a.hist(h, &ev, H_SETUNIQUE, 1);
    a.set(el, EL_HIST, a.hist, h);
    ed->hist_ = h;
  }
  a.set(el, EL_EDITOR, "emacs");
  a.set(el, EL_SIGNAL, 0);  // Ctrl-C is the caller's (an InterruptScope)
  a.set(el, EL_GETCFN, &read_char);
  a.set(el, EL_PROMPT_ESC, &prompt_of, MARK);
  // Ctrl-R searches the history backwards, as in shells.
  a.set(el, EL_BIND, "^R", "em-inc-search-prev", static_cast<const char*>(nullptr));
  a.source(el, nullptr);  // the user's ~/.editrc, when there is one
  return ed;
}

LineEditor::~LineEditor() {
  if (api_) {
    LocaleScope scope(locale_);
    if (el_) api_->end(static_cast<EditLine*>(el_));
    if (hist_) api_->hist_end(static_cast<History*>(hist_));
  }
  if (locale_) ::freelocale(static_cast<locale_t>(locale_));
}

std::optional<std::string> LineEditor::read(std::string_view prompt) {
  auto* el = static_cast<EditLine*>(el_);
  prompt_ = mark_prompt_sequences(prompt);
  current_prompt = prompt_.c_str();
  LocaleScope scope(locale_);
  api_->resize(el);  // the window may have changed since the last line
  int count = 0;
  const char* line = api_->gets(el, &count);
  if (!line || count <= 0) return std::nullopt;
  std::string text(line, static_cast<std::size_t>(count));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (hist_ && !text.empty()) {
    HistEvent ev;
    api_->hist(static_cast<History*>(hist_), &ev, H_ENTER, text.c_str());
  }
  return text;
}

}  // namespace kiv
