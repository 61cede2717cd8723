#include "cli/help_format.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace vorla::cli {
namespace {

using Row = std::pair<std::string, std::string>;

struct Section {
  std::string title;
  std::vector<Row> rows;
};

bool listed(const CLI::Option* opt) { return !opt->get_group().empty(); }

std::string positional_name(const CLI::Option* opt) {
  const std::string name = opt->get_name();
  const bool many = opt->get_expected_max() > 1;
  const std::string shown = many ? name + "..." : name;
  return opt->get_required() ? fmt::format("<{}>", shown) : fmt::format("[{}]", shown);
}

std::string option_name(const CLI::Option* opt) {
  std::string out;
  const auto& shorts = opt->get_snames();
  const auto& longs = opt->get_lnames();
  out += shorts.empty() ? "    " : fmt::format("-{}, ", shorts.front());
  if (!longs.empty()) out += "--" + longs.front();
  if (opt->get_expected_max() > 0 && !opt->get_type_name().empty()) {
    if (opt->get_expected_min() == 0) {
      out += fmt::format(" [<{}>...]", opt->get_type_name());
    } else {
      out += fmt::format(" <{}>", opt->get_type_name());
    }
  }
  return out;
}

const CLI::App* root_of(const CLI::App* app) {
  while (app->get_parent() != nullptr) app = app->get_parent();
  return app;
}

std::vector<Section> sections_of(const CLI::App* app) {
  std::vector<Section> sections;
  Section commands{"Commands", {}};
  for (const CLI::App* sub : app->get_subcommands({})) {
    commands.rows.emplace_back(sub->get_name(), sub->get_description());
  }
  Section arguments{"Arguments", {}};
  Section options{"Options", {}};
  for (const CLI::Option* opt : app->get_options()) {
    if (!listed(opt) || opt->get_group() == k_global_group) continue;
    if (opt->get_positional()) {
      arguments.rows.emplace_back(positional_name(opt), opt->get_description());
    } else {
      options.rows.emplace_back(option_name(opt), opt->get_description());
    }
  }
  Section globals{k_global_group, {}};
  for (const CLI::Option* opt : root_of(app)->get_options()) {
    if (opt->get_group() == k_global_group) globals.rows.emplace_back(option_name(opt), "");
  }
  for (Section* s : {&commands, &arguments, &options, &globals}) {
    if (!s->rows.empty()) sections.push_back(std::move(*s));
  }
  return sections;
}

}  // namespace

std::string HelpFormatter::usage_line(const CLI::App* app, const std::string& path) const {
  std::string out = fmt::format("Usage: {} [OPTIONS]", path);
  for (const CLI::Option* opt : app->get_options()) {
    if (opt->get_positional() && listed(opt)) out += " " + positional_name(opt);
  }
  if (!app->get_subcommands({}).empty()) {
    out += app->get_require_subcommand_min() > 0 ? " <COMMAND>" : " [COMMAND]";
  }
  out += '\n';
  return out;
}

std::string command_path(const CLI::App* app) {
  std::string path = app->get_name();
  for (const CLI::App* p = app->get_parent(); p != nullptr; p = p->get_parent()) {
    path = p->get_name() + " " + path;
  }
  return path;
}

std::string help_page(const CLI::App* app) {
  return app->get_formatter()->make_help(app, "", CLI::AppFormatMode::Normal);
}

std::string HelpFormatter::make_help(const CLI::App* app, std::string /*name*/,
                                     CLI::AppFormatMode /*mode*/) const {
  const std::string path = command_path(app);
  std::string out;
  if (!app->get_description().empty()) out += app->get_description() + "\n\n";
  out += usage_line(app, path);
  const std::vector<Section> sections = sections_of(app);
  std::size_t width = 0;
  for (const Section& s : sections) {
    for (const Row& row : s.rows) width = std::max(width, row.first.size());
  }
  for (const Section& s : sections) {
    out += fmt::format("\n{}:\n", s.title);
    for (const auto& [left, right] : s.rows) {
      std::string line = fmt::format("  {:<{}}  {}", left, width, right);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out += line + '\n';
    }
  }
  return out;
}

}  // namespace vorla::cli
