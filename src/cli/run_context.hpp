#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "settings/config.hpp"
#include "settings/paths.hpp"
#include "settings/state.hpp"

namespace vorla::cli {

/// The global options, as parsed from the command line.
struct GlobalArgs {
  bool dry_run = false;
  std::uint8_t verbose = 0;
  std::uint8_t quiet = 0;
  bool json = false;
  std::optional<std::filesystem::path> config;
  std::filesystem::path cwd = ".";
  bool ci = false;
  bool non_interactive = false;
  bool yes = false;
  std::optional<std::string> registry;
  std::optional<std::string> policy;
};

/// Per-run context handed to every command handler.
struct RunContext {
  std::filesystem::path cwd = ".";
  std::optional<std::filesystem::path> config_path;
  settings::AppPaths paths;
  settings::Config config;
  settings::State state;
  std::optional<std::string> registry;
  std::optional<std::string> policy;
  bool dry_run = false;
  bool json = false;
  bool ci = false;
  bool non_interactive = false;
  bool yes = false;
  std::uint8_t verbose = 0;
  std::uint8_t quiet = 0;
};

/// Whether a command reads the cache state file.
enum class StateUse { load, skip };

/// Builds the context: copies the flags, resolves the directories, loads the configuration and then
/// the state (unless skipped, when the state stays empty); the first failure is returned.
Result<RunContext> build_run_context(const GlobalArgs& args, StateUse state_use = StateUse::load);

}  // namespace vorla::cli
