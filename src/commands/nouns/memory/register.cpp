// The options, help texts and Examples block of `kiv memory`.
#include "commands/nouns/memory/memory.hpp"

#include "commands/common/output.hpp"

namespace kiv {

namespace {

// One memory action: every one of them starts with the Memory's name and
// takes -n, before its own arguments.
void _mem_p(Cmd& memory, MemoryOptions& o, std::string_view action, const std::string& help,
            const std::function<void(Cmd&)>& own = {}) {
  // `o` is captured by reference and has to outlive the callback. `own` is copied, since the
  // lambda passed in is a temporary that is gone once this function returns.
  memory.action({action}, help, o.memory_action, [&o, own](Cmd& sub) {
    sub.add("memory_name", o.memory_name, "Memory resource name").required();
    sub.add("-n,--namespace", o.ns, "Namespace");
    // "archive" passes no `own`, and calling an empty std::function would throw.
    if (own) own(sub);
  });
}

}  // namespace

void register_memory(Cmd& root, CommandTable& commands, const std::function<void(const MemoryOptions&)>& handler) {
  // All actions fill the same MemoryOptions. cat, put, rm and versions share `path`, and
  // show-version, restore and redact share `version_id`, so a default given to such a field for
  // one action would reach the others too.
  add_command<MemoryOptions>(
      root, commands, {"memory", "mem"}, "Manage entries and versions inside a Memory",
      [](Cmd& mem, MemoryOptions& o) {
        _mem_p(mem, o, "ls", "List entries in a memory", [&o](Cmd& c) {
          c.add("--prefix", o.prefix, "Filter to entries whose path starts with PREFIX");
          // Stays unset when the flag is absent, which keeps "no depth" apart from a depth of 0.
          c.add("--depth", o.depth, "Max path depth below --prefix");
        });
        _mem_p(mem, o, "cat", "Print an entry's content", [&o](Cmd& c) {
          c.add("path", o.path, "Entry path (e.g. /preferences/formatting.md)").required();
        });
        _mem_p(mem, o, "put", "Create or update an entry", [&o](Cmd& c) {
          c.add("path", o.path, "Entry path").required();
          // Neither source is required, and no conflict between the two is declared here. Both are
          // optionals, so the handler can tell an empty --content from one that was not given.
          c.add("--content", o.content, "Inline content (alternative to --from-file/stdin)");
          c.add("--from-file", o.from_file, "Read content from a local file");
        });
        _mem_p(mem, o, "rm", "Delete an entry", [&o](Cmd& c) { c.add("path", o.path, "Entry path").required(); });
        // Positionals are declared in the order they are typed, after the Memory's name: "mv
        // team-notes /drafts/plan.md /plans/q3.md" fills memory_name, src and dst. Swapping the
        // two lines would reverse the rename.
        _mem_p(mem, o, "mv", "Rename an entry", [&o](Cmd& c) {
          c.add("src", o.src, "Source path").required();
          c.add("dst", o.dst, "Destination path").required();
        });
        _mem_p(mem, o, "import", "Bulk import a local directory into a memory",
               [&o](Cmd& c) { c.add("--from-dir", o.from_dir, "Local directory to import").required(); });
        _mem_p(mem, o, "export", "Bulk export a memory to a local directory",
               [&o](Cmd& c) {
                 c.add("--to-dir", o.to_dir, "Local directory to export into").required();
                 add_extract_limit_options(c, o.limits);
               });
        _mem_p(mem, o, "versions", "List version history", [&o](Cmd& c) {
          // Here the path is an optional flag, not a required positional. Left empty, it makes
          // memory_versions_path send no filter.
          c.add("--path", o.path, "Filter by entry path");
          // The "50" is only the text shown in the help. The value itself is the initializer of
          // MemoryOptions::limit, so the two have to change together. A limit of 0 is left out of
          // the request by memory_versions_path.
          c.add("--limit", o.limit, "Max versions to list").default_text("50");
        });
        _mem_p(mem, o, "show-version", "Show one version, including content", [&o](Cmd& c) {
          c.add("version_id", o.version_id, "Version ID").required();
          add_output_option(c, o.output);
        });
        _mem_p(mem, o, "restore", "Write a version's content back as a new version",
               [&o](Cmd& c) { c.add("version_id", o.version_id, "Version ID").required(); });
        _mem_p(mem, o, "redact", "Scrub content from a historical version",
               [&o](Cmd& c) { c.add("version_id", o.version_id, "Version ID").required(); });
        _mem_p(mem, o, "archive", "Archive a memory (one-way; read-only after this)");
        // The raw string ends at the first closing parenthesis followed directly by a double
        // quote, so no example may contain that pair. Other quotes, as around the --content value,
        // need no escaping.
        mem.examples(R"(
      Examples:
        kiv memory ls team-notes
        kiv memory ls team-notes --prefix /preferences --depth 1
        kiv memory cat team-notes /preferences/formatting.md
        kiv memory put team-notes /preferences/formatting.md --content "Use British spelling."
        kiv memory put team-notes /runbooks/deploy.md --from-file ./deploy.md
        kiv memory rm team-notes /scratch/old.md
        kiv memory mv team-notes /drafts/plan.md /plans/q3.md
        kiv memory import team-notes --from-dir ./seed      # every file under ./seed
        kiv memory export team-notes --to-dir ./backup
        kiv memory versions team-notes
        kiv memory versions team-notes --path /preferences/formatting.md
        kiv memory show-version team-notes v-7f3a
        kiv memory restore team-notes v-7f3a                 # writes it back as a new version
        kiv memory redact team-notes v-7f3a                  # scrubs a leaked secret
        kiv memory archive team-notes                        # one-way: read-only
  )");
      },
      handler);
}

}  // namespace kiv
