#include "cli/doctor/doctor.hpp"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "cli/doctor/install.hpp"

namespace vorla::cli::doctor {
namespace {

void print_title(const ui::Ui& ui) {
  ui.heading("Doctor");
  ui.blank_line();
}

AppError missing_tool(const std::string& name) {
  ErrorKind kind = ErrorKind::io_failure;
  if (name == "git") kind = ErrorKind::git_missing;
  if (name == "mise") kind = ErrorKind::mise_missing;
  return AppError(kind).with_detail("tool", name);
}

std::string_view nothing_to_fix(const OptionalSelection& optional) {
  if (!optional) return "Nothing to fix; all required tools are already present";
  if (optional->empty()) return "Nothing to fix; all tools are already present";
  return "Nothing to fix; selected optional tools are already present";
}

bool selected(const ToolCheck& check, const OptionalSelection& optional) {
  if (!optional) return !check.optional;
  if (optional->empty()) return true;
  return check.optional && std::ranges::find(*optional, check.name) != optional->end();
}

InstallResult install(const ToolCheck& check, const Environment& environment) {
  switch (check.kind) {
    case ToolKind::git:
      return install_with_package_manager(environment);
    case ToolKind::mise:
      return install_mise(environment);
  }
  return std::unexpected("no installer for " + check.name);
}

// What installing the tool would run, said without running anything.
void describe_install(const ui::Ui& ui, const ToolCheck& check, const Environment& environment) {
  ui.info(fmt::format("Would install {}", check.name));
  switch (check.kind) {
    case ToolKind::git:
      if (auto command = planned_package_manager_command(environment)) {
        ui.key_value("command", *command);
      } else {
        ui.warning(fmt::format("Cannot install {}: {}", check.name, command.error()));
      }
      return;
    case ToolKind::mise:
      ui.key_value("installer", k_mise_installer.url);
      return;
  }
}

}  // namespace

Result<void> run_doctor(const ui::Ui& ui, const Environment& environment) {
  print_title(ui);
  const std::vector<ToolCheck> checks = check_tools(environment);

  ui.heading("Status");
  ui.blank_line();
  ui.heading("Required tools");
  ui.blank_line();
  for (const ToolCheck& check : checks) {
    if (check.optional) continue;
    const std::string line = fmt::format("{}: {}", check.name, check.detail);
    check.ok ? ui.success(line) : ui.failure_line(line);
  }
  ui.blank_line();

  ui.heading("Optional tools");
  ui.blank_line();
  for (const ToolCheck& check : checks) {
    if (!check.optional) continue;
    const std::string line = fmt::format("{}: {}", check.name, check.detail);
    check.ok ? ui.success(line) : ui.warning(line);
  }
  ui.blank_line();

  const auto failed = std::ranges::count_if(checks, [](const ToolCheck& c) { return !c.ok; });
  ui.info("Doctor complete");
  ui.key_value("checks", std::to_string(checks.size()));
  ui.key_value("failed", std::to_string(failed));
  ui.blank_line();

  const auto missing_required =
      std::ranges::find_if(checks, [](const ToolCheck& c) { return !c.optional && !c.ok; });
  if (missing_required != checks.end()) return fail(missing_tool(missing_required->name));
  if (failed > 0) {
    ui.warning("Required checks passed, but some optional tools are unavailable");
  } else {
    ui.success("All checks passed");
  }
  return {};
}

std::vector<ToolCheck> fix_candidates(const std::vector<ToolCheck>& checks,
                                      const OptionalSelection& optional, Reinstall reinstall) {
  std::vector<ToolCheck> kept;
  for (const ToolCheck& check : checks) {
    if (!selected(check, optional)) continue;
    if (check.ok && reinstall == Reinstall::missing_only) continue;
    kept.push_back(check);
  }
  return kept;
}

Result<void> run_doctor_fix(const ui::Ui& ui, const OptionalSelection& optional,
                            Reinstall reinstall, const Environment& environment, FixMode mode) {
  print_title(ui);
  const std::vector<ToolCheck> candidates =
      fix_candidates(check_tools(environment), optional, reinstall);
  if (mode == FixMode::dry_run) ui.info("Dry run");
  if (candidates.empty()) {
    ui.success(nothing_to_fix(optional));
    return {};
  }
  // One failed installation must not keep the others from being tried; each outcome is
  // reported on its own line and the command still succeeds.
  if (mode == FixMode::dry_run) {
    for (const ToolCheck& check : candidates) describe_install(ui, check, environment);
    return {};
  }
  for (const ToolCheck& check : candidates) {
    ui.info(fmt::format("Installing {}...", check.name));
    const InstallResult installed = install(check, environment);
    if (installed) {
      ui.success(fmt::format("Installed {}", check.name));
    } else {
      ui.failure_line(fmt::format("Failed to install {}: {}", check.name, installed.error()));
    }
  }
  return {};
}

}  // namespace vorla::cli::doctor
