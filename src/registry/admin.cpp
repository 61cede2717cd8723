#include "registry/admin.hpp"

#include <algorithm>

#include "errors/error.hpp"
#include "registry/cache_paths.hpp"

namespace vorla::registry {
namespace fs = std::filesystem;
using settings::Config;
using settings::State;

namespace {

void sort_unique(std::vector<std::string>& items) {
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
}

bool contains(const std::vector<std::string>& items, std::string_view item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

RegistryRow row_for(std::string text, bool marked, std::string enabled,
                    const settings::CachedRegistryState* record, std::string source) {
  return {marked ? text + " *" : std::move(text),
          std::move(enabled),
          record != nullptr ? "cached" : "not cached",
          std::to_string(record != nullptr ? record->packs.size() : 0),
          record != nullptr && record->last_sync_at ? *record->last_sync_at : "<never>",
          std::move(source)};
}

}  // namespace

std::vector<RegistryRow> registry_rows(const Config& config, const State& state,
                                       const std::optional<std::string>& selected) {
  std::vector<RegistryRow> rows;
  for (const auto& configured : config.registries) {
    auto id = settings::cached_id_for_source(state, configured.source);
    if (!id) id = settings::heuristic_registry_id(configured.source);
    const settings::CachedRegistryState* record = nullptr;
    if (id) {
      if (auto it = state.registries.find(*id); it != state.registries.end()) record = &it->second;
    }
    std::string text = id.value_or(configured.source);
    const bool marked = selected && (*selected == text || *selected == configured.source);
    rows.push_back(row_for(std::move(text), marked, configured.enabled ? "true" : "false", record,
                           configured.source));
  }
  for (const auto& [id, record] : state.registries) {
    const bool configured = std::any_of(config.registries.begin(), config.registries.end(),
                                        [&](const auto& r) { return r.source == record.source; });
    if (configured) continue;
    rows.push_back(row_for(id, selected == id, "<state-only>", &record, record.source));
  }
  return rows;
}

bool belongs_to_other_source(const State& state, std::string_view id,
                             const std::vector<std::string>& sources) {
  const auto it = state.registries.find(std::string(id));
  return it != state.registries.end() && !contains(sources, it->second.source);
}

Result<void> clean_up_failed_add(const settings::AppPaths& paths, const State& loaded,
                                 std::string_view source) {
  std::vector<std::string> ids;
  if (auto id = settings::heuristic_registry_id(source)) ids.push_back(std::move(*id));
  for (const auto& [id, record] : loaded.registries) {
    if (record.source == source) ids.push_back(id);
  }
  sort_unique(ids);
  const std::vector<std::string> own = {std::string(source)};
  for (const auto& id : ids) {
    if (belongs_to_other_source(loaded, id, own)) continue;
    VORLA_TRY(remove_registry_dir(paths, id));
  }
  return {};
}

Config config_with_added_registry(Config config, std::string_view source,
                                  std::string_view registry_id) {
  config.registries.push_back({true, std::string(source), std::nullopt});
  if (!config.defaults.registry) config.defaults.registry = std::string(registry_id);
  return config;
}

std::optional<RemovalPlan> plan_registry_removal(const Config& config, const State& state,
                                                 std::string_view argument) {
  RemovalPlan plan;
  for (const auto& configured : config.registries) {
    auto heuristic = settings::heuristic_registry_id(configured.source);
    auto cached = settings::cached_id_for_source(state, configured.source);
    if (configured.source != argument && heuristic != argument && cached != argument) continue;
    plan.candidate_sources.push_back(configured.source);
    if (heuristic) {
      plan.heuristic_ids.push_back(*heuristic);
      plan.candidate_ids.push_back(*heuristic);
    }
    if (cached) plan.candidate_ids.push_back(*cached);
  }
  for (const auto& [id, record] : state.registries) {
    if (id != argument && record.source != argument) continue;
    plan.candidate_ids.push_back(id);
    plan.candidate_sources.push_back(record.source);
  }
  sort_unique(plan.candidate_ids);
  sort_unique(plan.heuristic_ids);
  sort_unique(plan.candidate_sources);
  if (plan.candidate_ids.empty() && plan.candidate_sources.empty()) return std::nullopt;
  // A guessed id can equal the manifest id of a different registry; its folder and record are
  // that registry's, not this one's.
  const auto foreign = [&](const std::string& id) {
    return belongs_to_other_source(state, id, plan.candidate_sources);
  };
  std::erase_if(plan.candidate_ids, foreign);
  std::erase_if(plan.heuristic_ids, foreign);
  return plan;
}

std::vector<fs::path> removal_dirs(const settings::AppPaths& paths, const RemovalPlan& plan) {
  std::vector<fs::path> dirs;
  for (const auto* ids : {&plan.candidate_ids, &plan.heuristic_ids}) {
    for (const auto& id : *ids) {
      if (auto dir = checked_registry_dir(paths, id)) dirs.push_back(std::move(*dir));
    }
  }
  return dirs;
}

Result<RemovalResult> apply_registry_removal(
    const settings::AppPaths& paths, const Config& config, const State& state,
    const RemovalPlan& plan, std::string_view argument,
    const std::function<void(const fs::path&)>& on_removed) {
  RemovalResult result{config, state};
  std::erase_if(result.config.registries,
                [&](const auto& r) { return contains(plan.candidate_sources, r.source); });
  std::erase_if(result.state.registries, [&](const auto& entry) {
    return contains(plan.candidate_ids, entry.first) ||
           contains(plan.candidate_sources, entry.second.source);
  });

  for (const auto* ids : {&plan.candidate_ids, &plan.heuristic_ids}) {
    for (const auto& id : *ids) {
      VORLA_TRY_ASSIGN(const bool removed, remove_registry_dir(paths, id));
      if (removed) on_removed(settings::registry_cache_dir(paths, id));
    }
  }

  auto& default_registry = result.config.defaults.registry;
  if (default_registry && (contains(plan.candidate_ids, *default_registry) ||
                           contains(plan.heuristic_ids, *default_registry) ||
                           contains(plan.candidate_sources, *default_registry))) {
    default_registry.reset();
    for (const auto& configured : result.config.registries) {
      if (!configured.enabled) continue;
      default_registry = settings::registry_id_for_source(result.state, configured.source);
      break;
    }
  }

  if (result.config.registries.size() == config.registries.size() &&
      result.state.registries.size() == state.registries.size()) {
    return fail(AppError(ErrorKind::registry_unknown).with_detail("registry", argument));
  }
  return result;
}

Result<ClearResult> clear_registry_cache(const settings::AppPaths& paths, const State& state,
                                         std::string_view id, std::string_view source,
                                         std::string_view selector) {
  ClearResult result{state};
  const std::vector<std::string> own = {std::string(source)};
  if (!belongs_to_other_source(state, id, own)) {
    result.entry_removed = result.state.registries.erase(std::string(id)) > 0;
    auto removed = remove_registry_dir(paths, id);
    if (!removed) {
      const std::string* error = removed.error().detail("error");
      return fail(AppError(ErrorKind::io_failure).with_detail("error", error ? *error : ""));
    }
    result.dir_removed = *removed;
  }
  if (!result.dir_removed && !result.entry_removed) {
    return fail(AppError(ErrorKind::registry_unknown)
                    .with_detail("registry", selector)
                    .with_detail("reason", "no cached data found"));
  }
  return result;
}

}  // namespace vorla::registry
