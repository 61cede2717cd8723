#pragma once

#include <optional>
#include <string>
#include <variant>

#include "cli/run_context.hpp"
#include "errors/result.hpp"

namespace vorla::cli {

/// `config path`.
struct ConfigPathArgs {};
/// `config list`.
struct ConfigListArgs {};
/// `config get KEY`.
struct ConfigGetArgs {
  std::string key;
};
/// `config set ASSIGNMENT` (key=value, split by the handler).
struct ConfigSetArgs {
  std::string assignment;
};

/// `config` with its optional sub-command.
struct ConfigArgs {
  std::optional<std::variant<ConfigPathArgs, ConfigListArgs, ConfigGetArgs, ConfigSetArgs>> command;
};

/// Reads or changes the user configuration.
Result<void> run_config(RunContext& ctx, const ConfigArgs& args);

}  // namespace vorla::cli
