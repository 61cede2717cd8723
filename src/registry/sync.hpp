#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.hpp"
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

/// The staging folder of one synchronisation: cache_dir/tmp/registry-{slug}-{milliseconds}. A
/// slug whose "/" parts would climb out of tmp has them replaced by "_".
std::filesystem::path staging_path(const settings::AppPaths& paths, std::string_view slug,
                                   long long milliseconds);

/// Clones the registry into a staging folder, reads its manifest, replaces the registry's cache
/// folder with the clone, clones or updates every external pack, checks every pack's layout (and
/// that none resolves outside the registry's folder) and builds the registry's new record.
/// `previous` is the registry's old record, if any. The first failure is returned; what it leaves
/// on disk depends on the step (the staging clone, or the promoted folder with some packs).
Result<SyncOutcome> sync_registry(const settings::AppPaths& paths,
                                  const settings::ConfiguredRegistry& registry,
                                  std::string_view slug,
                                  const settings::CachedRegistryState* previous);

/// Synchronises a configured registry and, on success only, stores its new record in `state`
/// under the manifest's id, dropping other entries of the same source.
Result<SyncOutcome> sync_registry_into_state(const settings::AppPaths& paths,
                                             const settings::ConfiguredRegistry& registry,
                                             settings::State& state);

}  // namespace vorla::registry
