#pragma once

// The decisions behind the registry and cache commands, kept out of the command files so that
// each is testable without the command line: which rows `registry list` shows, which cache
// folders a failed `registry add` leaves to clean up, what `registry remove` and `cache clear`
// delete. Deleting is always confined to the registries directory, and a folder whose cache-state
// record belongs to another source is never deleted on behalf of this one.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.hpp"
#include "settings/config.hpp"
#include "settings/paths.hpp"
#include "settings/state.hpp"

namespace vorla::registry {

/// One row of `registry list`, every cell as text.
struct RegistryRow {
  std::string registry;   ///< id (or source when there is none), with " *" when selected
  std::string enabled;    ///< "true", "false" or "<state-only>"
  std::string status;     ///< "cached" or "not cached"
  std::string packs;      ///< pack count in decimal
  std::string last_sync;  ///< last_sync_at, or "<never>"
  std::string source;
  bool operator==(const RegistryRow&) const = default;
};

/// Rows for the configured registries (configuration order), then for cache-state entries whose
/// source no configured registry has (id order). `selected` is --registry, else the default.
std::vector<RegistryRow> registry_rows(const settings::Config& config, const settings::State& state,
                                       const std::optional<std::string>& selected);

/// Whether the state's record under `id`, if there is one, belongs to a source other than those
/// given; such a folder is another registry's and is left alone.
bool belongs_to_other_source(const settings::State& state, std::string_view id,
                             const std::vector<std::string>& sources);

/// After a failed `registry add` of `source`: deletes the cache folders of its heuristic id and of
/// every loaded-state entry with this source (sorted, without duplicates), sparing folders that
/// belong to another source. The first failed deletion is returned (IoFailure `path`, `error`).
Result<void> clean_up_failed_add(const settings::AppPaths& paths, const settings::State& loaded,
                                 std::string_view source);

/// The configuration after adding a registry: appended (enabled, no ref), and made the default
/// registry (by `registry_id`) when there was none.
settings::Config config_with_added_registry(settings::Config config, std::string_view source,
                                            std::string_view registry_id);

/// What `registry remove` matched, each list sorted and without duplicates. Ids whose cache-state
/// record belongs to a source outside `candidate_sources` are left out: they name another registry.
struct RemovalPlan {
  std::vector<std::string> candidate_ids;
  std::vector<std::string> heuristic_ids;
  std::vector<std::string> candidate_sources;
};

/// Matches the argument (exactly) against configured sources, heuristic ids and cached ids and
/// against cache-state ids and sources; nothing when nothing matches.
std::optional<RemovalPlan> plan_registry_removal(const settings::Config& config,
                                                 const settings::State& state,
                                                 std::string_view argument);

/// The folders a removal deletes: those of the candidate ids, then of the heuristic ids, for ids
/// that name a single folder of the registries directory.
std::vector<std::filesystem::path> removal_dirs(const settings::AppPaths& paths,
                                                const RemovalPlan& plan);

/// The configuration and state after a removal.
struct RemovalResult {
  settings::Config config;
  settings::State state;
};

/// Drops the matched registries from copies of the configuration and state, deletes their cache
/// folders (`on_removed` is told of each that existed), moves the default registry when it was
/// removed, and fails with RegistryUnknown (`registry`) when neither list changed. Nothing is
/// saved here.
Result<RemovalResult> apply_registry_removal(
    const settings::AppPaths& paths, const settings::Config& config, const settings::State& state,
    const RemovalPlan& plan, std::string_view argument,
    const std::function<void(const std::filesystem::path&)>& on_removed);

/// What clearing one registry's cache did.
struct ClearResult {
  settings::State state;
  bool dir_removed = false;
  bool entry_removed = false;
};

/// Clears one registry's cache: its state entry (from a copy) and its folder. An entry or folder
/// recorded for a source other than `source` is another registry's and stays. RegistryUnknown
/// (`registry` = selector, `reason` "no cached data found") when there was neither; IoFailure
/// (`error`) when the folder cannot be deleted.
Result<ClearResult> clear_registry_cache(const settings::AppPaths& paths,
                                         const settings::State& state, std::string_view id,
                                         std::string_view source, std::string_view selector);

}  // namespace vorla::registry
