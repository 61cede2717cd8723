#pragma once

// The four questions a command can ask. No prompt is shown when the Ui is not interactive; every
// failure maps onto the error model: Escape or Ctrl-C gives OperationCancelled, anything else
// PromptFailed with an `error` detail.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.hpp"
#include "ui/ui.hpp"

namespace vorla::ui {

/// Whether --yes was given: confirmations then answer yes without asking.
enum class AssumeYes : bool { no = false, yes = true };

/// Lets the user pick one option (≤ 7 visible, arrows move, typing filters); returns its text.
/// A help line, when given, is shown above the keys' help. Fails with InteractiveInputRequired
/// when not interactive or when there are no options.
Result<std::string> select(const Ui& ui, std::string_view message, std::vector<std::string> options,
                           std::optional<std::string> help = std::nullopt);

/// Asks for a line of text; an empty answer yields the default when one is given.
/// Fails with InteractiveInputRequired (detail `prompt`) when not interactive.
Result<std::string> text(const Ui& ui, std::string_view message,
                         std::optional<std::string> default_value = std::nullopt,
                         std::optional<std::string> help = std::nullopt);

/// Yes/no question defaulting to No; true at once with --yes, false when not interactive.
Result<bool> confirm(const Ui& ui, std::string_view message, AssumeYes assume_yes);

/// Yes/no question with the given default, which is also the answer when not interactive; a
/// help line, when given, is shown beneath.
Result<bool> confirm_default(const Ui& ui, std::string_view message, bool default_answer,
                             AssumeYes assume_yes, std::optional<std::string> help = std::nullopt);

}  // namespace vorla::ui
