#include "docgen/grammar_doc.hpp"

namespace vorla::docgen {
namespace {

OptionDoc describe_option(const cli::Grammar& grammar, const CLI::Option* opt) {
  OptionDoc doc;
  doc.short_names = opt->get_snames();
  doc.long_names = opt->get_lnames();
  doc.help = opt->get_description();
  doc.kind = grammar.value_kind(opt);
  doc.takes_value = opt->get_expected_max() > 0;
  doc.optional_values = doc.takes_value && opt->get_expected_min() == 0 && opt->nonpositional();
  doc.many = opt->get_expected_max() > 1;
  if (doc.takes_value) {
    doc.value_name = opt->get_type_name();
    if (doc.value_name.empty() || !opt->nonpositional()) doc.value_name = opt->get_name();
  }
  doc.repeatable = !doc.takes_value &&
                   opt->get_multi_option_policy() != CLI::MultiOptionPolicy::Throw &&
                   opt->get_name() != "--help" && opt->get_name() != "--version";
  doc.required = opt->get_required();
  return doc;
}

CommandDoc describe_app(const cli::Grammar& grammar, const CLI::App& app,
                        std::vector<std::string> path) {
  CommandDoc doc;
  doc.name = app.get_name();
  doc.about = app.get_description();
  doc.path = path;
  doc.needs_command = app.get_require_subcommand_min() > 0;
  for (const CLI::Option* opt : app.get_options()) {
    if (opt->get_group().empty()) continue;
    if (opt->nonpositional()) {
      doc.options.push_back(describe_option(grammar, opt));
    } else {
      doc.positionals.push_back(describe_option(grammar, opt));
    }
  }
  for (const CLI::App* sub : app.get_subcommands({})) {
    std::vector<std::string> sub_path = path;
    sub_path.push_back(sub->get_name());
    doc.commands.push_back(describe_app(grammar, *sub, std::move(sub_path)));
  }
  return doc;
}

void collect(const CommandDoc& command, std::vector<const CommandDoc*>& out) {
  for (const CommandDoc& sub : command.commands) {
    out.push_back(&sub);
    collect(sub, out);
  }
}

}  // namespace

std::string OptionDoc::main_name() const {
  if (!long_names.empty()) return "--" + long_names.front();
  if (!short_names.empty()) return "-" + short_names.front();
  return value_name;
}

std::vector<std::string> OptionDoc::spellings() const {
  std::vector<std::string> out;
  for (const auto& s : short_names) out.push_back("-" + s);
  for (const auto& l : long_names) out.push_back("--" + l);
  return out;
}

std::string CommandDoc::path_text() const {
  std::string out;
  for (const auto& word : path) out += (out.empty() ? "" : " ") + word;
  return out;
}

CommandDoc describe(const cli::Grammar& grammar) { return describe_app(grammar, grammar.app, {}); }

std::vector<const CommandDoc*> all_commands(const CommandDoc& root) {
  std::vector<const CommandDoc*> out;
  collect(root, out);
  return out;
}

}  // namespace vorla::docgen
