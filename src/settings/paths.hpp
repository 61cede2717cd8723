#pragma once

#include <filesystem>
#include <optional>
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

/// Resolves the directories from HOME / the password database and the XDG variables, with an
/// optional --config override; fails with ConfigInvalid when there is no home directory.
Result<AppPaths> resolve_app_paths(const std::optional<std::filesystem::path>& config_path);

/// The cache directory of one registry: registries_dir joined with the id.
std::filesystem::path registry_cache_dir(const AppPaths& paths, std::string_view registry_id);

/// Deletes a registry's cache directory; returns whether it existed, IoFailure on a failed delete.
Result<bool> remove_registry_cache_dir(const AppPaths& paths, std::string_view registry_id);

/// Deletes the whole registries directory if it exists; IoFailure on a failed delete.
Result<void> remove_registries_dir(const AppPaths& paths);

}  // namespace vorla::settings
