#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/run_context.hpp"
#include "errors/result.hpp"
#include "policy/user_vars.hpp"

namespace vorla::cli {

/// `init [PATH] [-n NAME] [-s SPEC] [-t TYPE] [-l LANG] [-f FRAMEWORK] [--pack-dir DIR]
/// [--var NAME=VALUE]... [--vars-file PATH]`; all optional.
struct InitArgs {
  std::optional<std::filesystem::path> path;
  std::optional<std::string> project_name;
  std::optional<std::string> spec;
  std::optional<std::string> project_type;
  std::optional<std::string> project_lang;
  std::optional<std::string> framework;
  /// The pack folder to generate from instead of a registry's cached pack.
  std::optional<std::filesystem::path> pack_dir;
  /// Each `--var`, in command-line order.
  std::vector<policy::VarAssignment> vars;
  std::optional<std::filesystem::path> vars_file;
};

/// Generates a project from a policy pack.
Result<void> run_init(RunContext& ctx, const InitArgs& args);

}  // namespace vorla::cli
