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
                            Reinstall reinstall, const Environment& environment) {
  print_title(ui);
  const std::vector<ToolCheck> candidates =
      fix_candidates(check_tools(environment), optional, reinstall);
  if (candidates.empty()) {
    ui.success(nothing_to_fix(optional));
    return {};
  }
  // One failed installation must not keep the others from being tried; each outcome is
  // reported on its own line and the command still succeeds.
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
