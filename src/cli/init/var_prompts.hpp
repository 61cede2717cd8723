#pragma once

// The questions a pack asks for its variables (`prompt` in `vars_schema`), and the summary lines
// that show the values a user gave or answered.

#include <vector>

#include "errors/result.hpp"
#include "policy/compose.hpp"
#include "policy/policy.hpp"
#include "policy/validate.hpp"
#include "ui/ui.hpp"

namespace vorla::cli::init {

/// Asks, in key order, each `vars_schema` entry with a `prompt` that `given` does not set: an
/// enum with values as a list (the current value first), a bool as a yes/no question with the
/// current value as its default, any other type as text with the current value as its default,
/// asked again with the reason while the answer does not read as the type. Asks nothing when the
/// Ui may not prompt. Escape or Ctrl-C gives OperationCancelled.
Result<policy::UserVars> ask_vars(const ui::Ui& ui, const policy::Policy& policy,
                                  const policy::ComposedProfile& profile,
                                  const policy::UserVars& given);

/// One `var.{name}` field per variable the user set or answered, in name order, with the
/// resolved value's text form.
std::vector<ui::Field> user_var_fields(const policy::UserVars& user,
                                       const policy::ResolvedVars& vars);

}  // namespace vorla::cli::init
