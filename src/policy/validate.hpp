#pragma once

// Checks of a composed spec against the policy, the project variables, and `when` conditions.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

/// A value the user gave a variable (`--vars-file`, `--var` or a prompt's answer).
struct UserVar {
  std::string name;
  doc::Value value;
  bool operator==(const UserVar&) const = default;
};

/// The user's values in the order they apply; a later one replaces an earlier one.
using UserVars = std::vector<UserVar>;

/// The variables before any check: defaults of `vars_schema`, replaced by the composed `vars`,
/// replaced by the user's values in order. Never fails.
ResolvedVars merge_vars(const Policy& policy, const ComposedProfile& profile,
                        const UserVars& user = {});

/// merge_vars, then the required, type and enum checks of `vars_schema`, which the user's values
/// pass like any other; the first finding fails with SpecSchemaInvalid (`var`, ...).
Result<ResolvedVars> resolve_vars(const Policy& policy, const ComposedProfile& profile,
                                  const UserVars& user = {});

/// Outcome of a `when` condition.
enum class WhenResult { is_false, is_true, unsupported };

/// Evaluates a condition: absent or blank is true; "operand", "operand == text" or
/// "operand != text", where the operand begins with "project." or "vars.".
WhenResult evaluate_when(const std::optional<std::string>& condition, const ProjectInputs& inputs,
                         const ResolvedVars& vars);

}  // namespace vorla::policy
