#include "cli/init/confirm.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vorla::cli::init {
namespace fs = std::filesystem;

std::string spec_choice_text(const std::optional<std::string>& spec_choice) {
  return spec_choice ? *spec_choice : std::string("auto (selector)");
}

Result<void> confirm_plan(const ui::Ui& ui, const std::optional<std::string>& spec_choice,
                          std::string_view project_name, const fs::path& destination,
                          const PlanCounts& counts, const std::optional<fs::path>& pack_dir,
                          const std::vector<ui::Field>& var_fields, ui::AssumeYes assume_yes) {
  if (!ui.interactive) return {};
  ui.blank_line();
  ui.heading("Summary");
  ui.key_value("spec", spec_choice_text(spec_choice));
  ui.key_value("project", project_name);
  ui.key_value("destination", destination);
  ui.key_value("files", std::to_string(counts.files));
  ui.key_value("existing_entries", std::to_string(counts.existing_entries));
  ui.key_value("conflicts", std::to_string(counts.conflicts));
  if (pack_dir) ui.key_value("pack", *pack_dir);
  for (const auto& [key, value] : var_fields) ui.key_value(key, value);
  // Overwriting files is the costly mistake, so only then does an empty answer mean No.
  VORLA_TRY_ASSIGN(const bool proceed,
                   counts.conflicts > 0 ? ui::confirm(ui, "Continue?", assume_yes)
                                        : ui::confirm_default(ui, "Continue?", true, assume_yes));
  if (!proceed) return fail(ErrorKind::operation_cancelled);
  return {};
}

Result<void> confirm_destination(const ui::Ui& ui, const fs::path& destination,
                                 std::size_t existing_entries,
                                 const std::vector<std::string>& conflicts,
                                 ui::AssumeYes assume_yes) {
  if (existing_entries == 0) return {};
  if (!ui.interactive && assume_yes == ui::AssumeYes::no) {
    return fail(AppError(ErrorKind::interactive_input_required)
                    .with_detail("reason", "destination directory is not empty")
                    .with_detail("path", destination)
                    .with_detail("hint",
                                 "rerun with --yes to proceed without prompts, or use an empty "
                                 "directory"));
  }
  ui.warning(fmt::format("Destination is not empty: {} existing entries", existing_entries));
  if (conflicts.empty()) {
    VORLA_TRY_ASSIGN(
        const bool proceed,
        ui::confirm_default(ui, "Proceed in a non-empty directory?", true, assume_yes));
    if (!proceed) {
      return fail(AppError(ErrorKind::operation_cancelled)
                      .with_detail("reason", "user declined non-empty destination"));
    }
    return {};
  }
  ui.warning(fmt::format("{} generated files would overwrite existing files", conflicts.size()));
  const std::size_t listed = std::min(conflicts.size(), k_listed_conflicts);
  for (std::size_t i = 0; i < listed; ++i) ui.bullet(conflicts[i]);
  if (conflicts.size() > listed)
    ui.bullet(fmt::format("... and {} more", conflicts.size() - listed));
  VORLA_TRY_ASSIGN(const bool proceed,
                   ui::confirm(ui, "Proceed and overwrite conflicting files?", assume_yes));
  if (!proceed) {
    return fail(
        AppError(ErrorKind::operation_cancelled).with_detail("reason", "user declined overwrite"));
  }
  return {};
}

}  // namespace vorla::cli::init
