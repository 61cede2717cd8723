#include "cli/commands/registry.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>

#include "cli/context_ui.hpp"
#include "errors/error.hpp"
#include "registry/admin.hpp"
#include "registry/selection.hpp"
#include "registry/staging.hpp"
#include "registry/sync.hpp"
#include "ui/prompt.hpp"

namespace vorla::cli {
namespace {

std::string bracketed(const std::vector<std::string>& items) {
  return fmt::format("[{}]", fmt::join(items, ", "));
}

// Quoted when set, so that an unset id cannot be mistaken for one spelled "<unset>".
std::string id_text(const std::optional<std::string>& id) {
  return id ? fmt::format("\"{}\"", *id) : std::string("<unset>");
}

// git and ssh ask on the controlling terminal. They may only when the run allows prompts and
// there is a terminal to ask on; otherwise they must fail at once instead of waiting for ever.
registry::GitPrompts git_prompts(const RunContext& ctx) {
  if (ctx.ci || ctx.non_interactive) return registry::GitPrompts::refused;
  if (::isatty(STDIN_FILENO) == 1) return registry::GitPrompts::allowed;
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return registry::GitPrompts::refused;
  ::close(tty);
  return registry::GitPrompts::allowed;
}

void print_counts(const ui::Ui& ui, const registry::SyncOutcome& outcome) {
  ui.key_value("policy packs discovered", std::to_string(outcome.registry_state.packs.size()));
  ui.key_value("policy packs added", std::to_string(outcome.packs_added.size()));
}

Result<void> add(RunContext& ctx, const ui::Ui& ui, const RegistryAddArgs& args) {
  const std::string source = settings::normalize_source(args.source);
  const bool configured = std::any_of(ctx.config.registries.begin(), ctx.config.registries.end(),
                                      [&](const auto& r) { return r.source == source; });
  if (configured) {
    return fail(AppError(ErrorKind::registry_unknown)
                    .with_detail("reason", "registry already configured")
                    .with_detail("source", source));
  }
  if (ctx.dry_run) {
    ui.info("Dry run");
    ui.success("Registry would be added");
    ui.key_value("source", source);
    return {};
  }
  ui.info("Resolving registry");
  ui.key_value("source", source);

  registry::remove_stale_staging(ctx.paths);
  settings::State state = ctx.state;
  auto outcome = registry::sync_registry_into_state(
      ctx.paths, settings::ConfiguredRegistry{true, source, std::nullopt}, state, git_prompts(ctx));
  if (!outcome) {
    VORLA_TRY(registry::clean_up_failed_add(ctx.paths, ctx.state, source));
    return fail(std::move(outcome).error());
  }
  settings::Config config =
      registry::config_with_added_registry(ctx.config, source, outcome->registry_id);
  VORLA_TRY(settings::save_config(ctx.paths.config_file, config));
  VORLA_TRY(settings::save_state(ctx.paths.state_file, state));
  ctx.config = std::move(config);
  ctx.state = std::move(state);

  ui.success("Registry added");
  ui.key_value("source", source);
  ui.key_value("registry", outcome->registry_id);
  print_counts(ui, *outcome);
  ui.key_value("policy packs updated", std::to_string(outcome->packs_updated.size()));
  if (ctx.config.defaults.registry) ui.key_value("default registry", *ctx.config.defaults.registry);
  return {};
}

Result<void> list(const RunContext& ctx, const ui::Ui& ui) {
  const std::optional<std::string>& selected =
      ctx.registry ? ctx.registry : ctx.config.defaults.registry;
  const auto rows = registry::registry_rows(ctx.config, ctx.state, selected);
  if (rows.empty()) {
    ui.warning("No registries configured");
    return {};
  }
  ui.heading("Registries");
  if (ui.level < ui::Level::normal) return {};
  if (ui.mode != ui::Mode::human) {
    for (const auto& r : rows) {
      ui.raw(fmt::format("{} | enabled={} | status={} | packs={} | last_sync={} | source={}",
                         r.registry, r.enabled, r.status, r.packs, r.last_sync, r.source));
    }
    return {};
  }
  std::vector<std::vector<std::string>> cells;
  switch (ui.width_class()) {
    case ui::WidthClass::wide:
      for (const auto& r : rows) {
        cells.push_back(
            {r.registry, r.enabled, r.status, r.packs, ui.format_timestamp(r.last_sync), r.source});
      }
      ui.table({"Registry", "Enabled", "Status", "Packs", "Last Sync", "Source"}, cells);
      break;
    case ui::WidthClass::medium:
      for (const auto& r : rows) {
        cells.push_back({r.registry, r.status, r.packs, ui.truncate(r.source, 40)});
      }
      ui.table({"Registry", "Status", "Packs", "Source"}, cells);
      break;
    case ui::WidthClass::narrow:
      for (const auto& r : rows) {
        ui.record(r.registry, {{"enabled", r.enabled},
                               {"status", r.status},
                               {"packs", r.packs},
                               {"last sync", ui.format_timestamp(r.last_sync)},
                               {"source", r.source}});
      }
      break;
  }
  return {};
}

Result<void> remove(RunContext& ctx, const ui::Ui& ui, const RegistryRemoveArgs& args) {
  const std::string& argument = args.registry;
  auto plan = registry::plan_registry_removal(ctx.config, ctx.state, argument);
  if (!plan) return fail(AppError(ErrorKind::registry_unknown).with_detail("registry", argument));
  ui.trace("candidate_ids=" + bracketed(plan->candidate_ids));
  ui.trace("heuristic_ids=" + bracketed(plan->heuristic_ids));
  ui.trace("candidate_sources=" + bracketed(plan->candidate_sources));

  if (ctx.dry_run) {
    ui.info("Dry run");
    ui.success("Registry would be removed");
    ui.key_value("registry", argument);
    for (const auto& dir : registry::removal_dirs(ctx.paths, *plan)) {
      ui.step("would remove cache dir " + errors::display_path(dir));
    }
    ui.key_value("config", ctx.paths.config_file);
    ui.key_value("state", ctx.paths.state_file);
    return {};
  }
  VORLA_TRY_ASSIGN(
      const bool confirmed,
      ui::confirm(ui, fmt::format("Remove registry '{}'?", argument), ui::AssumeYes(ctx.yes)));
  if (!confirmed) return fail(ErrorKind::operation_cancelled);

  VORLA_TRY_ASSIGN(auto result, registry::apply_registry_removal(
                                    ctx.paths, ctx.config, ctx.state, *plan, argument,
                                    [&](const std::filesystem::path& dir) {
                                      ui.step("removed cache dir " + errors::display_path(dir));
                                    }));
  VORLA_TRY(settings::save_config(ctx.paths.config_file, result.config));
  VORLA_TRY(settings::save_state(ctx.paths.state_file, result.state));
  ctx.config = std::move(result.config);
  ctx.state = std::move(result.state);
  ui.success("Registry removed");
  ui.key_value("registry", argument);
  return {};
}

Result<void> refresh(RunContext& ctx, const ui::Ui& ui) {
  VORLA_TRY_ASSIGN(const auto targets,
                   registry::select_registry_targets(
                       {ctx.config, ctx.state, ctx.paths, ctx.registry, ctx.policy}));
  if (targets.empty()) {
    return fail(AppError(ErrorKind::registry_unknown)
                    .with_detail("hint",
                                 "no enabled registries configured; run `vorla registry add "
                                 "<source>`"));
  }
  if (ctx.dry_run) {
    ui.info("Dry run");
    for (const auto& target : targets) {
      ui.success("Registry would be refreshed");
      ui.key_value("source", target.configured.source);
    }
    return {};
  }

  registry::remove_stale_staging(ctx.paths);
  const registry::GitPrompts prompts = git_prompts(ctx);
  settings::State state = ctx.state;
  std::vector<registry::SyncOutcome> outcomes;
  for (const auto& target : targets) {
    ui.info("Refreshing registry " + target.configured.source);
    ui.trace("configured_id=" + id_text(target.heuristic_id) +
             " cached_id=" + id_text(target.cached_id));
    VORLA_TRY_ASSIGN(auto outcome, registry::sync_registry_into_state(ctx.paths, target.configured,
                                                                      state, prompts));
    outcomes.push_back(std::move(outcome));
  }
  VORLA_TRY(settings::save_state(ctx.paths.state_file, state));
  ctx.state = std::move(state);

  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const auto& outcome = outcomes[i];
    if (i > 0) ui.blank_line();
    ui.success("Registry refreshed");
    ui.key_value("registry", outcome.registry_id);
    ui.key_value("source", targets[i].configured.source);
    print_counts(ui, outcome);
    ui.key_value("policy packs removed", std::to_string(outcome.packs_removed.size()));
    ui.key_value("policy packs updated", std::to_string(outcome.packs_updated.size()));
    ui.key_value("external policy packs updated", std::to_string(outcome.external_packs_updated));
  }
  return {};
}

}  // namespace

Result<void> run_registry(RunContext& ctx, const RegistryArgs& args) {
  const ui::Ui ui = command_ui(ctx);
  if (!args.command) return list(ctx, ui);
  return std::visit(
      [&](const auto& sub) -> Result<void> {
        using Sub = std::decay_t<decltype(sub)>;
        if constexpr (std::is_same_v<Sub, RegistryListArgs>) {
          return list(ctx, ui);
        } else if constexpr (std::is_same_v<Sub, RegistryRefreshArgs>) {
          return refresh(ctx, ui);
        } else if constexpr (std::is_same_v<Sub, RegistryAddArgs>) {
          return add(ctx, ui, sub);
        } else {
          return remove(ctx, ui, sub);
        }
      },
      *args.command);
}

}  // namespace vorla::cli
