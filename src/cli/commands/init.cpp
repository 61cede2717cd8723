#include "cli/commands/init.hpp"

#include "cli/context_ui.hpp"
#include "cli/init/run_init.hpp"

namespace vorla::cli {

Result<void> run_init(RunContext& ctx, const InitArgs& args) {
  return init::run_init(ctx, args, command_ui(ctx));
}

}  // namespace vorla::cli
