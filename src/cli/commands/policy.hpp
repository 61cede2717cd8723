#pragma once

#include <optional>
#include <variant>

#include "cli/run_context.hpp"
#include "errors/result.hpp"

namespace vorla::cli {

/// `policy resolve`.
struct PolicyResolveArgs {};
/// `policy list`.
struct PolicyListArgs {};

/// `policy` with its optional sub-command.
struct PolicyArgs {
  std::optional<std::variant<PolicyResolveArgs, PolicyListArgs>> command;
};

/// Shows how registry and policy are selected, or lists the cached policy packs.
Result<void> run_policy(RunContext& ctx, const PolicyArgs& args);

}  // namespace vorla::cli
