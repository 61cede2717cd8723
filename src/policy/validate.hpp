#pragma once

// Checks of a composed spec against the policy, the project variables, and `when` conditions.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "doc/value.hpp"
#include "errors/result.hpp"
#include "policy/choose.hpp"
#include "policy/compose.hpp"
#include "policy/policy.hpp"

namespace vorla::policy {

/// Variable name → value, ordered by name.
using ResolvedVars = std::map<std::string, doc::Value>;

/// Checks required fields, commands and capabilities (also per project type), then the
/// structure of commands, runtime fragments and tools; the first finding fails with
/// SpecSchemaInvalid or MissingRequiredCommand.
Result<void> check_spec_contract(const Policy& policy, const ComposedProfile& profile);

/// Defaults of `vars_schema`, overridden by the composed `vars`, then required, type and enum
/// checks; the first finding fails with SpecSchemaInvalid (`var`, ...).
Result<ResolvedVars> resolve_vars(const Policy& policy, const ComposedProfile& profile);

/// Outcome of a `when` condition.
enum class WhenResult { is_false, is_true, unsupported };

/// Evaluates a condition: absent or blank is true; "operand", "operand == text" or
/// "operand != text", where the operand begins with "project." or "vars.".
WhenResult evaluate_when(const std::optional<std::string>& condition, const ProjectInputs& inputs,
                         const ResolvedVars& vars);

}  // namespace vorla::policy
