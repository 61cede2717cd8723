#include "cli/context_ui.hpp"

namespace vorla::cli {

ui::UiFlags ui_flags(const RunContext& ctx) {
  return {.ci = ctx.ci,
          .json = ctx.json,
          .non_interactive = ctx.non_interactive,
          .verbose = ctx.verbose,
          .quiet = ctx.quiet};
}

ui::Ui command_ui(const RunContext& ctx, ui::Output output) {
  return ui::make_ui(ui_flags(ctx), output);
}

}  // namespace vorla::cli
