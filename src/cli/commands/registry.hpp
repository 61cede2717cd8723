#pragma once

#include <optional>
#include <string>
#include <variant>

#include "cli/run_context.hpp"
#include "errors/result.hpp"

namespace vorla::cli {

/// `registry list`.
struct RegistryListArgs {};
/// `registry refresh`.
struct RegistryRefreshArgs {};
/// `registry add SOURCE`.
struct RegistryAddArgs {
  std::string source;
};
/// `registry remove REGISTRY`.
struct RegistryRemoveArgs {
  std::string registry;
};

/// `registry` with its optional sub-command.
struct RegistryArgs {
  std::optional<
      std::variant<RegistryListArgs, RegistryRefreshArgs, RegistryAddArgs, RegistryRemoveArgs>>
      command;
};

/// Manages the configured registries.
Result<void> run_registry(RunContext& ctx, const RegistryArgs& args);

}  // namespace vorla::cli
