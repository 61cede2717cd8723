#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.hpp"
#include "settings/config.hpp"
#include "settings/paths.hpp"
#include "settings/state.hpp"
#include "ui/ui.hpp"

namespace vorla::registry {

/// A configured registry matched by a selector, with the ids it is known by.
struct ResolvedRegistry {
  /// heuristic_registry_id of the configured source.
  std::optional<std::string> heuristic_id;
  /// cached_id_for_source of the configured source in the loaded state.
  std::optional<std::string> cached_id;
  settings::ConfiguredRegistry configured;

  /// The id the cache knows the registry by: the cached id, else the heuristic id.
  std::optional<std::string> id() const { return cached_id ? cached_id : heuristic_id; }
  bool operator==(const ResolvedRegistry&) const = default;
};

/// What selection reads from the run: configuration, cache state, locations and the
/// --registry / --policy values.
struct SelectionInputs {
  const settings::Config& config;
  const settings::State& state;
  const settings::AppPaths& paths;
  /// The --registry value.
  const std::optional<std::string>& registry_flag;
  /// The --policy value.
  const std::optional<std::string>& policy_flag;
};

/// The first configured registry (in configuration order) whose source, heuristic id or cached id
/// equals the selector byte for byte; enabled or not.
std::optional<ResolvedRegistry> find_configured_registry(const settings::Config& config,
                                                         const settings::State& state,
                                                         std::string_view selector);

/// The registries that `registry refresh` and `explain` act on: the --registry one, else the
/// configured default when it matches, else every enabled registry. RegistryUnknown (`registry`)
/// when --registry matches nothing.
Result<std::vector<ResolvedRegistry>> select_registry_targets(const SelectionInputs& in);

/// The registry id `init` works with: from --registry, else the configured default; RegistryUnknown
/// with a `hint` when neither is set, with `registry` when the selector matches nothing.
Result<std::string> resolve_init_registry(const SelectionInputs& in);

/// The policy packs offered for a registry: the directory entries of its cache folder that are
/// directories (links followed) with UTF-8 names, sorted; never `.git`, and only the packs of the
/// registry's cache-state record when it has one. IoFailure (`error`) when the folder cannot be
/// listed; none when it does not exist or the id is not a single folder name.
Result<std::vector<std::string>> policy_candidates(const SelectionInputs& in,
                                                   std::string_view registry_id);

/// The policy pack for `init`: --policy, else the configured default, else the only candidate,
/// else the "Select policy" prompt. InteractiveInputRequired when several candidates and no
/// prompt is allowed; PolicyPackUnknown when there is none.
Result<std::string> select_policy(const SelectionInputs& in, const ui::Ui& ui,
                                  std::string_view registry_id);

}  // namespace vorla::registry
