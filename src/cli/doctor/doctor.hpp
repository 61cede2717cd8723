#pragma once

// `doctor` reports which tools can be run; `doctor fix` installs the missing ones.

#include <optional>
#include <string>
#include <vector>

#include "cli/doctor/tools.hpp"
#include "errors/result.hpp"
#include "ui/ui.hpp"

namespace vorla::cli::doctor {

/// The tools `doctor fix` looks at: not given = the required tools; an empty list = every tool;
/// names = the optional tools with exactly those names.
using OptionalSelection = std::optional<std::vector<std::string>>;

/// Whether `doctor fix` installs, or only says what it would install (--dry-run).
enum class FixMode { install, dry_run };

/// Whether `doctor fix` installs only the tools whose check failed, or every selected tool.
enum class Reinstall { missing_only, even_present };

/// Prints the status of every tool and a summary; fails with GitMissing (MiseMissing, or
/// IoFailure for another name), detail `tool`, for the first required tool that is not ok.
Result<void> run_doctor(const ui::Ui& ui, const Environment& environment);

/// The checks `doctor fix` installs for, in tool order: the selected tools, then only those not
/// ok unless `reinstall` is even_present.
std::vector<ToolCheck> fix_candidates(const std::vector<ToolCheck>& checks,
                                      const OptionalSelection& optional, Reinstall reinstall);

/// Installs the candidates one after another, reporting each outcome; succeeds even when an
/// installation failed. A dry run prints "Dry run" and, per candidate, "Would install {name}" with
/// the `command` or `installer` it would use, and starts no process beyond the checks.
Result<void> run_doctor_fix(const ui::Ui& ui, const OptionalSelection& optional,
                            Reinstall reinstall, const Environment& environment,
                            FixMode mode = FixMode::install);

}  // namespace vorla::cli::doctor
