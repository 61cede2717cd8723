#pragma once

// How the `when` language splits a condition, and the conditions it reads differently from how
// they look: the language has one optional comparison and no logical operators, so
// "project.framework == click and vars.ci" compares with the text "click and vars.ci".

#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorla::policy {

/// The parts of a trimmed, non-blank condition.
struct WhenParts {
  enum class Op { truthy, equal, not_equal };
  Op op = Op::truthy;
  /// The name read: the whole condition for truthiness, the trimmed left side otherwise.
  std::string_view operand;
  /// The trimmed right side as written (comparisons only).
  std::string_view right_as_written;
  /// The right side compared: as written without the double quotes at either end.
  std::string_view right;
};

/// Splits at the first "==", else at the first "!=", else takes the whole text as the operand.
WhenParts split_when(std::string_view trimmed);

/// How `condition` reads differently from how it looks, one phrase per finding, e.g. "compares
/// project.framework with the text `click and vars.ci`: conditions have no `and`": operators
/// inside the right side, a single `=`, single quotes, and `vars.` names that `var_names` does not
/// hold or `project.` names that `project_names` does not. Empty when it reads as it looks, and
/// for a blank or unsupported condition (that one is an error of its own).
std::vector<std::string> when_misreadings(std::string_view condition,
                                          const std::set<std::string, std::less<>>& var_names,
                                          std::span<const std::string_view> project_names);

}  // namespace vorla::policy
