#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/run_context.hpp"
#include "errors/result.hpp"

namespace vorla::cli {

/// `doctor fix [--optional [TOOL...]] [--force]`.
struct FixArgs {
  /// Not given: nullopt; `--optional` alone: an empty list.
  std::optional<std::vector<std::string>> optional;
  bool force = false;
};

/// `doctor` with its optional `fix` sub-command.
struct DoctorArgs {
  std::optional<FixArgs> fix;
};

/// Checks the tools vorla relies on, or installs the missing ones.
Result<void> run_doctor(RunContext& ctx, const DoctorArgs& args);

}  // namespace vorla::cli
