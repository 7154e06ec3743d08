/*
 * Builds the home screen as one string: the logo, a line about the connection, then the command
 * groups in a fixed order. Nothing is printed here, and only the connection line depends on the
 * context passed in. The command lines are written by hand, not read from the command tree, so a
 * command that is added, renamed or given other flags has to be changed here as well.
 */
#include "cli/home.hpp"

#include "util/style.hpp"
#include "util/text.hpp"
#include "util/view.hpp"

namespace kiv {

namespace {

// Styles the command word alone. Arguments and padding stay in the plain literals, so the
// description columns are aligned by hand.
std::string w(const char* word) { return styled(WHITE, word); }
std::string title(const char* t) { return "  " + styled(BOLD, t) + "\n"; }

}  // namespace

std::string render_home(const Context& ctx) {
  std::string s = kiv_logo() + "\n";
  if (!ctx.empty()) {
    // The namespace and address are data, not literals of this program, so they pass through
    // safe_text before they reach the terminal. `*` gets fixed wording instead.
    const std::string ns = ctx.ns == "*" ? "all (admin)" : safe_text(ctx.ns);
    s += "  " + styled(DIM, "Connected to " + safe_text(ctx.url) + "  namespace: " + ns) + "\n\n";
  } else {
    s += "  " + styled(YELLOW, "Not logged in.") + " Run: " + styled(BOLD, "kiv login <url>") + "\n\n";
  }
  // title() ends with a single newline; the blank line between groups comes from the double
  // newline that closes the last line of each group.
  s += title("Connection:");
  s += "    " + w("login") + " <url> [--token <tok>]              Connect to a Kiv platform\n";
  s += "    " + w("logout") + "  /  " + w("context list") + "|" + w("use") + "|" + w("delete") +
       " <n>  Manage auth contexts\n\n";
  s += title("Resources:");
  // The escaped quotes take two characters in the source but one on the screen, so align this line
  // by its printed width.
  s += "    " + w("run") + " <name> --agent <a> --task \"<prompt>\"   Run a task agent\n";
  s += "    " + w("create") + " <type> <name> [flags]             Create: skill, model-provider, secret, provider\n";
  s += "    " + w("create") + " -f <file>                         Create from YAML (agent, provider, ...)\n";
  s += "    " + w("apply") + " -f <file>                          Create or update from YAML\n";
  s += "    " + w("get") + " [<type>] [<name>]                    List or describe: agents,\n";
  // Continues the description of `get`, indented by 48 columns so that it falls under that text
  // and not under the command word.
  s += std::string(48, ' ') + "model-providers, providers, secrets, skills, files, metrics, events\n";
  s += "    " + w("delete") + " <type> <name>                     Delete any resource\n";
  // Dimmed text and command words are neighbouring pieces, not nested ones, so neither style has
  // to resume after the other ends.
  s += "    " + styled(DIM, "Advanced: ") + w("create model") + styled(DIM, "/") + w("get models") +
       styled(DIM, " manage ModelBindings — use ModelProvider for most cases") + "\n\n";
  s += title("Files:");
  s += "    " + w("upload") + " <file> [--name NAME] [-d DESC]    Upload a file to the platform file store\n";
  s += "    " + w("download") + " <name> [output] [--version N]   Download a file from the platform file store\n";
  s += "    " + w("get files") + " [<name>]                       List or describe KivFile resources\n\n";
  s += title("Agent Operations:");
  s += "    " + w("logs") + " <name> [--tail N]                   Stream agent logs\n";
  s += "    " + w("exec") + " [-it] <name> [-- cmd]               Exec into an agent container\n";
  s += "    " + w("chat") + " <name>                              Interactive chat with a task agent\n";
  s += "    " + w("relay") + " <name> --token <tok>               Bridge Chrome CDP to a service agent\n";
  s += "    " + w("cp") + " <agent:path|path> <agent:path|path>   Copy files to/from an agent\n";
  s += "    " + w("scaling") + " <name> [--watch]                 Show autoscaling metrics\n";
  s += "    " + w("audit") + " <name> [--verify]                  View cryptographic audit chain\n\n";
  s += title("External Gateway:");
  s += "    " + w("proxy setup") + "                              List external-enabled providers\n";
  s += "    " + w("proxy env") + "                                Export lines for the LLM proxy\n";
  s += "    " + w("proxy provider") + " <name>                    Export lines for an HTTP/Cloud Provider\n";
  s += "    " + w("proxy mcp") + " <name>                         .mcp.json snippet for an MCP Provider\n";
  s += "    " + w("access-key") + " (create|list|show|revoke|rotate|delete)\n\n";
  s += title("Configuration:");
  s += "    " + w("config") + " set|get|list|set-env|unset-env    Manage CLI configuration and agent settings\n\n";
  s += title("Admin:");
  s += "    " + w("admin token create") + " -n <ns>  /  " + w("list") + "  /  " + w("revoke") + " <name>\n";
  s += "    " + w("version") + "\n\n";
  // The manual's closing section uses the same constant, so both show one address. The std::string
  // is needed because two character pointers cannot be added.
  s += "  " + styled(DIM, std::string("Documentation: ") + DOCS_URL) + "\n\n";
  return s;
}

}  // namespace kiv
