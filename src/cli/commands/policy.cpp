#include "cli/commands/policy.hpp"

#include "cli/context_ui.hpp"

namespace vorla::cli {
namespace {

const std::string k_unset = "<unset>";

Result<void> list(const RunContext& ctx, const ui::Ui& ui) {
  ui.heading("Cached policy packs");
  if (ctx.state.registries.empty()) {
    ui.key_value("registries", "0");
    return {};
  }
  for (const auto& [id, record] : ctx.state.registries) {
    ui.record(id, {{"source", record.source}, {"packs", std::to_string(record.packs.size())}});
    for (const auto& [name, _] : record.packs) ui.step("pack " + name);
  }
  return {};
}

Result<void> resolve(const RunContext& ctx, const ui::Ui& ui) {
  const auto& configured = ctx.config.defaults.registry;
  ui.heading("Policy selection");
  ui.key_value("registry (flag)", ctx.registry.value_or(k_unset));
  ui.key_value("registry (config default)", configured.value_or(k_unset));
  ui.key_value("registry (effective)", ctx.registry ? *ctx.registry : configured.value_or(k_unset));
  ui.key_value("policy (flag)", ctx.policy.value_or(k_unset));
  return {};
}

}  // namespace

Result<void> run_policy(RunContext& ctx, const PolicyArgs& args) {
  const ui::Ui ui = command_ui(ctx);
  if (!args.command) return resolve(ctx, ui);
  return std::visit(
      [&](const auto& sub) -> Result<void> {
        if constexpr (std::is_same_v<std::decay_t<decltype(sub)>, PolicyListArgs>) {
          return list(ctx, ui);
        } else {
          return resolve(ctx, ui);
        }
      },
      *args.command);
}

}  // namespace vorla::cli
