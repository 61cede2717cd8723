#include "cli/commands/cache.hpp"

#include <fmt/format.h>

#include "cli/context_ui.hpp"
#include "errors/error.hpp"
#include "registry/admin.hpp"
#include "registry/selection.hpp"
#include "registry/staging.hpp"
#include "ui/prompt.hpp"

namespace vorla::cli {
namespace {

std::string last_sync_of(const settings::CachedRegistryState& record) {
  return record.last_sync_at.value_or("<never>");
}

Result<void> show_path(const RunContext& ctx, const ui::Ui& ui) {
  ui.raw(errors::display_path(ctx.paths.cache_dir));
  return {};
}

Result<void> list(const RunContext& ctx, const ui::Ui& ui) {
  const auto& registries = ctx.state.registries;
  std::size_t packs = 0;
  for (const auto& [_, record] : registries) packs += record.packs.size();
  ui.heading("Cache");
  ui.key_value("root", ctx.paths.cache_dir);
  ui.key_value("state file", ctx.paths.state_file);
  ui.key_value("registries", std::to_string(registries.size()));
  ui.key_value("cached policy packs", std::to_string(packs));
  if (registries.empty() || ui.level < ui::Level::normal) return {};

  ui.blank_line();
  ui.heading("Cached registries");
  const bool verbose = ui.level >= ui::Level::verbose;
  if (ui.mode != ui::Mode::human) {
    for (const auto& [id, record] : registries) {
      ui.raw(fmt::format("{} | packs={} | last_sync={} | source={}", id, record.packs.size(),
                         last_sync_of(record), record.source));
      if (!verbose || record.packs.empty()) continue;
      ui.raw("  packs:");
      for (const auto& [name, _] : record.packs) ui.raw("    - " + name);
    }
    return {};
  }
  std::vector<std::vector<std::string>> cells;
  switch (ui.width_class()) {
    case ui::WidthClass::wide:
      for (const auto& [id, record] : registries) {
        cells.push_back({id, std::to_string(record.packs.size()),
                         ui.format_timestamp(last_sync_of(record)), record.source});
      }
      ui.table({"Registry", "Policy Packs", "Last Sync", "Source"}, cells);
      break;
    case ui::WidthClass::medium:
      for (const auto& [id, record] : registries) {
        cells.push_back({id, std::to_string(record.packs.size()), ui.truncate(record.source, 40)});
      }
      ui.table({"Registry", "Policy Packs", "Source"}, cells);
      break;
    case ui::WidthClass::narrow:
      for (const auto& [id, record] : registries) {
        ui.record(id, {{"policy packs", std::to_string(record.packs.size())},
                       {"last sync", ui.format_timestamp(last_sync_of(record))},
                       {"source", record.source}});
        if (!verbose) continue;
        for (const auto& [name, _] : record.packs) ui.step("policy pack " + name);
      }
      break;
  }
  return {};
}

Result<void> confirm_or_cancel(const RunContext& ctx, const ui::Ui& ui, std::string_view question) {
  VORLA_TRY_ASSIGN(const bool confirmed, ui::confirm(ui, question, ui::AssumeYes(ctx.yes)));
  if (!confirmed) return fail(ErrorKind::operation_cancelled);
  return {};
}

Result<void> clear_all(RunContext& ctx, const ui::Ui& ui) {
  if (ctx.dry_run) {
    ui.info("Dry run");
    ui.success("Cache would be cleared");
    ui.key_value("remove", ctx.paths.registries_dir);
    ui.key_value("reset", ctx.paths.state_file);
    return {};
  }
  VORLA_TRY(confirm_or_cancel(ctx, ui, "Clear all cached registries and reset cache state?"));
  registry::remove_stale_staging(ctx.paths);
  VORLA_TRY(settings::remove_registries_dir(ctx.paths));
  VORLA_TRY(settings::save_state(ctx.paths.state_file, settings::State{}));
  ctx.state = settings::State{};
  ui.success("Cache cleared");
  ui.key_value("registry cache", "removed");
  ui.key_value("state", "reset");
  return {};
}

Result<void> clear_one(RunContext& ctx, const ui::Ui& ui, const std::string& selector) {
  auto found = registry::find_configured_registry(ctx.config, ctx.state, selector);
  if (!found) return fail(AppError(ErrorKind::registry_unknown).with_detail("registry", selector));
  const std::string id = found->id().value_or(selector);
  const auto dir = settings::registry_cache_dir(ctx.paths, id);
  if (ctx.dry_run) {
    ui.info("Dry run");
    ui.success("Registry cache would be cleared");
    ui.key_value("registry", id);
    ui.key_value("remove", dir);
    ui.key_value("update", ctx.paths.state_file);
    return {};
  }
  VORLA_TRY(confirm_or_cancel(ctx, ui, fmt::format("Clear cached data for registry '{}'?", id)));
  registry::remove_stale_staging(ctx.paths);
  VORLA_TRY_ASSIGN(auto result, registry::clear_registry_cache(ctx.paths, ctx.state, id,
                                                               found->configured.source, selector));
  VORLA_TRY(settings::save_state(ctx.paths.state_file, result.state));
  ctx.state = std::move(result.state);
  ui.success("Registry cache cleared");
  ui.key_value("registry", id);
  if (result.dir_removed) ui.key_value("removed", dir);
  if (result.entry_removed) ui.key_value("state", "updated");
  return {};
}

Result<void> clear(RunContext& ctx, const ui::Ui& ui) {
  const std::optional<std::string>& selector =
      ctx.registry ? ctx.registry : ctx.config.defaults.registry;
  if (!selector) return clear_all(ctx, ui);
  return clear_one(ctx, ui, *selector);
}

}  // namespace

Result<void> run_cache(RunContext& ctx, const CacheArgs& args) {
  const ui::Ui ui = command_ui(ctx);
  if (!args.command) return list(ctx, ui);
  return std::visit(
      [&](const auto& sub) -> Result<void> {
        using Sub = std::decay_t<decltype(sub)>;
        if constexpr (std::is_same_v<Sub, CachePathArgs>) {
          return show_path(ctx, ui);
        } else if constexpr (std::is_same_v<Sub, CacheListArgs>) {
          return list(ctx, ui);
        } else {
          return clear(ctx, ui);
        }
      },
      *args.command);
}

}  // namespace vorla::cli
