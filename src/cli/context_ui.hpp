#pragma once

#include "cli/run_context.hpp"
#include "ui/ui.hpp"

namespace vorla::cli {

/// The flags of the run as the output renderer takes them.
ui::UiFlags ui_flags(const RunContext& ctx);

/// A command's standard Ui, built from the run's flags.
ui::Ui command_ui(const RunContext& ctx, ui::Output output = {});

}  // namespace vorla::cli
