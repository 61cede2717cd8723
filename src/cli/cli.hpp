#pragma once

// The command-line grammar: every command, sub-command and option of vorla, parsed into one Cli
// record. Help, version and rejected command lines are answered here, never by a handler.

#include <span>
#include <string>
#include <variant>

#include "cli/commands/cache.hpp"
#include "cli/commands/config.hpp"
#include "cli/commands/doctor.hpp"
#include "cli/commands/explain.hpp"
#include "cli/commands/init.hpp"
#include "cli/commands/placeholders.hpp"
#include "cli/commands/policy.hpp"
#include "cli/commands/registry.hpp"
#include "cli/run_context.hpp"

namespace vorla::cli {

/// Program name, version and about text as shown by help and `--version`.
inline constexpr std::string_view k_program_name = "vorla";
inline constexpr std::string_view k_program_version = "0.1.0";
inline constexpr std::string_view k_program_about = "Policy-driven repository generation";

/// One of the ten commands with its arguments.
using Command = std::variant<ConfigArgs, CacheArgs, DoctorArgs, RegistryArgs, PolicyArgs,
                             ExplainArgs, InitArgs, SetupArgs, UpdateArgs, UpgradeArgs>;

/// A parsed command line: the global options and the command.
struct Cli {
  GlobalArgs globals;
  Command command;
};

/// The parser's own answer instead of a command: help, version, or a rejected command line.
struct ParseExit {
  int status = 0;   ///< 0 for help and version, 2 for a rejected command line
  std::string out;  ///< text for standard output
  std::string err;  ///< text for standard error
};

/// Parses the process arguments (args[0] is the program name) into a Cli, or the answer to print
/// and the status to exit with.
std::variant<Cli, ParseExit> parse_command_line(std::span<const char* const> args);

}  // namespace vorla::cli
