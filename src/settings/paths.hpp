#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "errors/result.hpp"

namespace vorla::settings {

/// The six per-user locations of one run.
struct AppPaths {
  std::filesystem::path config_dir;
  std::filesystem::path cache_dir;
  std::filesystem::path config_file;
  std::filesystem::path state_dir;
  std::filesystem::path state_file;
  std::filesystem::path registries_dir;
};

/// The inputs of directory resolution, kept apart from the process environment for testing.
struct PathInputs {
  std::optional<std::filesystem::path> home;  ///< no value when no home directory was found
  std::optional<std::string> xdg_config_home;
  std::optional<std::string> xdg_cache_home;
};

/// The home directory: HOME when set and not empty, else the password-database entry of the real
/// user when that is not empty, else nothing.
std::optional<std::filesystem::path> home_directory();

/// Resolves the six locations from explicit inputs; ConfigInvalid when `home` is missing.
Result<AppPaths> resolve_app_paths(const PathInputs& inputs,
                                   const std::optional<std::filesystem::path>& config_path);

/// The directory that holds a --config file: its parent as written, empty for a bare file name,
/// "." for the root or an empty path.
std::filesystem::path config_dir_of(const std::filesystem::path& config_file);

/// Resolves the directories from HOME / the password database and the XDG variables, with an
/// optional --config override; fails with ConfigInvalid when there is no home directory.
Result<AppPaths> resolve_app_paths(const std::optional<std::filesystem::path>& config_path);

/// The cache directory of one registry: registries_dir joined with the id.
std::filesystem::path registry_cache_dir(const AppPaths& paths, std::string_view registry_id);

/// The staging area of synchronisation: cache_dir joined with "tmp".
std::filesystem::path staging_dir(const AppPaths& paths);

/// Deletes a registry's cache directory; returns whether it existed, IoFailure on a failed delete.
Result<bool> remove_registry_cache_dir(const AppPaths& paths, std::string_view registry_id);

/// Deletes the whole registries directory if it exists; IoFailure on a failed delete.
Result<void> remove_registries_dir(const AppPaths& paths);

}  // namespace vorla::settings
