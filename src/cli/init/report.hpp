#pragma once

// What `init` shows once the plan is known: the plan itself for a dry run, and what was written
// with the next steps after a real one.

#include <filesystem>
#include <optional>
#include <vector>

#include "cli/init/destination.hpp"
#include "generate/generation_plan.hpp"
#include "ui/ui.hpp"

namespace vorla::cli::init {

/// The dry-run report: the Plan section (with a `pack` line for a pack folder, then
/// `var_fields`) with one bullet per planned file, the Destination section when it holds
/// entries, the Would overwrite section when files would be replaced, and "Dry run complete".
void show_dry_run(const ui::Ui& ui, const generate::GenerationPlan& plan,
                  const std::optional<std::filesystem::path>& pack_dir = std::nullopt,
                  const std::vector<ui::Field>& var_fields = {});

/// One line per written entry in plan order ("Created {path}", or "Skipped {path}" for an entry
/// whose action left the file alone), the success line and the next steps, with "cd" to the
/// destination when the destination asks for it.
void report_written(const ui::Ui& ui, const std::vector<generate::PlannedFile>& written,
                    const Destination& destination);

}  // namespace vorla::cli::init
