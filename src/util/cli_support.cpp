#include "util/cli_support.hpp"

#include <vector>

namespace kiv {

namespace {

// CLI11 prints a footer as it stands; this layout only makes that explicit
// so an upgrade of the library cannot start re-wrapping the examples.
class VerbatimFormatter : public CLI::Formatter {
 public:
  std::string make_footer(const CLI::App* app) const override {
    const std::string footer = app->get_footer();
    return footer.empty() ? std::string{} : footer + "\n";
  }
};

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

bool blank(std::string_view l) { return l.find_first_not_of(" \t\r") == std::string_view::npos; }

}  // namespace

Examples _examples(std::string_view text) {
  const auto lines = lines_of(text);
  std::size_t common = std::string_view::npos;
  for (auto l : lines) {
    if (blank(l)) continue;
    const std::size_t ind = l.find_first_not_of(' ');
    common = std::min(common, ind);
  }
  if (common == std::string_view::npos) common = 0;
  std::string body;
  for (auto l : lines) {
    if (!body.empty() || !blank(l)) {
      body.append(blank(l) ? std::string_view{} : l.substr(common));
      body.push_back('\n');
    }
  }
  // Strip leading and trailing blank space.
  while (!body.empty() && (body.back() == '\n' || body.back() == ' ')) body.pop_back();
  return {std::make_shared<VerbatimFormatter>(), body};
}

void add_examples(CLI::App* sub, std::string_view text) {
  auto ex = _examples(text);
  sub->formatter(ex.formatter);
  sub->footer(ex.epilog);
}

CLI::App* add_command(CLI::App& app, CommandTable& commands, std::string_view name,
                      std::string_view help, Handler handler,
                      std::initializer_list<std::string_view> aliases) {
  CLI::App* sub = app.add_subcommand(std::string(name), std::string(help));
  commands.emplace(std::string(name), handler);
  for (auto a : aliases) {
    sub->alias(std::string(a));
    commands.emplace(std::string(a), handler);
  }
  return sub;
}

}  // namespace kiv
