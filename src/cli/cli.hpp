#pragma once

// The command-line grammar: every command, sub-command and option of vorla, parsed into one Cli
// record. Help, version and rejected command lines are answered here, never by a handler.

#include <span>
#include <string>
#include <variant>

#include "cli/grammar.hpp"
#include "cli/run_context.hpp"

namespace vorla::cli {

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
