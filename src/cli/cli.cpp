#include "cli/cli.hpp"

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "cli/grammar.hpp"
#include "cli/help_format.hpp"
#include "util/unicode.hpp"

namespace vorla::cli {
namespace {

constexpr int k_usage_status = 2;

// The help page `help [COMMAND...]` asks for: the deepest command the topics name.
std::variant<std::string, std::string> help_for_topics(const Grammar& grammar) {
  const CLI::App* target = &grammar.app;
  for (const std::string& topic : grammar.help_topics) {
    const CLI::App* next = nullptr;
    for (const CLI::App* sub : target->get_subcommands({})) {
      if (sub->get_name() == topic && sub->get_name() != "help") next = sub;
    }
    if (next == nullptr) {
      return std::variant<std::string, std::string>(
          std::in_place_index<1>, fmt::format("unrecognized subcommand '{}'", topic));
    }
    target = next;
  }
  return std::variant<std::string, std::string>(std::in_place_index<0>, help_page(target));
}

// The deepest command the parser had entered when it failed, for its usage line.
const CLI::App* deepest_command(const CLI::App& app) {
  const CLI::App* current = &app;
  while (true) {
    const auto chosen = current->get_subcommands();
    if (chosen.empty()) return current;
    current = chosen.front();
  }
}

ParseExit rejected(const Grammar& grammar, std::string_view message) {
  const CLI::App* where = deepest_command(grammar.app);
  const auto* formatter = dynamic_cast<const HelpFormatter*>(grammar.app.get_formatter().get());
  const std::string usage =
      formatter != nullptr ? formatter->usage_line(where, command_path(where)) : std::string();
  return {k_usage_status,
          {},
          fmt::format("error: {}\n\n{}\nFor more information, try '--help'.\n", message, usage)};
}

}  // namespace

std::variant<Cli, ParseExit> parse_command_line(std::span<const char* const> args) {
  Grammar grammar;
  if (args.size() <= 1) {
    return ParseExit{k_usage_status, {}, help_page(&grammar.app)};
  }
  try {
    grammar.app.parse(static_cast<int>(args.size()), args.data());
  } catch (const CLI::CallForHelp&) {
    const CLI::App* where = deepest_command(grammar.app);
    return ParseExit{0, help_page(where), {}};
  } catch (const CLI::CallForVersion& e) {
    return ParseExit{0, std::string(e.what()) + "\n", {}};
  } catch (const CLI::ParseError& e) {
    // The message may quote an argument that is not valid UTF-8.
    return rejected(grammar, util::to_valid_utf8(e.what()));
  }
  if (grammar.help->parsed()) {
    auto page = help_for_topics(grammar);
    if (page.index() == 0) return ParseExit{0, std::get<0>(page), {}};
    return rejected(grammar, std::get<1>(page));
  }
  // The two selectors live at the top level and the folder on `init`, so the parser cannot
  // relate them itself.
  if (grammar.pack_dir_opt->count() > 0) {
    for (const CLI::Option* selector : {grammar.registry_opt, grammar.policy_opt}) {
      if (selector->count() > 0) {
        return rejected(grammar, fmt::format("--pack-dir excludes {}", selector->get_name()));
      }
    }
  }
  return Cli{grammar.global_args(), grammar.parsed_command()};
}

}  // namespace vorla::cli
