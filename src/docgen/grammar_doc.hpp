#pragma once

// A plain description of the command-line grammar, read off the same CLI11 tree the parser runs,
// for the manual page and the shell completions built from it.

#include <string>
#include <vector>

#include "cli/grammar.hpp"

namespace vorla::docgen {

/// One option or positional argument as the grammar defines it.
struct OptionDoc {
  std::vector<std::string> short_names;  ///< without the dash, e.g. "v"
  std::vector<std::string> long_names;   ///< without the dashes, e.g. "verbose"
  std::string value_name;                ///< empty for a flag
  std::string help;                      ///< the grammar's own help text, maybe empty
  cli::ValueKind kind = cli::ValueKind::text;
  bool takes_value = false;      ///< the next word (or `=value`) is its value
  bool optional_values = false;  ///< takes zero or more values (`doctor fix --optional`)
  bool many = false;             ///< a positional that takes several words (`help COMMAND...`)
  bool repeatable = false;       ///< counted flags such as -v
  bool required = false;         ///< required positionals

  /// "--long" when it has a long name, else "-s"; a positional's value name.
  std::string main_name() const;
  /// Every spelling: "-s" and "--long" forms.
  std::vector<std::string> spellings() const;
};

/// One command or sub-command (or the program itself at the root).
struct CommandDoc {
  std::string name;
  std::string about;  ///< the grammar's about text, maybe empty
  std::vector<std::string>
      path;  ///< command words from below the program, e.g. {"registry", "add"}
  std::vector<OptionDoc> options;      ///< its own options, help flag included
  std::vector<OptionDoc> positionals;  ///< in order
  std::vector<CommandDoc> commands;    ///< sub-commands in grammar order
  bool needs_command = false;          ///< a sub-command must follow (the root)

  /// The path as words joined by blanks ("" for the root).
  std::string path_text() const;
};

/// Walks the grammar: the root carries the global options (accepted at every level) and the
/// version flag; hidden options (the empty group) are left out.
CommandDoc describe(const cli::Grammar& grammar);

/// Every command of the tree below `root`, depth first, parents before children.
std::vector<const CommandDoc*> all_commands(const CommandDoc& root);

}  // namespace vorla::docgen
