#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.hpp"
#include "registry/git.hpp"
#include "settings/config.hpp"
#include "settings/paths.hpp"
#include "settings/state.hpp"

namespace vorla::registry {

/// What one synchronisation produced: the registry's id and new record, and what changed.
struct SyncOutcome {
  std::string registry_id;
  settings::CachedRegistryState registry_state;
  /// Pack names without a previous record, in name order.
  std::vector<std::string> packs_added;
  /// Pack names of the previous record that the manifest no longer lists, in name order.
  std::vector<std::string> packs_removed;
  /// Pack names whose type, source, ref or resolved ref changed, in name order.
  std::vector<std::string> packs_updated;
  /// External packs cloned or updated in this run.
  std::size_t external_packs_updated = 0;
};

/// The staging folder of one synchronisation inside the run's folder `run_dir`:
/// registry-{slug}-{milliseconds}, with every "/" (and NUL) of the slug replaced by "_".
std::filesystem::path staging_path(const std::filesystem::path& run_dir, std::string_view slug,
                                   long long milliseconds);

/// Clones the registry into a staging folder and prepares everything there: reads its manifest,
/// clones or updates every external pack inside the clone, checks every pack's layout (and that
/// none resolves outside the clone) and builds the registry's new record. Only then does the
/// clone replace the registry's cache folder, atomically. `previous` is the registry's old record,
/// if any. The first failure is returned, with paths inside the clone named as they would be in
/// the cache folder; the cache folder is then untouched and the staging clone removed.
Result<SyncOutcome> sync_registry(const settings::AppPaths& paths,
                                  const settings::ConfiguredRegistry& registry,
                                  std::string_view slug,
                                  const settings::CachedRegistryState* previous,
                                  GitPrompts prompts = GitPrompts::allowed);

/// Synchronises a configured registry and, on success only, stores its new record in `state`
/// under the manifest's id, dropping other entries of the same source.
Result<SyncOutcome> sync_registry_into_state(const settings::AppPaths& paths,
                                             const settings::ConfiguredRegistry& registry,
                                             settings::State& state,
                                             GitPrompts prompts = GitPrompts::allowed);

}  // namespace vorla::registry
