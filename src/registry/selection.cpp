#include "registry/selection.hpp"

#include <algorithm>
#include <filesystem>

#include "errors/error.hpp"
#include "registry/cache_paths.hpp"
#include "ui/prompt.hpp"
#include "util/unicode.hpp"

namespace vorla::registry {
namespace fs = std::filesystem;

std::optional<ResolvedRegistry> find_configured_registry(const settings::Config& config,
                                                         const settings::State& state,
                                                         std::string_view selector) {
  for (const auto& configured : config.registries) {
    ResolvedRegistry candidate{settings::heuristic_registry_id(configured.source),
                               state.registries.empty()
                                   ? std::nullopt
                                   : settings::cached_id_for_source(state, configured.source),
                               configured};
    if (configured.source == selector || candidate.heuristic_id == selector ||
        candidate.cached_id == selector) {
      return candidate;
    }
  }
  return std::nullopt;
}

Result<std::vector<ResolvedRegistry>> select_registry_targets(const SelectionInputs& in) {
  if (in.registry_flag) {
    auto found = find_configured_registry(in.config, in.state, *in.registry_flag);
    if (!found) {
      return fail(AppError(ErrorKind::registry_unknown).with_detail("registry", *in.registry_flag));
    }
    return std::vector<ResolvedRegistry>{std::move(*found)};
  }
  if (in.config.defaults.registry) {
    if (auto found = find_configured_registry(in.config, in.state, *in.config.defaults.registry)) {
      return std::vector<ResolvedRegistry>{std::move(*found)};
    }
  }
  std::vector<ResolvedRegistry> targets;
  for (const auto& configured : in.config.registries) {
    if (!configured.enabled) continue;
    targets.push_back({settings::heuristic_registry_id(configured.source),
                       settings::cached_id_for_source(in.state, configured.source), configured});
  }
  return targets;
}

Result<std::string> resolve_init_registry(const SelectionInputs& in) {
  const std::optional<std::string>& selector =
      in.registry_flag ? in.registry_flag : in.config.defaults.registry;
  if (!selector) {
    return fail(AppError(ErrorKind::registry_unknown)
                    .with_detail("hint", "run `vorla registry add <source>` first"));
  }
  auto found = find_configured_registry(in.config, in.state, *selector);
  if (!found) return fail(AppError(ErrorKind::registry_unknown).with_detail("registry", *selector));
  return found->id().value_or(*selector);
}

Result<std::vector<std::string>> policy_candidates(const SelectionInputs& in,
                                                   std::string_view registry_id) {
  std::vector<std::string> names;
  const auto dir = checked_registry_dir(in.paths, registry_id);
  if (!dir) return names;
  std::error_code ec;
  if (!fs::exists(*dir, ec)) return names;

  const auto record = in.state.registries.find(std::string(registry_id));
  const settings::CachedRegistryState* recorded =
      record == in.state.registries.end() ? nullptr : &record->second;

  fs::directory_iterator it(*dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    // The working copy's own metadata and whatever else the repository holds beside its packs
    // are not packs.
    if (name == ".git") continue;
    if (recorded != nullptr && !recorded->packs.contains(name)) continue;
    if (!util::is_valid_utf8(name)) continue;
    std::error_code type_ec;
    if (!fs::is_directory(it->path(), type_ec)) continue;
    names.push_back(std::move(name));
  }
  if (ec) return fail(AppError(ErrorKind::io_failure).with_detail("error", ec));
  std::sort(names.begin(), names.end());
  return names;
}

Result<std::string> select_policy(const SelectionInputs& in, const ui::Ui& ui,
                                  std::string_view registry_id) {
  if (in.policy_flag) return *in.policy_flag;
  if (in.config.defaults.policy) return *in.config.defaults.policy;
  VORLA_TRY_ASSIGN(auto names, policy_candidates(in, registry_id));
  if (names.size() == 1) return std::move(names.front());
  if (names.empty()) {
    return fail(AppError(ErrorKind::policy_pack_unknown)
                    .with_detail("reason", "no policies available in registry cache")
                    .with_detail("hint", "run `vorla registry refresh` first"));
  }
  if (!ui.interactive) {
    return fail(AppError(ErrorKind::interactive_input_required)
                    .with_detail("reason", "multiple policies available")
                    .with_detail("hint", "provide --policy <policy>"));
  }
  return ui::select(ui, "Select policy", std::move(names));
}

}  // namespace vorla::registry
