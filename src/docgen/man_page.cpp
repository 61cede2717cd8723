#include "docgen/man_page.hpp"

#include <map>
#include <string_view>

#include <fmt/format.h>

#include "errors/error.hpp"

namespace vorla::docgen {
namespace {

// What each command does, keyed by its words.
const std::map<std::string, std::string_view, std::less<>> k_command_texts = {
    {"init",
     "Generate a new project repository from a policy pack of a cached registry. vorla chooses "
     "the registry (--registry, else the configured default), the policy pack (--policy, else "
     "defaults.policy of the configuration, else the registry's only pack, else a prompt), the "
     "destination and project name, and the spec (--spec, else the pack's only spec, else a "
     "prompt, else the pack's selectors matched against --type, --lang and --framework). It then "
     "composes and checks the spec, renders every file in memory, shows a summary, asks for "
     "confirmation and writes the files. Nothing is written before the plan is complete and "
     "confirmed. With --dry-run the plan is shown and nothing is created. With --pack-dir the "
     "pack is read from a folder on disk instead, and no registry or cache is used."},
    {"registry",
     "Manage the registries: git repositories whose vorla.toml manifest lists policy packs. "
     "Without a sub-command, the same as registry list."},
    {"registry list",
     "Show the configured registries and the registries in the cache: id, whether enabled, cache "
     "status, number of packs, last synchronisation and source. The selected registry is marked "
     "with an asterisk."},
    {"registry refresh",
     "Fetch registries again: the one named by --registry, else the default registry, else every "
     "enabled registry. Each is cloned afresh and its packs checked."},
    {"registry add",
     "Clone the registry at SOURCE into the cache, check its manifest and packs, and add it to the "
     "configuration. The first registry added becomes the default registry."},
    {"registry remove",
     "Forget the registry named by its id or source and delete its cache, after confirmation."},
    {"policy",
     "Inspect registry and policy pack selection. Without a sub-command, the same as "
     "policy resolve."},
    {"policy resolve",
     "Show how the registry and policy pack are selected from the options and the configuration."},
    {"policy list",
     "List the cached registries with their sources and pack counts; with --verbose also their "
     "packs."},
    {"explain",
     "Show the working directory and the registries that registry refresh would act on, each with "
     "its source and whether it is enabled."},
    {"cache",
     "Manage the cache of fetched registries. Without a sub-command, the same as cache list."},
    {"cache path", "Print the cache folder."},
    {"cache list", "List the cached registries, their pack counts and last synchronisation."},
    {"cache clear",
     "Delete cached registries and reset the cache state, after confirmation: only the selected "
     "registry when one is selected by --registry or defaults.registry, else all of them. The "
     "configuration is not changed."},
    {"config",
     "Read and change the configuration file. Without a sub-command, the same as config list."},
    {"config path", "Print the location of the configuration file."},
    {"config list", "Print the whole configuration as TOML."},
    {"config get", "Print the value of a settable key (\"<unset>\" when it is not set)."},
    {"config set",
     "Set a key: defaults.registry (an id or source; empty to unset) or defaults.non_interactive "
     "(1/true/yes/on or 0/false/no/off). The whole file is rewritten."},
    {"doctor",
     "Check the tools vorla relies on: git (required) and mise (optional). A missing git fails "
     "with status 30."},
    {"doctor fix",
     "Install missing required tools through the system package manager (apt, dnf, yum, pacman or "
     "zypper, run with sudo). mise is installed from its signed installer only after its OpenPGP "
     "signature is verified. A failed installation is reported and the command still exits 0."},
    {"setup", "Not implemented yet; says so."},
    {"update", "Not implemented yet; says so."},
    {"upgrade", "Not implemented yet; says so."},
    {"help", "Print the help of the program or of the given command."},
};

// What each option means, keyed by "{command words} {option}" ("" for the global options).
const std::map<std::string, std::string_view, std::less<>> k_option_texts = {
    {"--dry-run",
     "Show what would change and change nothing (init, registry, config set, cache clear)."},
    {"--verbose", "More detail; repeat (-vv) for trace lines."},
    {"--quiet", "Less output; repeat (-qq) to hide success and warning lines too."},
    {"--json",
     "Silence all output except the values printed for scripts (config get, config list, config "
     "path, cache path, the rows of registry list and cache list). Errors still appear."},
    {"--config", "Use this configuration file instead of the default one."},
    {"--cwd", "The working directory that relative paths of init start from (default \".\")."},
    {"--ci", "Plain output without colours or symbols, and no prompts."},
    {"--non-interactive", "No prompts; defaults are taken or the command fails."},
    {"--yes", "Answer yes to confirmations."},
    {"--registry", "The registry to use, by id or source."},
    {"--policy", "The policy pack to use."},
    {"config get KEY", "defaults.registry or defaults.non_interactive."},
    {"config set ASSIGNMENT", "KEY=VALUE, for example defaults.registry=example.starter."},
    {"registry add SOURCE",
     "Anything git clone accepts: a URL, a host:path address or a local path."},
    {"registry remove REGISTRY", "The registry's id or its source."},
    {"doctor fix --optional", "Also install missing optional tools: all of them, or those named."},
    {"init --project-name", "The project name (default: the destination's folder name)."},
    {"init --spec", "The spec to use, by key or alias."},
    {"init --type", "The project type, for the pack's selectors and templates."},
    {"init --lang", "The language, for the pack's selectors and templates."},
    {"init --framework", "The framework, for the pack's selectors and templates."},
    {"help COMMAND", "The command words whose help to print."},
};

constexpr std::string_view k_category_names[] = {
    "interaction", "configuration", "cache state", "registry", "policy pack", "policy document",
    "spec",        "validation",    "template",    "tooling",  "system",      "child process",
};

// Escapes text for roff: backslashes, minus signs, and a control character at a line start.
std::string roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  std::string safe;
  bool line_start = true;
  for (char c : out) {
    if (line_start && (c == '.' || c == '\'')) safe += "\\&";
    safe += c;
    line_start = c == '\n';
  }
  return safe;
}

std::string bold(std::string_view text) { return "\\fB" + roff(text) + "\\fR"; }
std::string italic(std::string_view text) { return "\\fI" + roff(text) + "\\fR"; }

std::string option_key(const CommandDoc& command, const OptionDoc& option) {
  const std::string name = option.main_name();
  return command.path.empty() ? name : command.path_text() + " " + name;
}

std::string positional_usage(const OptionDoc& positional) {
  const std::string name = italic(positional.value_name) + (positional.many ? " ..." : "");
  return positional.required ? name : "[" + name + "]";
}

std::string option_heading(const OptionDoc& option) {
  std::string out;
  for (const auto& spelling : option.spellings()) {
    out += (out.empty() ? "" : ", ") + bold(spelling);
  }
  if (option.takes_value) {
    out += option.optional_values ? " [" + italic(option.value_name) + " ...]"
                                  : " " + italic(option.value_name);
  }
  return out;
}

std::string synopsis_line(const CommandDoc& command) {
  std::string out = ".B vorla\n";
  std::string rest = "[" + italic("GLOBAL OPTIONS") + "] " + bold(command.path_text());
  bool has_options = false;
  for (const auto& option : command.options) {
    if (option.main_name() != "--help") has_options = true;
  }
  if (has_options) rest += " [" + italic("OPTIONS") + "]";
  for (const auto& positional : command.positionals) rest += " " + positional_usage(positional);
  return out + rest + "\n.br\n";
}

void describe_options(std::string& out, const CommandDoc& command,
                      const std::vector<OptionDoc>& options) {
  for (const auto& option : options) {
    out += ".TP\n";
    out += option.spellings().empty() ? italic(option.value_name) : option_heading(option);
    out += "\n" + roff(option_text(command, option)) + "\n";
  }
}

void describe_command(std::string& out, const CommandDoc& command) {
  std::string heading = "vorla " + command.path_text();
  for (const auto& positional : command.positionals) {
    const std::string name = positional.value_name + (positional.many ? " ..." : "");
    heading += positional.required ? " " + name : " [" + name + "]";
  }
  out += ".SS \"" + roff(heading) + "\"\n";
  out += roff(command_text(command)) + "\n";
  std::vector<OptionDoc> shown;
  for (const auto& option : command.options) {
    if (option.main_name() != "--help") shown.push_back(option);
  }
  if (!command.positionals.empty() || !shown.empty()) {
    describe_options(out, command, command.positionals);
    describe_options(out, command, shown);
  }
  for (const auto& sub : command.commands) describe_command(out, sub);
}

// One row per error kind, the status and category on the first row of each category; no text
// blocks, which tbl cannot break across pages.
std::string exit_status_table() {
  std::map<int, std::vector<std::string>> titles;
  std::map<int, std::string> names;
  for (std::size_t i = 0; i < errors::k_error_kind_count; ++i) {
    const auto kind = static_cast<errors::ErrorKind>(i);
    const auto category = errors::category(kind);
    const int status = errors::exit_status(category);
    titles[status].push_back(fmt::format("{} ({})", errors::title(kind), errors::code(kind)));
    names[status] = std::string(k_category_names[static_cast<std::size_t>(category)]);
  }
  std::string out =
      "An error is printed once on standard error: its title and code, then indented details.\n"
      "Status 2 also answers a command line the parser rejects.\n"
      ".PP\n.TS\nl l l.\n\\fBStatus\\fR\t\\fBCategory\\fR\t\\fBErrors\\fR\n"
      "0\tsuccess\t(also after \\-\\-help and \\-\\-version)\n";
  for (const auto& [status, list] : titles) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      out += i == 0 ? fmt::format("{}\t{}\t", status, roff(names[status])) : std::string("\t\t");
      out += roff(list[i]) + "\n";
    }
  }
  return out + ".TE\n";
}

constexpr std::string_view k_description = R"(.B vorla
creates new project repositories from policy packs: directory trees that hold a policy (the rule
book every generated project follows), a set of specs (one per kind of project) and the templates
they render.
Packs are published in git registries: repositories with a
.I vorla.toml
manifest at their root.
vorla clones registries into a per-user cache with
.BR git (1)
and generates a project from the spec you pick, interactively or, with
.BR \-\-ci ,
in scripts and CI.
.PP
Exactly one command runs per invocation.
Global options may be given before the command, between a command and its sub-command, or after
it.
Text values must be valid UTF-8.
)";

constexpr std::string_view k_environment = R"(.TP
.B HOME
The home directory, from which the configuration and cache folders are derived; when unset, the
password database is asked.
.TP
.B XDG_CONFIG_HOME
Base of the configuration folder when it holds an absolute path (default
.IR ~/.config ).
.TP
.B XDG_CACHE_HOME
Base of the cache folder when it holds an absolute path (default
.IR ~/.cache ).
.TP
.B NO_COLOR
When set, no colours or symbols are used.
.TP
.B CLICOLOR
When set to 0, no colours or symbols are used.
.TP
.B CLICOLOR_FORCE
When set to anything other than 0, colours and symbols are used even when standard output is not
a terminal.
.TP
.B TERM
Colours need a terminal type that is set and is not
.IR dumb .
.TP
.B VORLA_AUTHOR
The author shown to templates; else
.BR GIT_AUTHOR_NAME ,
else
.BR USER ,
else "Unknown Author".
.TP
.B GIT_AUTHOR_NAME
The author when
.B VORLA_AUTHOR
is not set.
.TP
.B USER
The author when neither of the two above is set.
.TP
.B VORLA_COPYRIGHT_HOLDER
The copyright holder shown to templates; else the author.
.TP
.B PATH
Where
.B git
and, for
.BR doctor ,
the package managers are found.
.TP
.B TMPDIR
Where
.B doctor fix
keeps the downloaded mise installer while it is verified.
.PP
A policy pack may let its templates read further environment variables that it names explicitly.
The options have no environment-variable forms.
)";

constexpr std::string_view k_files = R"(.TP
.I ~/.config/vorla/config.toml
The configuration: registries and defaults
.RI ( $XDG_CONFIG_HOME/vorla/config.toml ;
.B \-\-config
names another file).
.TP
.I ~/.cache/vorla/state/state.json
The cache state: what was fetched from each registry, with ids, sources, commits and times.
.TP
.I ~/.cache/vorla/registries/ID/
The working copy of registry ID; each policy pack is a folder in it.
.TP
.I ~/.cache/vorla/tmp/
Clones in progress.
.PP
The cache folders follow
.B XDG_CACHE_HOME
in the same way.
)";

constexpr std::string_view k_examples = R"(Add a registry and make it the default:
.PP
.RS
.EX
vorla registry add https://git.example.com/platform/registry.git
.EE
.RE
.PP
Generate a project interactively into ./billing:
.PP
.RS
.EX
vorla init billing
.EE
.RE
.PP
Generate without prompts, as in CI:
.PP
.RS
.EX
vorla init \-\-ci \-\-yes \-\-registry example.starter \-\-policy service \e
  \-\-spec python\-service \-\-project\-name billing services/billing
.EE
.RE
.PP
Preview the files a spec would produce:
.PP
.RS
.EX
vorla init \-\-dry\-run \-\-policy service \-\-spec go\-service /tmp/try
.EE
.RE
.PP
Show and change the default registry:
.PP
.RS
.EX
vorla config get defaults.registry
vorla config set defaults.registry=example.starter
.EE
.RE
)";

}  // namespace

std::string command_text(const CommandDoc& command) {
  const auto found = k_command_texts.find(command.path_text());
  if (found != k_command_texts.end()) return std::string(found->second);
  return command.about;
}

std::string option_text(const CommandDoc& command, const OptionDoc& option) {
  if (!option.help.empty()) return option.help;
  const auto found = k_option_texts.find(option_key(command, option));
  return found == k_option_texts.end() ? std::string() : std::string(found->second);
}

std::vector<std::string> undescribed(const CommandDoc& root) {
  std::vector<std::string> missing;
  auto check_options = [&](const CommandDoc& command) {
    for (const auto* list : {&command.options, &command.positionals}) {
      for (const auto& option : *list) {
        if (option_text(command, option).empty()) missing.push_back(option_key(command, option));
      }
    }
  };
  check_options(root);
  for (const CommandDoc* command : all_commands(root)) {
    if (command_text(*command).empty()) missing.push_back(command->path_text());
    check_options(*command);
  }
  return missing;
}

std::string man_page(const CommandDoc& root, const InstalledDocs& docs) {
  std::string out = "'\\\" t\n";
  out += fmt::format(".TH VORLA 1 \"\" \"vorla {}\" \"User Commands\"\n", cli::k_program_version);
  out += ".SH NAME\nvorla \\- policy\\-driven repository generation\n";
  out += ".SH SYNOPSIS\n.B vorla\n[" + italic("GLOBAL OPTIONS") + "] " + italic("COMMAND") + " [" +
         italic("ARGUMENTS") + "]\n.br\n";
  // Every command line that is complete: leaves, and groups whose sub-command is optional.
  for (const CommandDoc* command : all_commands(root)) {
    if (command->commands.empty() || !command->needs_command) out += synopsis_line(*command);
  }
  out += ".B vorla\n\\-\\-help | \\-\\-version\n";
  out += ".SH DESCRIPTION\n" + std::string(k_description);
  out += ".SH COMMANDS\n";
  for (const auto& command : root.commands) describe_command(out, command);
  out += ".SH GLOBAL OPTIONS\nThese options are accepted by every command, in any position.\n";
  describe_options(out, root, root.options);
  out += ".SH ENVIRONMENT\n" + std::string(k_environment);
  out += ".SH FILES\n" + std::string(k_files);
  out += ".SH EXIT STATUS\n" + exit_status_table();
  out += ".SH EXAMPLES\n" + std::string(k_examples);
  out +=
      ".SH SEE ALSO\n.BR git (1)\n.PP\nThe user guide, the pack author's guide and an example "
      "registry in\n.IR " +
      roff(docs.doc_dir) + " ;\nthe JSON Schemas of the documents in\n.IR " +
      roff(docs.schema_dir) + " .\n";
  return out;
}

}  // namespace vorla::docgen
