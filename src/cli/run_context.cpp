#include "cli/run_context.hpp"

namespace vorla::cli {

Result<RunContext> build_run_context(const GlobalArgs& args, StateUse state_use) {
  RunContext context;
  context.cwd = args.cwd;
  context.config_path = args.config;
  context.registry = args.registry;
  context.policy = args.policy;
  context.dry_run = args.dry_run;
  context.json = args.json;
  context.ci = args.ci;
  context.non_interactive = args.non_interactive;
  context.yes = args.yes;
  context.verbose = args.verbose;
  context.quiet = args.quiet;

  // Directories, then configuration, then state: a broken configuration is reported even when the
  // state file is broken too.
  VORLA_TRY_ASSIGN(context.paths, settings::resolve_app_paths(context.config_path));
  VORLA_TRY_ASSIGN(context.config, settings::load_config(context.paths.config_file));
  if (state_use == StateUse::load) {
    VORLA_TRY_ASSIGN(context.state, settings::load_state(context.paths.state_file));
  }
  return context;
}

}  // namespace vorla::cli
