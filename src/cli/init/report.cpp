#include "cli/init/report.hpp"

#include <fmt/format.h>

#include <string>

#include "errors/error.hpp"

namespace vorla::cli::init {

void show_dry_run(const ui::Ui& ui, const generate::GenerationPlan& plan,
                  const std::optional<std::filesystem::path>& pack_dir,
                  const std::vector<ui::Field>& var_fields) {
  ui.blank_line();
  ui.heading("Plan");
  ui.key_value("project_name", plan.project_name);
  ui.key_value("destination", plan.destination);
  if (!plan.resolved_spec.empty()) ui.key_value("resolved_spec", plan.resolved_spec);
  ui.key_value("files_to_create", std::to_string(plan.files_to_create.size()));
  ui.key_value("existing_entries", std::to_string(plan.existing_entries));
  ui.key_value("conflicts", std::to_string(plan.conflicts.size()));
  if (pack_dir) ui.key_value("pack", *pack_dir);
  for (const auto& [key, value] : var_fields) ui.key_value(key, value);
  for (const auto& file : plan.files_to_create) ui.bullet(file.path);
  if (plan.existing_entries > 0) {
    ui.blank_line();
    ui.heading("Destination");
    ui.key_value("status", "non-empty");
  }
  if (!plan.conflicts.empty()) {
    ui.blank_line();
    ui.heading("Would overwrite");
    for (const auto& path : plan.conflicts) ui.bullet(path);
  }
  ui.blank_line();
  ui.info("Dry run complete");
}

void report_written(const ui::Ui& ui, const std::vector<generate::PlannedFile>& written,
                    const Destination& destination) {
  for (const auto& file : written) {
    // A skipped entry wrote nothing, and saying "Created" would claim a file that may not exist.
    const bool skipped = file.action == policy::FileAction::skip;
    ui.success(fmt::format("{} {}", skipped ? "Skipped" : "Created", file.path));
  }
  ui.blank_line();
  ui.success("Project created successfully.");
  ui.blank_line();
  ui.info("Next steps:");
  if (destination.show_cd_hint) {
    ui.bullet(fmt::format("cd {}", errors::display_path(destination.path)));
  }
  ui.bullet("vorla setup");
}

}  // namespace vorla::cli::init
