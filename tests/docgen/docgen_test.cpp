// The manual page and the shell completions built from the grammar: every command and option of
// the grammar is in the page and is what each real shell offers, the page renders without
// warnings, and registry ids and pack names come from the cache folders.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "docgen/grammar_doc.hpp"
#include "docgen/man_page.hpp"
#include "support/temp_home.hpp"

namespace vorla::docgen {
namespace {

// Holds the build's generated artifacts: the tests read vorla.1, vorla.bash and vorla.fish from
// here, and zsh autoloads _vorla from it through fpath.
const std::filesystem::path k_generated = VORLA_GENERATED_DIR;

using Words = std::vector<std::string>;
using Set = std::set<std::string>;

// Reads the whole file unchanged, in binary mode; a file that cannot be opened yields an empty
// string rather than an error.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The program's full path from PATH, as a shell would find it; the name itself when none is found.
std::filesystem::path find_program(const std::string& name) {
  // With PATH unset, the search falls back to /usr/bin then /bin; an empty PATH entry yields a
  // relative candidate, checked against the working directory.
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path == nullptr ? "/usr/bin:/bin" : path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const auto candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;
}

// Parsed once on first call; every test shares the same description tree, and the returned
// reference stays valid for the program's life.
const CommandDoc& grammar() {
  static const cli::Grammar parsed;
  static const CommandDoc root = describe(parsed);
  return root;
}

// Matches how the page writes hyphens, so "--help" becomes "\-\-help" before searching the roff
// source.
std::string roff_escaped(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

// What the grammar accepts as the next word after `command`: its sub-commands, or its options
// together with the global options.
Set expected_subcommands(const CommandDoc& command) {
  Set out;
  for (const auto& sub : command.commands) out.insert(sub.name);
  return out;
}

// For the root, whose path is empty, only its own spellings count. Any other command also accepts
// every global spelling except --help and --version, so those two are expected only at the top
// level.
Set expected_options(const CommandDoc& command) {
  Set out;
  for (const auto& option : command.options) {
    for (const auto& spelling : option.spellings()) out.insert(spelling);
  }
  if (!command.path.empty()) {
    for (const auto& option : grammar().options) {
      const std::string name = option.main_name();
      if (name == "--help" || name == "--version") continue;
      for (const auto& spelling : option.spellings()) out.insert(spelling);
    }
  }
  return out;
}

TEST(ManPage, DescribesEveryCommandAndOption) {
  EXPECT_EQ(undescribed(grammar()), std::vector<std::string>{});
  const std::string page = read_text(k_generated / "vorla.1");
  // The undescribed() check comes first, and the page must be non-empty before any search. A
  // missing or unreadable file reads as an empty string, so the ASSERT stops the test there
  // instead of piling up one failure per search.
  ASSERT_FALSE(page.empty());
  for (const CommandDoc* command : all_commands(grammar())) {
    // The heading is matched without a closing quote, so a command with path "registry" also
    // matches a longer heading that starts with it.
    EXPECT_NE(page.find(".SS \"vorla " + roff_escaped(command->path_text())), std::string::npos)
        << command->path_text();
    for (const auto& option : command->options) {
      for (const auto& spelling : option.spellings()) {
        EXPECT_NE(page.find("\\fB" + roff_escaped(spelling) + "\\fR"), std::string::npos)
            << command->path_text() << " " << spelling;
      }
    }
  }
  // Global options are checked by main name only, while command options are checked by every
  // spelling.
  for (const auto& option : grammar().options) {
    EXPECT_NE(page.find("\\fB" + roff_escaped(option.main_name()) + "\\fR"), std::string::npos)
        << option.main_name();
  }
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "GLOBAL OPTIONS",
                              "ENVIRONMENT", "FILES", "EXIT STATUS", "EXAMPLES", "SEE ALSO"}) {
    // Each section must be a whole .SH line; the trailing newline keeps "COMMANDS" from matching
    // inside a longer heading.
    EXPECT_NE(page.find(std::string(".SH ") + section + "\n"), std::string::npos) << section;
  }
  for (const char* variable :
       {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "NO_COLOR", "CLICOLOR", "CLICOLOR_FORCE", "TERM",
        "VORLA_AUTHOR", "GIT_AUTHOR_NAME", "VORLA_COPYRIGHT_HOLDER"}) {
    EXPECT_NE(page.find(".B " + std::string(variable) + "\n"), std::string::npos) << variable;
  }
  EXPECT_NE(page.find(".BR git (1)"), std::string::npos);
}

TEST(ManPage, RendersWithoutWarnings) {
  // man runs with --warnings so roff problems reach stderr, which must stay empty. MANWIDTH and
  // LC_ALL fix the layout, and cat as pager keeps man from waiting on a terminal.
  test::TempHome home;
  const auto result = test::run_binary(
      find_program("man"), {"--warnings", "-l", (k_generated / "vorla.1").string()},
      home.options(
          {.cwd = {},
           .env = {
               {"MANWIDTH", "80"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}, {"LC_ALL", "C.UTF-8"}}}));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_NE(result.out.find("EXIT STATUS"), std::string::npos);
  // Checks only that the literal text "(E3001)" survives rendering into the output.
  EXPECT_NE(result.out.find("(E3001)"), std::string::npos);
}

// One query: the words of a command line, the last being the word under the cursor.
struct Query {
  // The last word may be empty, which asks for every candidate at that position.
  Words words;
};

// Wraps text in single quotes and turns each quote into '\'' ; for example it's becomes 'it'\''s',
// and an empty word becomes '' so eval keeps it as an empty array element.
std::string sh_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs every query through the shell's completion script in one shell process and returns, per
// query, the candidates it offers that start with the word under the cursor.
class ShellCompletion {
 public:
  // Two registries hold three packs, each with a policy.toml. acme.tools/docs has none and
  // stray.txt is a plain file, so the expected sets leave both out. The work folder gets sub/ and
  // a.toml for path completion.
  ShellCompletion() {
    const auto registries = m_home.root() / "cache/vorla/registries";
    for (const char* pack : {"acme.tools/service", "acme.tools/web", "example.starter/svc"}) {
      std::filesystem::create_directories(registries / pack);
      std::ofstream(registries / pack / "policy.toml") << "version = 1\n";
    }
    // A folder of a registry that is not a pack, and a file that is not a registry.
    std::filesystem::create_directories(registries / "acme.tools/docs");
    std::ofstream(registries / "stray.txt") << "";
    std::filesystem::create_directories(m_home.work() / "sub");
    std::ofstream(m_home.work() / "a.toml") << "";
  }

  std::vector<Set> run(const std::string& shell, const std::vector<Query>& queries) const {
    std::string lines;
    for (const auto& query : queries) {
      std::string line;
      for (const auto& word : query.words) {
        // fish takes the raw command line, so an empty last word leaves a trailing space there, as
        // in "vorla -v ", which puts the cursor on a new word.
        if (shell == "fish") {
          line += (line.empty() ? "" : " ") + word;
        } else {
          line += (line.empty() ? "" : " ") + sh_quote(word);
        }
      }
      lines += line + "\n";
    }
    const auto query_file = m_home.root() / ("queries." + shell);
    std::ofstream(query_file) << lines;
    const auto driver = m_home.root() / ("driver." + shell);
    std::ofstream(driver) << driver_text(shell);
    // XDG_CACHE_HOME points at the fixture cache; XDG_CONFIG_HOME is passed as std::nullopt rather
    // than a path.
    const auto result = test::run_binary(
        find_program(shell), {driver.string(), query_file.string()},
        m_home.options({.cwd = {},
                        .env = {{"XDG_CACHE_HOME", (m_home.root() / "cache").string()},
                                {"XDG_CONFIG_HOME", std::nullopt}}}));
    EXPECT_EQ(result.exit_code, 0) << shell << ": " << result.err;
    // Each "@@" closes the current set and opens the next, so the output "a\nb\n@@\nc\n@@\n" gives
    // {a,b},{c},{} and pop_back drops the trailing empty set.
    std::vector<Set> answers(1);
    std::istringstream out(result.out);
    std::string line;
    while (std::getline(out, line)) {
      if (line == "@@") {
        answers.emplace_back();
        continue;
      }
      // Keeps only the text before a tab, dropping the description fish prints after each
      // candidate.
      answers.back().insert(line.substr(0, line.find('\t')));
    }
    answers.pop_back();
    EXPECT_EQ(answers.size(), queries.size()) << shell << ": " << result.err;
    // Resizing after the size check keeps answers[i] in range even when the shell answered too few
    // or too many queries.
    answers.resize(queries.size());
    for (std::size_t i = 0; i < queries.size(); ++i) {
      const std::string& cur = queries[i].words.back();
      // The bash and zsh drivers print candidates unfiltered, so the prefix filter happens here;
      // "_files" lines are zsh path markers and always kept.
      std::erase_if(answers[i], [&](const std::string& c) {
        return !c.starts_with(cur) && !c.starts_with("_files");
      });
    }
    return answers;
  }

 private:
  std::string driver_text(const std::string& shell) const {
    if (shell == "bash") {
      // Sources bash_completion for its helpers and stubs compopt, since it only works inside a
      // real completion. Each line is evaluated into COMP_WORDS with the cursor on the last word,
      // then COMPREPLY is printed.
      return "source /usr/share/bash-completion/bash_completion\n"
             "source " +
             sh_quote((k_generated / "vorla.bash").string()) +
             "\n"
             "compopt() { :; }\n"
             "while IFS= read -r line; do\n"
             "  eval \"COMP_WORDS=($line)\"\n"
             "  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
             "  COMP_LINE=\"${COMP_WORDS[*]}\"; COMP_POINT=${#COMP_LINE}\n"
             "  COMPREPLY=()\n"
             "  _vorla\n"
             "  for c in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$c\"; done\n"
             "  echo @@\n"
             "done < \"$1\"\n";
    }
    if (shell == "zsh") {
      // The completion system's output builtins print what they would offer.
      return "_describe() { local -a __s; __s=(\"${(@P)2}\"); local s\n"
             "  for s in \"${__s[@]}\"; do s=${s%%:*}; print -r -- \"${s//\\\\/}\"; done; }\n"
             "_files() { print -r -- \"_files $*\"; }\n"
             "compset() { :; }\n"
             "fpath=(" +
             sh_quote(k_generated.string()) +
             " $fpath)\n"
             "autoload -Uz _vorla\n"
             "while IFS= read -r line; do\n"
             "  eval \"words=($line)\"\n"
             "  CURRENT=${#words}\n"
             "  _vorla\n"
             "  echo @@\n"
             "done < \"$1\"\n";
    }
    // complete -C prints what fish would offer for each whole line, one candidate per line.
    return "source " + sh_quote((k_generated / "vorla.fish").string()) +
           "\n"
           "for line in (cat $argv[1])\n"
           "  complete -C \"$line\"\n"
           "  echo @@\n"
           "end\n";
  }

  test::TempHome m_home;
};

// Each shell name is both the parameter and the test name suffix, as in
// Shells/Completion.Foo/bash.
class Completion : public ::testing::TestWithParam<std::string> {};

TEST_P(Completion, OffersTheGrammarsCommandsAndOptionsAtEveryLevel) {
  // Covers the root and every command. A "-v" before the command words checks that a global option
  // does not shift the position. Commands with sub-commands get an empty-cursor query expecting
  // their names, and every command gets a "-" query expecting its options.
  std::vector<const CommandDoc*> commands{&grammar()};
  for (const CommandDoc* command : all_commands(grammar())) commands.push_back(command);
  std::vector<Query> queries;
  std::vector<Set> expected;
  for (const CommandDoc* command : commands) {
    Words words{"vorla"};
    // A global option before the command words must not change what follows.
    words.push_back("-v");
    for (const auto& word : command->path) words.push_back(word);
    if (!command->commands.empty()) {
      Words with_cursor = words;
      with_cursor.push_back("");
      queries.push_back({with_cursor});
      expected.push_back(expected_subcommands(*command));
    }
    words.push_back("-");
    queries.push_back({words});
    expected.push_back(expected_options(*command));
  }
  const auto answers = ShellCompletion().run(GetParam(), queries);
  for (std::size_t i = 0; i < queries.size(); ++i) {
    std::string line;
    for (const auto& word : queries[i].words) line += word + " ";
    EXPECT_EQ(answers[i], expected[i]) << GetParam() << ": " << line;
  }
}

TEST_P(Completion, OffersCachedRegistriesPacksAndPaths) {
  const bool zsh = GetParam() == "zsh";
  const bool bash = GetParam() == "bash";
  struct Case {
    Words words;
    Set expected;
  };
  const std::vector<Case> cases = {
      {{"vorla", "reg"}, {"registry"}},
      {{"vorla", "registry", "re"}, {"refresh", "remove"}},
      {{"vorla", "init", "--proj"}, {"--project-name"}},
      {{"vorla", "--registry", ""}, {"acme.tools", "example.starter"}},
      {{"vorla", "registry", "remove", "ex"}, {"example.starter"}},
      {{"vorla", "init", "--policy", ""}, {"service", "svc", "web"}},
      {{"vorla", "--registry", "acme.tools", "init", "--policy", ""}, {"service", "web"}},
      {{"vorla", "--registry=acme.tools", "init", "-vs", "x", "--policy", ""}, {"service", "web"}},
      {{"vorla", "help", "registry", ""}, {"list", "refresh", "add", "remove"}},
      {{"vorla", "doctor", "fix", "--optional", ""}, {"git", "mise"}},
      {{"vorla", "config", "get", ""}, {"defaults.registry", "defaults.non_interactive"}},
      {{"vorla", "init", "--spec", ""}, {}},
      {{"vorla", "--config", ""},
       zsh    ? Set{"_files "}
       : bash ? Set{"a.toml", "sub"}
              : Set{"a.toml", "sub/"}},
      {{"vorla", "init", ""},
       zsh    ? Set{"_files -/"}
       : bash ? Set{"sub"}
              : Set{"sub/"}},
      {{"vorla", "-C", "s"},
       zsh    ? Set{"_files -/"}
       : bash ? Set{"sub"}
              : Set{"sub/"}},
  };
  std::vector<Query> queries;
  for (const auto& c : cases) queries.push_back({c.words});
  const auto answers = ShellCompletion().run(GetParam(), queries);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string line;
    for (const auto& word : cases[i].words) line += word + " ";
    EXPECT_EQ(answers[i], cases[i].expected) << GetParam() << ": " << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Shells, Completion, ::testing::Values("bash", "zsh", "fish"),
                         [](const auto& param_info) { return param_info.param; });

}  // namespace
}  // namespace vorla::docgen
