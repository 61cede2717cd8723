#pragma once

#include "cli/run_context.hpp"
#include "errors/result.hpp"

namespace vorla::cli {

/// `explain` takes no arguments of its own.
struct ExplainArgs {};

/// Explains the effective registry and policy resolution.
Result<void> run_explain(RunContext& ctx, const ExplainArgs& args);

}  // namespace vorla::cli
