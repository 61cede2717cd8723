#pragma once

// The two questions `init` asks before it writes anything: whether to go ahead with the plan, and
// whether to write into a directory that already holds files.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "errors/result.hpp"
#include "ui/prompt.hpp"
#include "ui/ui.hpp"

namespace vorla::cli::init {

/// How many conflict paths the destination warning lists before summing up the rest.
inline constexpr std::size_t k_listed_conflicts = 10;

/// The numbers the plan summary shows.
struct PlanCounts {
  std::size_t files = 0;
  std::size_t existing_entries = 0;
  std::size_t conflicts = 0;
};

/// What the summary shows as the spec: the chosen name, or "auto (selector)" when the index's
/// selectors decide.
std::string spec_choice_text(const std::optional<std::string>& spec_choice);

/// Shows the summary (with a `pack` line for a pack folder, then `var_fields`) and asks
/// "Continue?" (default No when files would be overwritten, else Yes; --yes answers at once).
/// Skipped entirely when the run may not prompt. Declining gives OperationCancelled without
/// details; a prompt failure is returned as is.
Result<void> confirm_plan(const ui::Ui& ui, const std::optional<std::string>& spec_choice,
                          std::string_view project_name, const std::filesystem::path& destination,
                          const PlanCounts& counts,
                          const std::optional<std::filesystem::path>& pack_dir,
                          const std::vector<ui::Field>& var_fields, ui::AssumeYes assume_yes);

/// For a destination that already has entries: warns about them and the files that would be
/// overwritten (the first ten, then "... and {n} more") and asks to proceed. Without prompts and
/// without --yes it fails with InteractiveInputRequired before warning; declining gives
/// OperationCancelled with a `reason`. Does nothing for an empty or missing destination.
Result<void> confirm_destination(const ui::Ui& ui, const std::filesystem::path& destination,
                                 std::size_t existing_entries,
                                 const std::vector<std::string>& conflicts,
                                 ui::AssumeYes assume_yes);

}  // namespace vorla::cli::init
