#pragma once

// The `init` command's flow: registry, policy pack, destination, project name, spec, plan,
// confirmation, writing and the report, in that order; the first failure ends the run.

#include "cli/commands/init.hpp"
#include "cli/run_context.hpp"
#include "errors/result.hpp"
#include "ui/ui.hpp"

namespace vorla::cli::init {

/// Generates a project as the run's flags and the `init` arguments ask, printing through `ui`.
/// With --dry-run it shows the plan and stops before anything is created. Returns the first
/// error of any step; files written before a write failure stay.
Result<void> run_init(const RunContext& ctx, const InitArgs& args, const ui::Ui& ui);

}  // namespace vorla::cli::init
