#include "cli/commands/placeholders.hpp"

#include <string_view>

#include "cli/context_ui.hpp"

namespace vorla::cli {
namespace {

Result<void> report_not_implemented(const RunContext& ctx, std::string_view heading,
                                    std::string_view message) {
  const ui::Ui ui = command_ui(ctx);
  ui.heading(heading);
  ui.info(message);
  ui.key_value("cwd", ctx.cwd);
  return {};
}

}  // namespace

Result<void> run_setup(RunContext& ctx, const SetupArgs& /*args*/) {
  return report_not_implemented(ctx, "Setup", "setup is not implemented yet");
}

Result<void> run_update(RunContext& ctx, const UpdateArgs& /*args*/) {
  return report_not_implemented(
      ctx, "Update", "update is not implemented yet; use 'vorla registry refresh' for now");
}

Result<void> run_upgrade(RunContext& ctx, const UpgradeArgs& /*args*/) {
  return report_not_implemented(ctx, "Upgrade", "upgrade is not implemented yet");
}

}  // namespace vorla::cli
