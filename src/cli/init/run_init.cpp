#include "cli/init/run_init.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "cli/init/confirm.hpp"
#include "cli/init/destination.hpp"
#include "cli/init/report.hpp"
#include "cli/init/var_prompts.hpp"
#include "errors/error.hpp"
#include "generate/file_writer.hpp"
#include "generate/generation_plan.hpp"
#include "generate/pack_warnings.hpp"
#include "generate/project_inputs.hpp"
#include "generate/resolve_spec.hpp"
#include "policy/choose.hpp"
#include "policy/layout.hpp"
#include "policy/specs.hpp"
#include "policy/user_vars.hpp"
#include "registry/cache_paths.hpp"
#include "registry/selection.hpp"
#include "render/context.hpp"
#include "render/renderer.hpp"

namespace vorla::cli::init {
namespace fs = std::filesystem;

namespace {

// The chosen pack, checked to lie inside its registry's cache folder: a registry may commit the
// pack folder, or parts of it, as links to the user's own files.
Result<policy::PackLayout> locate_pack(const settings::AppPaths& paths,
                                       std::string_view registry_id, std::string_view policy_name) {
  const std::optional<fs::path> registry_dir = registry::checked_registry_dir(paths, registry_id);
  if (!registry_dir) {
    return fail(AppError(ErrorKind::registry_unknown)
                    .with_detail("registry", registry_id)
                    .with_detail("reason", "registry id does not name a cache folder"));
  }
  policy::PackLayout layout = policy::pack_layout(*registry_dir / policy_name);
  VORLA_TRY(policy::check_pack_layout(layout));
  VORLA_TRY(registry::check_pack_confinement(layout, *registry_dir));
  return layout;
}

// The pack folder of --pack-dir, as the author's own files: a relative folder is taken from the
// working directory, like the destination.
fs::path pack_folder(const fs::path& working_dir, const fs::path& dir) {
  if (dir.is_absolute() || working_dir == ".") return dir;
  return working_dir / dir;
}

// A pack folder on disk: the same layout check as a cached pack, with the folder itself as the
// boundary that no link in it may lead out of.
Result<policy::PackLayout> locate_pack_folder(const fs::path& dir) {
  policy::PackLayout layout = policy::pack_layout(dir);
  VORLA_TRY(policy::check_pack_layout(layout));
  VORLA_TRY(registry::check_pack_confinement(layout, dir));
  return layout;
}

// The pack to generate from: the --pack-dir folder, or the chosen registry's cached pack.
Result<policy::PackLayout> choose_pack(const RunContext& ctx, const InitArgs& args,
                                       const ui::Ui& ui) {
  if (args.pack_dir) {
    const fs::path dir = pack_folder(ctx.cwd, *args.pack_dir);
    ui.info(fmt::format("Using policy pack folder {}", errors::display_path(dir)));
    return locate_pack_folder(dir);
  }
  const registry::SelectionInputs selection{ctx.config, ctx.state, ctx.paths, ctx.registry,
                                            ctx.policy};
  ui.info("Resolving registry");
  VORLA_TRY_ASSIGN(const std::string registry_id, registry::resolve_init_registry(selection));
  VORLA_TRY_ASSIGN(const std::string policy_name,
                   registry::select_policy(selection, ui, registry_id));
  ui.info(fmt::format("Resolving policy {}", policy_name));
  return locate_pack(ctx.paths, registry_id, policy_name);
}

// Warnings for a pack author: always with --pack-dir, else from -v on; never computed when they
// would not be shown.
void warn_about_pack(const ui::Ui& ui, const InitArgs& args, const policy::PackLayout& layout,
                     const std::optional<std::string>& spec_choice,
                     const generate::ProjectInputs& inputs) {
  if (ui.mode == ui::Mode::json || ui.level < ui::Level::quiet) return;
  if (!args.pack_dir && ui.level < ui::Level::verbose) return;
  for (const std::string& line : generate::pack_warnings(layout, spec_choice, inputs)) {
    ui.warning(line);
  }
}

Result<void> create_destination(const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) {
    return fail(AppError(ErrorKind::io_failure)
                    .with_detail("operation", "create_dir_all")
                    .with_detail("path", destination)
                    .with_detail("error", ec));
  }
  return {};
}

}  // namespace

Result<void> run_init(const RunContext& ctx, const InitArgs& args, const ui::Ui& ui) {
  const ui::AssumeYes assume_yes = ctx.yes ? ui::AssumeYes::yes : ui::AssumeYes::no;

  // A vars file that cannot be read ends the run before anything is asked or printed.
  doc::Value::Table file_vars;
  if (args.vars_file) {
    VORLA_TRY_ASSIGN(file_vars, policy::load_vars_file(*args.vars_file));
  }
  VORLA_TRY_ASSIGN(const policy::PackLayout layout, choose_pack(ctx, args, ui));

  const Destination destination = resolve_destination(ctx.cwd, args.path, args.project_name);
  VORLA_TRY_ASSIGN(const std::string project_name,
                   resolve_project_name(args.project_name, destination.path, ui));
  const generate::ProjectInputs inputs = generate::build_project_inputs(
      project_name, args.project_type, args.project_lang, args.framework);

  VORLA_TRY_ASSIGN(const policy::SpecsIndex index, policy::load_specs_index(layout));
  VORLA_TRY_ASSIGN(const std::optional<std::string> spec_choice,
                   policy::choose_spec(index, args.spec, ui, inputs));

  ui.info("Preparing generation plan");
  auto composed = generate::compose_spec(layout.root, spec_choice, inputs);
  // Shown whatever the outcome: a key that was ignored often explains the failure.
  warn_about_pack(ui, args, layout, spec_choice, inputs);
  VORLA_TRY_ASSIGN(generate::ResolvedSpec resolved, std::move(composed));
  const policy::ComposedProfile& profile = resolved.profile_record.profile;
  VORLA_TRY_ASSIGN(policy::UserVars user,
                   policy::type_user_vars(resolved.policy, profile, file_vars, args.vars));
  VORLA_TRY_ASSIGN(policy::UserVars answers, ask_vars(ui, resolved.policy, profile, user));
  user.insert(user.end(), std::make_move_iterator(answers.begin()),
              std::make_move_iterator(answers.end()));
  VORLA_TRY(generate::complete_spec(resolved, inputs, user));
  const std::vector<ui::Field> var_fields = user_var_fields(user, resolved.vars);
  const render::RenderContext context =
      render::build_render_context(resolved.policy, resolved.profile_record, resolved.vars, inputs,
                                   render::read_process_environment());
  render::TemplateRenderer renderer;
  const fs::path& templates_dir = resolved.layout.templates_dir;

  generate::GenerationPlan plan;
  plan.project_name = project_name;
  plan.destination = destination.path;
  plan.resolved_spec = resolved.profile_record.profile.spec.name;
  VORLA_TRY_ASSIGN(plan.files_to_create,
                   generate::build_generation_plan(resolved.planned_files, templates_dir,
                                                   destination.path, renderer, context));
  VORLA_TRY_ASSIGN(generate::DestinationState existing,
                   generate::inspect_destination(destination.path, plan.files_to_create));
  plan.existing_entries = existing.existing_entries;
  plan.conflicts = std::move(existing.conflicts);

  // The folder shown is the one read, so the author sees which copy of the pack was used.
  const std::optional<fs::path> pack_line =
      args.pack_dir ? std::optional<fs::path>(layout.root) : std::nullopt;
  if (ctx.dry_run) {
    show_dry_run(ui, plan, pack_line, var_fields);
    return {};
  }

  const PlanCounts counts{plan.files_to_create.size(), plan.existing_entries,
                          plan.conflicts.size()};
  VORLA_TRY(confirm_plan(ui, spec_choice, project_name, destination.path, counts, pack_line,
                         var_fields, assume_yes));
  VORLA_TRY(
      confirm_destination(ui, destination.path, plan.existing_entries, plan.conflicts, assume_yes));
  if (destination.missing) VORLA_TRY(create_destination(destination.path));

  ui.blank_line();
  ui.heading("Generating project");
  VORLA_TRY_ASSIGN(const std::vector<generate::PlannedFile> written,
                   generate::write_generation_plan(destination.path, renderer, context,
                                                   resolved.planned_files, templates_dir));
  report_written(ui, written, destination);
  return {};
}

}  // namespace vorla::cli::init
