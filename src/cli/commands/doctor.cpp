#include "cli/commands/doctor.hpp"

#include "cli/context_ui.hpp"
#include "cli/doctor/doctor.hpp"
#include "util/process.hpp"

namespace vorla::cli {

Result<void> run_doctor(RunContext& ctx, const DoctorArgs& args) {
  const ui::Ui ui = command_ui(ctx);
  const doctor::Environment environment = util::current_environment();
  if (!args.fix) return doctor::run_doctor(ui, environment);
  const auto reinstall =
      args.fix->force ? doctor::Reinstall::even_present : doctor::Reinstall::missing_only;
  const auto mode = ctx.dry_run ? doctor::FixMode::dry_run : doctor::FixMode::install;
  return doctor::run_doctor_fix(ui, args.fix->optional, reinstall, environment, mode);
}

}  // namespace vorla::cli
