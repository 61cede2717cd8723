#include "cli/commands/config.hpp"

#include <string_view>

#include "cli/context_ui.hpp"
#include "settings/config_keys.hpp"

namespace vorla::cli {
namespace {

Result<void> show_path(const RunContext& ctx, const ui::Ui& ui) {
  ui.raw(errors::display_path(ctx.paths.config_file));
  return {};
}

Result<void> show_list(const RunContext& ctx, const ui::Ui& ui) {
  VORLA_TRY_ASSIGN(const std::string text, settings::config_to_toml(ctx.config));
  // raw ends every line itself; the document's own final line feed would add a blank line.
  std::string_view document = text;
  if (document.ends_with('\n')) document.remove_suffix(1);
  ui.raw(document);
  return {};
}

Result<void> show_value(const RunContext& ctx, const ui::Ui& ui, const ConfigGetArgs& args) {
  VORLA_TRY_ASSIGN(const std::string value, settings::config_get(ctx.config, args.key));
  ui.raw(value);
  return {};
}

Result<void> set_value(RunContext& ctx, const ui::Ui& ui, const ConfigSetArgs& args) {
  VORLA_TRY_ASSIGN(auto update, settings::plan_config_set(ctx.config, args.assignment));
  if (ctx.dry_run) {
    ui.info("Dry run");
    ui.info("Config would be updated");
  } else {
    VORLA_TRY(settings::save_config(ctx.paths.config_file, update.config));
    ctx.config = update.config;
    ui.success("Config updated");
  }
  ui.key_value("key", update.key);
  ui.key_value("old", update.old_value);
  ui.key_value("new", update.new_value);
  ui.key_value("path", ctx.paths.config_file);
  return {};
}

}  // namespace

Result<void> run_config(RunContext& ctx, const ConfigArgs& args) {
  const ui::Ui ui = command_ui(ctx);
  if (!args.command) return show_list(ctx, ui);
  return std::visit(
      [&](const auto& sub) -> Result<void> {
        using Sub = std::decay_t<decltype(sub)>;
        if constexpr (std::is_same_v<Sub, ConfigPathArgs>) {
          return show_path(ctx, ui);
        } else if constexpr (std::is_same_v<Sub, ConfigListArgs>) {
          return show_list(ctx, ui);
        } else if constexpr (std::is_same_v<Sub, ConfigGetArgs>) {
          return show_value(ctx, ui, sub);
        } else {
          return set_value(ctx, ui, sub);
        }
      },
      *args.command);
}

}  // namespace vorla::cli
