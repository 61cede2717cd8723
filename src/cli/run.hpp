#pragma once

// The front end: parse, build the run context, dispatch to the command's handler, and turn the
// outcome into output and an exit status.

#include <span>

#include "cli/cli.hpp"
#include "cli/run_context.hpp"
#include "errors/result.hpp"

namespace vorla::cli {

/// Runs the handler of the command with the context; the handler's outcome.
Result<void> dispatch(RunContext& ctx, const Command& command);

/// The whole run of one process: returns the exit status after printing the parser's answer or
/// the rendered error (standard error) when there is one.
int run(std::span<const char* const> args);

}  // namespace vorla::cli
