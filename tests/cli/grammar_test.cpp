// The command-line grammar, parsed in-process: every accepted form lands in the right field, and
// every rejected one is answered with status 2 and the parser's message on standard error.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "util/unicode.hpp"

namespace vorla::cli {
namespace {

// Builds an argv for parse_command_line with "vorla" as the program name, so callers pass only the
// arguments. The insert happens before any pointer is taken, so every c_str in argv points into
// the local vector, which lives until the call returns. Taking words by value keeps the caller's
// vector out of the insert.
std::variant<Cli, ParseExit> parse(std::vector<std::string> words) {
  words.insert(words.begin(), "vorla");
  std::vector<const char*> argv;
  for (const auto& w : words) argv.push_back(w.c_str());
  return parse_command_line(argv);
}

// Returns the parsed Cli for a line the grammar must accept. A rejection is recorded as a
// non-fatal failure that shows the parser's standard error and output. A default-constructed Cli
// then comes back, so the calling test goes on and its own checks report the fields.
Cli accepted(const std::vector<std::string>& words) {
  auto result = parse(words);
  if (auto* exit = std::get_if<ParseExit>(&result)) {
    ADD_FAILURE() << "rejected: " << exit->err << exit->out;
    return {};
  }
  return std::get<Cli>(std::move(result));
}

// Counterpart of accepted for lines that must end in a ParseExit, which covers rejections and also
// help and version output. An accepted line adds a failure and yields a default ParseExit.
ParseExit answered(const std::vector<std::string>& words) {
  auto result = parse(words);
  if (!std::holds_alternative<ParseExit>(result)) {
    ADD_FAILURE() << "accepted a command line that should not be";
    return {};
  }
  return std::get<ParseExit>(std::move(result));
}

// Joins the words with single spaces for failure messages, e.g. {"-v", "setup"} gives "-v setup".
// The separator depends on out being empty, so a leading empty word leaves no trace and the word
// after it gets no space.
std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// Each -v or --verbose adds one to verbose, and each -q or --quiet adds one to quiet,
// independently. A bundled "-vvq" counts letter by letter. The flags count before the command,
// after it, and between a command and its subcommand.
TEST(Grammar, CountedFlagsAccumulateAndSaturate) {
  struct Case {
    std::vector<std::string> words;
    int verbose;
    int quiet;
  };
  // Three hundred "-v" flags come before the command. The expected 255 means the count stops at
  // that value instead of going on; a count kept modulo 256 would read 44.
  std::vector<std::string> many(300, "-v");
  many.push_back("setup");
  // Each case gives the words and the verbose and quiet counts they must produce, e.g. {"-vv",
  // "-q", "setup"} gives 2 and 1.
  const Case cases[] = {
      {{"setup"}, 0, 0},
      {{"-vv", "-q", "setup"}, 2, 1},
      {{"--quiet", "--quiet", "setup"}, 0, 2},
      {{"-vvq", "setup"}, 2, 1},
      {{"-v", "-v", "setup"}, 2, 0},
      {{"setup", "-v", "--verbose"}, 2, 0},
      {{"-v", "registry", "-v", "list", "-q"}, 2, 1},
      {many, 255, 0},
  };
  for (const Case& c : cases) {
    const Cli cli = accepted(c.words);
    EXPECT_EQ(cli.globals.verbose, c.verbose) << joined(c.words);
    EXPECT_EQ(cli.globals.quiet, c.quiet) << joined(c.words);
  }
}

// The same four options are placed before the command, between registry and add, after the
// positional source, and mixed among them. They appear both in the separate value form ("-C dir",
// "--registry r") and in the joined forms ("-Cdir", "--cwd=dir", "--registry=r"), and every line
// must give the same fields.
TEST(Grammar, GlobalOptionsAreAcceptedAtEveryPosition) {
  const std::vector<std::vector<std::string>> lines = {
      {"--json", "--ci", "-C", "dir", "--registry", "r", "registry", "add", "src"},
      {"registry", "--json", "--ci", "-Cdir", "--registry=r", "add", "src"},
      {"registry", "add", "src", "--json", "--ci", "--cwd", "dir", "--registry", "r"},
      {"registry", "add", "--json", "src", "--cwd=dir", "--ci", "--registry", "r"},
  };
  for (const auto& words : lines) {
    const Cli cli = accepted(words);
    EXPECT_TRUE(cli.globals.json) << joined(words);
    EXPECT_TRUE(cli.globals.ci) << joined(words);
    EXPECT_EQ(cli.globals.cwd, "dir") << joined(words);
    EXPECT_EQ(cli.globals.registry, "r") << joined(words);
    // The command must be RegistryArgs, holding a subcommand that is RegistryAddArgs. The ASSERTs
    // end the test at the first mismatch, before a null pointer or an empty optional is
    // dereferenced.
    const auto* registry = std::get_if<RegistryArgs>(&cli.command);
    ASSERT_NE(registry, nullptr);
    ASSERT_TRUE(registry->command);
    const auto* add = std::get_if<RegistryAddArgs>(&*registry->command);
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->source, "src");
  }
}

// Every global option, each given once before setup, lands in its own field, with -C filling cwd
// and -y filling yes.
TEST(Grammar, EveryGlobalOptionLandsInItsField) {
  const Cli cli =
      accepted({"--dry-run", "--json", "--config", "/tmp/c.toml", "-C", "/tmp/x", "--ci",
                "--non-interactive", "-y", "--registry", "acme.main", "--policy", "base", "setup"});
  const GlobalArgs& g = cli.globals;
  EXPECT_TRUE(g.dry_run);
  EXPECT_TRUE(g.json);
  EXPECT_EQ(g.config, std::filesystem::path("/tmp/c.toml"));
  EXPECT_EQ(g.cwd, "/tmp/x");
  EXPECT_TRUE(g.ci);
  EXPECT_TRUE(g.non_interactive);
  EXPECT_TRUE(g.yes);
  EXPECT_EQ(g.registry, "acme.main");
  EXPECT_EQ(g.policy, "base");

  // With no options given, each flag is false, config, registry and policy are absent, and cwd is
  // "." rather than empty.
  const GlobalArgs defaults = accepted({"setup"}).globals;
  EXPECT_FALSE(defaults.dry_run || defaults.json || defaults.ci || defaults.non_interactive ||
               defaults.yes);
  EXPECT_EQ(defaults.config, std::nullopt);
  EXPECT_EQ(defaults.cwd, ".");
  EXPECT_EQ(defaults.registry, std::nullopt);
  EXPECT_EQ(defaults.policy, std::nullopt);
}

// The bytes 0xff and 0xfe make these values invalid UTF-8. Path values (-C, --config and init's
// positional) must keep them byte for byte, as native() shows. Text values such as --registry or
// -n that carry the same bytes are instead in the rejected lines below.
TEST(Grammar, PathValuesAreTakenAsGivenEvenWhenNotUtf8) {
  const Cli cli = accepted({"-C", "/tmp/\xff", "--config", "c\xfe.toml", "init", "out\xff"});
  EXPECT_EQ(cli.globals.cwd.native(), "/tmp/\xff");
  EXPECT_EQ(cli.globals.config->native(), "c\xfe.toml");
  EXPECT_EQ(std::get<InitArgs>(cli.command).path->native(), "out\xff");
}

// A command given alone leaves its optional subcommand empty, and doctor alone leaves fix empty.
TEST(Grammar, CommandsAndSubCommandsMapToTheirArguments) {
  EXPECT_FALSE(std::get<ConfigArgs>(accepted({"config"}).command).command);
  EXPECT_FALSE(std::get<CacheArgs>(accepted({"cache"}).command).command);
  EXPECT_FALSE(std::get<RegistryArgs>(accepted({"registry"}).command).command);
  EXPECT_FALSE(std::get<PolicyArgs>(accepted({"policy"}).command).command);
  EXPECT_FALSE(std::get<DoctorArgs>(accepted({"doctor"}).command).fix);

  // The lambdas dereference the optional subcommand, so they are only used on lines that name one.
  const auto config = [](std::vector<std::string> w) {
    return *std::get<ConfigArgs>(accepted(w).command).command;
  };
  EXPECT_TRUE(std::holds_alternative<ConfigPathArgs>(config({"config", "path"})));
  EXPECT_TRUE(std::holds_alternative<ConfigListArgs>(config({"config", "list"})));
  EXPECT_EQ(std::get<ConfigGetArgs>(config({"config", "get", "defaults.registry"})).key,
            "defaults.registry");
  EXPECT_EQ(std::get<ConfigSetArgs>(config({"config", "set", "a=b"})).assignment, "a=b");
  // After "--", a word that begins with dashes is taken as the key and not as an option.
  EXPECT_EQ(std::get<ConfigGetArgs>(config({"config", "get", "--", "--odd"})).key, "--odd");

  const auto cache = [](std::vector<std::string> w) {
    return *std::get<CacheArgs>(accepted(w).command).command;
  };
  EXPECT_TRUE(std::holds_alternative<CachePathArgs>(cache({"cache", "path"})));
  EXPECT_TRUE(std::holds_alternative<CacheListArgs>(cache({"cache", "list"})));
  EXPECT_TRUE(std::holds_alternative<CacheClearArgs>(cache({"cache", "clear"})));

  const auto registry = [](std::vector<std::string> w) {
    return *std::get<RegistryArgs>(accepted(w).command).command;
  };
  EXPECT_TRUE(std::holds_alternative<RegistryListArgs>(registry({"registry", "list"})));
  EXPECT_TRUE(std::holds_alternative<RegistryRefreshArgs>(registry({"registry", "refresh"})));
  EXPECT_EQ(std::get<RegistryRemoveArgs>(registry({"registry", "remove", "acme.main"})).registry,
            "acme.main");

  const auto policy = [](std::vector<std::string> w) {
    return *std::get<PolicyArgs>(accepted(w).command).command;
  };
  EXPECT_TRUE(std::holds_alternative<PolicyResolveArgs>(policy({"policy", "resolve"})));
  EXPECT_TRUE(std::holds_alternative<PolicyListArgs>(policy({"policy", "list"})));

  EXPECT_TRUE(std::holds_alternative<ExplainArgs>(accepted({"explain"}).command));
  EXPECT_TRUE(std::holds_alternative<SetupArgs>(accepted({"setup"}).command));
  EXPECT_TRUE(std::holds_alternative<UpdateArgs>(accepted({"update"}).command));
  EXPECT_TRUE(std::holds_alternative<UpgradeArgs>(accepted({"upgrade"}).command));
}

// fix's optional has three states that must stay apart: no --optional gives nullopt, --optional
// with no tool gives an empty list, and tool names give the list in order. The list ends at the
// next option, so "--force" still sets force and "--json" is read as the global flag, not as a
// tool.
TEST(Grammar, DoctorFixOptionalDistinguishesAbsentEmptyAndValues) {
  const auto fix = [](std::vector<std::string> w) {
    return *std::get<DoctorArgs>(accepted(w).command).fix;
  };
  EXPECT_EQ(fix({"doctor", "fix"}).optional, std::nullopt);
  EXPECT_FALSE(fix({"doctor", "fix"}).force);
  EXPECT_EQ(fix({"doctor", "fix", "--optional"}).optional, std::vector<std::string>{});
  EXPECT_EQ(fix({"doctor", "fix", "--optional", "mise"}).optional,
            std::vector<std::string>{"mise"});
  EXPECT_EQ(fix({"doctor", "fix", "--optional", "mise", "git", "--force"}).optional,
            (std::vector<std::string>{"mise", "git"}));
  EXPECT_TRUE(fix({"doctor", "fix", "--optional", "mise", "git", "--force"}).force);
  EXPECT_EQ(fix({"doctor", "fix", "--optional", "--json"}).optional, std::vector<std::string>{});
}

// With bare init all six fields are absent, and "." as the path is kept as given.
TEST(Grammar, InitTakesSixOptionalFields) {
  const InitArgs none = std::get<InitArgs>(accepted({"init"}).command);
  EXPECT_FALSE(none.path || none.project_name || none.spec || none.project_type ||
               none.project_lang || none.framework);
  EXPECT_EQ(std::get<InitArgs>(accepted({"init", "."}).command).path, std::filesystem::path("."));

  // Short, long, joined short ("-lrust") and "=" forms all fill their fields, and the path "web"
  // may come before the options.
  const InitArgs all =
      std::get<InitArgs>(accepted({"init", "web", "-n", "My App", "-s", "rust", "--type", "service",
                                   "-lrust", "--framework=axum"})
                             .command);
  EXPECT_EQ(all.path, std::filesystem::path("web"));
  EXPECT_EQ(all.project_name, "My App");
  EXPECT_EQ(all.spec, "rust");
  EXPECT_EQ(all.project_type, "service");
  EXPECT_EQ(all.project_lang, "rust");
  EXPECT_EQ(all.framework, "axum");

  // "--" lets a path begin with a dash. -n "" gives an empty name, which is present and so differs
  // from an absent one.
  EXPECT_EQ(std::get<InitArgs>(accepted({"init", "--", "-dash-dir"}).command).path,
            std::filesystem::path("-dash-dir"));
  EXPECT_EQ(std::get<InitArgs>(accepted({"init", "-n", ""}).command).project_name, "");
  // Bare init also has no vars and no vars file.
  EXPECT_TRUE(none.vars.empty());
  EXPECT_FALSE(none.vars_file);
}

// Each --var is split at its first '=': spaces around the name are trimmed and the value is kept
// as written, so "--var= team = a=b" gives the name "team" and the value " a=b". Repeated names
// stay separate entries in command-line order, "port=" gives an empty value, and --var may come
// before or after the path.
TEST(Grammar, InitTakesEachVarInOrderAndOneVarsFile) {
  const InitArgs args =
      std::get<InitArgs>(accepted({"init", "--var", "port=1", "web", "--var= team = a=b",
                                   "--vars-file", "v.json", "--var", "port=", "--ci"})
                             .command);
  EXPECT_EQ(args.path, std::filesystem::path("web"));
  EXPECT_EQ(args.vars,
            (std::vector<policy::VarAssignment>{{"port", "1"}, {"team", " a=b"}, {"port", ""}}));
  EXPECT_EQ(args.vars_file, std::filesystem::path("v.json"));
  // These lines are rejected: a word with no '=', a name that is empty once trimmed, --var without
  // a value, a value that is not UTF-8, and a second --vars-file.
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"init", "--var", "port"},
           {"init", "--var", " =1"},
           {"init", "--var"},
           {"init", "--var", "x=bad\xff"},
           {"init", "--vars-file", "a.toml", "--vars-file", "b.toml"}}) {
    const ParseExit exit = answered(words);
    EXPECT_EQ(exit.status, 2) << joined(words);
  }
  // The two name errors carry distinct messages, and "=1" reaches the empty-name message with
  // nothing to trim.
  EXPECT_NE(answered({"init", "--var", "port"}).err.find("expected NAME=VALUE"), std::string::npos);
  EXPECT_NE(answered({"init", "--var", "=1"}).err.find("the variable name must not be empty"),
            std::string::npos);
}

// --pack-dir is absent by default and takes a path as given, spaces and non-UTF-8 bytes included.
TEST(Grammar, InitTakesAPackFolderButNotWithARegistryOrPolicy) {
  EXPECT_FALSE(std::get<InitArgs>(accepted({"init"}).command).pack_dir);
  const Cli cli = accepted({"init", "--pack-dir", "../my pack\xff", "-s", "py-cli"});
  EXPECT_EQ(std::get<InitArgs>(cli.command).pack_dir, std::filesystem::path("../my pack\xff"));

  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  // With --registry after it, or with --policy given as a global option before init, the message
  // names the clash. A repeated or valueless --pack-dir only has to start with "error: ". All four
  // cases add the usage of init.
  const Case cases[] = {
      {{"init", "--pack-dir", "p", "--registry", "r"}, "error: --pack-dir excludes --registry\n"},
      {{"--policy", "p", "init", "--pack-dir=p"}, "error: --pack-dir excludes --policy\n"},
      {{"init", "--pack-dir", "a", "--pack-dir", "b"}, "error: "},
      {{"init", "--pack-dir"}, "error: "},
  };
  for (const auto& c : cases) {
    const ParseExit exit = answered(c.words);
    EXPECT_EQ(exit.status, 2) << joined(c.words);
    EXPECT_TRUE(exit.err.starts_with(c.message)) << exit.err;
    EXPECT_NE(exit.err.find("Usage: vorla init"), std::string::npos) << exit.err;
  }
  // init's help lists the option together with its value name.
  const ParseExit help = answered({"init", "--help"});
  EXPECT_NE(help.out.find("--pack-dir <DIR>"), std::string::npos) << help.out;
}

// There is one line per kind of rejection: a missing positional or option value; a once-only
// option or flag given twice, also across positions as with --ci; -V or --version below the top
// level; an unknown command, option or extra positional; a value on a counted or boolean flag;
// text values or stray words that are not UTF-8; a global option with no command; and help for an
// unknown command.
TEST(Grammar, RejectedCommandLinesExitWithStatusTwoAndUsage) {
  const std::vector<std::vector<std::string>> lines = {
      {"registry", "add"},
      {"registry", "remove"},
      {"config", "get"},
      {"config", "set"},
      {"--cwd"},
      {"setup", "--cwd"},
      {"--dry-run", "--dry-run", "setup"},
      {"setup", "--json", "--json"},
      {"--ci", "registry", "--ci", "list"},
      {"--registry", "a", "--registry", "b", "setup"},
      {"-C", "a", "setup", "-C", "b"},
      {"init", "-n", "a", "--project-name", "b"},
      {"doctor", "fix", "--force", "--force"},
      {"doctor", "fix", "--optional", "mise", "--optional"},
      {"doctor", "fix", "--optional", "bad\xff"},
      {"init", "--version"},
      {"registry", "add", "x", "-V"},
      {"nonsense"},
      {"setup", "--nonsense"},
      {"setup", "extra"},
      {"init", "a", "b"},
      {"--verbose=3", "setup"},
      {"--dry-run=false", "setup"},
      {"--registry", "bad\xff", "setup"},
      {"init", "-n", "bad\xff"},
      {"config", "get", "bad\xff"},
      {"setup", "stray\xff"},
      {"--ci"},
      {"help", "nonsense"},
  };
  // Each line must give status 2, nothing on standard output, and on standard error an "error: "
  // message with the usage. That message stays valid UTF-8 even when the input bytes were not.
  for (const auto& words : lines) {
    const ParseExit exit = answered(words);
    EXPECT_EQ(exit.status, 2) << joined(words);
    EXPECT_EQ(exit.out, "") << joined(words);
    EXPECT_TRUE(exit.err.starts_with("error: ")) << joined(words) << "\n" << exit.err;
    EXPECT_NE(exit.err.find("Usage: vorla"), std::string::npos) << joined(words);
    EXPECT_TRUE(util::is_valid_utf8(exit.err)) << exit.err;
  }
}

// A bare "vorla" gets the full help, sent to standard error with status 2, as for other lines that
// cannot run.
TEST(Grammar, NoArgumentsShowHelpOnStandardErrorWithStatusTwo) {
  std::vector<const char*> argv = {"vorla"};
  const auto result = parse_command_line(argv);
  const ParseExit& exit = std::get<ParseExit>(result);
  EXPECT_EQ(exit.status, 2);
  EXPECT_EQ(exit.out, "");
  EXPECT_TRUE(exit.err.starts_with("Policy-driven repository generation\n\nUsage: vorla"));
  // The text must equal what --help prints on standard output, so both cases show one and the same
  // help.
  EXPECT_EQ(exit.err, answered({"--help"}).out);
}

// Version output goes to standard output with status 0. Below the top level, -V and --version are
// rejected.
TEST(Grammar, VersionAtTopLevelOnly) {
  for (const auto& words : std::vector<std::vector<std::string>>{{"-V"}, {"--version"}}) {
    const ParseExit exit = answered(words);
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.out, "vorla 0.1.0\n");
    EXPECT_EQ(exit.err, "");
  }
}

// When help is asked for, the parser answers with status 0 on standard output, and "help" prints
// the same as "-h".
TEST(Grammar, HelpIsForPeopleAndGoesToStandardOutput) {
  const ParseExit top = answered({"-h"});
  EXPECT_EQ(top.status, 0);
  EXPECT_EQ(top.err, "");
  EXPECT_EQ(answered({"help"}).out, top.out);
  // Commands in their order with their about texts, aligned in one column.
  const std::vector<std::pair<std::string, std::string>> commands = {
      {"config", "Read and manage vorla config"},
      {"cache", "Cache management"},
      {"doctor", "Tooling and environment checks"},
      {"registry", "Registry management"},
      {"policy", "Policy inspection"},
      {"explain", "Explain effective resolution"},
      {"init", "Generate a repository from a policy pack"},
      {"setup", "Bootstrap repository tooling"},
      {"update", "Update registries and cached policy packs"},
      {"upgrade", "Upgrade vorla components"},
  };
  // last holds where the previous command's line starts, so each command must appear further on.
  // column is set by the first command and checked against every later one.
  std::size_t last = 0;
  std::optional<std::size_t> column;
  for (const auto& [name, about] : commands) {
    const std::size_t at = top.out.find("\n  " + name + " ");
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_GT(at, last) << name << " is out of order";
    last = at;
    const std::size_t line_end = top.out.find('\n', at + 1);
    // line runs from the two-space indent to just before the next newline. Its length minus the
    // about text's length is the column where the about text starts: a 30-character line ending in
    // "Cache management" (16 characters) puts the column at 14.
    const std::string line = top.out.substr(at + 1, line_end - at - 1);
    EXPECT_TRUE(line.ends_with(about)) << line;
    if (!column) column = line.size() - about.size();
    EXPECT_EQ(line.size() - about.size(), *column) << "about text of " << name << " misaligned";
  }
  for (const char* text : {"Commands:", "Global options:", "-C, --cwd <CWD>", "--config <CONFIG>",
                           "--registry <REGISTRY>", "--policy <POLICY>", "-V, --version",
                           "--non-interactive", "-y, --yes"}) {
    EXPECT_NE(top.out.find(text), std::string::npos) << text;
  }

  // A subcommand's help shows its own usage line and options, global ones such as -C included.
  const ParseExit init = answered({"init", "--help"});
  EXPECT_EQ(init.status, 0);
  EXPECT_NE(init.out.find("Usage: vorla init [OPTIONS] [PATH]"), std::string::npos) << init.out;
  EXPECT_NE(init.out.find("Destination directory. Use \".\" to generate into the current "
                          "directory"),
            std::string::npos);
  for (const char* text :
       {"-n, --project-name <PROJECT_NAME>", "-s, --spec <SPEC>", "-t, --type <PROJECT_TYPE>",
        "-l, --lang <PROJECT_LANG>", "-f, --framework <FRAMEWORK>", "-C, --cwd <CWD>",
        "--var <NAME=VALUE>", "--vars-file <PATH>", "Set the variable NAME to VALUE"}) {
    EXPECT_NE(init.out.find(text), std::string::npos) << text;
  }
  // init's help has no --version, since that option exists only at the top level.
  EXPECT_EQ(init.out.find("--version"), std::string::npos);

  // "help policy" lists each subcommand with its about text.
  const ParseExit policy = answered({"help", "policy"});
  EXPECT_NE(policy.out.find("Show how vorla will resolve registry/policy selectors from flags + "
                            "config"),
            std::string::npos);
  EXPECT_NE(policy.out.find("List cached registries and the policy packs they contain"),
            std::string::npos);
  const ParseExit fix = answered({"doctor", "fix", "-h"});
  EXPECT_NE(fix.out.find("Attempt to install missing tools"), std::string::npos);
  EXPECT_NE(fix.out.find("--optional [<TOOL>...]"), std::string::npos);
  // "help registry add" must print exactly what "registry add -h" prints.
  EXPECT_EQ(answered({"help", "registry", "add"}).out, answered({"registry", "add", "-h"}).out);
}

}  // namespace
}  // namespace vorla::cli
