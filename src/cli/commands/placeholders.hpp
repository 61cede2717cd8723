#pragma once

#include "cli/run_context.hpp"
#include "errors/result.hpp"

namespace vorla::cli {

/// `setup` takes no arguments.
struct SetupArgs {};
/// `update` takes no arguments.
struct UpdateArgs {};
/// `upgrade` takes no arguments.
struct UpgradeArgs {};

/// Reports that setup is not implemented yet; always succeeds.
Result<void> run_setup(RunContext& ctx, const SetupArgs& args);
/// Reports that update is not implemented yet and points at `registry refresh`; always succeeds.
Result<void> run_update(RunContext& ctx, const UpdateArgs& args);
/// Reports that upgrade is not implemented yet; always succeeds.
Result<void> run_upgrade(RunContext& ctx, const UpgradeArgs& args);

}  // namespace vorla::cli
