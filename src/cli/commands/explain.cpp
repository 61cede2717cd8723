#include "cli/commands/explain.hpp"

#include "cli/context_ui.hpp"
#include "registry/selection.hpp"

namespace vorla::cli {

Result<void> run_explain(RunContext& ctx, const ExplainArgs& /*args*/) {
  const ui::Ui ui = command_ui(ctx);
  ui.heading("Resolution");
  ui.key_value("cwd", ctx.cwd);
  VORLA_TRY_ASSIGN(const auto targets,
                   registry::select_registry_targets(
                       {ctx.config, ctx.state, ctx.paths, ctx.registry, ctx.policy}));
  ui.key_value("registry targets", std::to_string(targets.size()));
  for (const auto& target : targets) {
    ui.record(target.id().value_or("<unresolved>"),
              {{"source", target.configured.source},
               {"enabled", target.configured.enabled ? "true" : "false"}});
  }
  return {};
}

}  // namespace vorla::cli
