#include "policy/validate.hpp"

#include <unordered_set>

#include "policy/when_check.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace vorla::policy {
namespace {

AppError schema_error() { return AppError(ErrorKind::spec_schema_invalid); }

bool has(const std::vector<std::string>& items, std::string_view wanted) {
  for (const auto& item : items) {
    if (item == wanted) return true;
  }
  return false;
}

bool present_and_not_blank(const std::optional<std::string>& text) {
  return text && !util::is_blank(*text);
}

// Whether a required-field name is satisfied; nothing when the name is not a known field.
std::optional<bool> field_satisfied(std::string_view name, const ComposedProfile& profile) {
  if (name == "name") return !util::is_blank(profile.spec.name);
  if (name == "description") return !util::is_blank(profile.spec.description);
  if (name == "project_type") return present_and_not_blank(profile.spec.project_type);
  if (name == "lang") return present_and_not_blank(profile.spec.lang);
  if (name == "capabilities" || name == "provides_capabilities") {
    return !profile.spec.provides_capabilities.empty();
  }
  if (name == "commands") return !profile.commands.empty();
  if (name == "files") return !profile.files.empty();
  if (name == "file_sets") return !profile.file_sets.empty();
  if (name == "tags" || name == "vars" || name == "tools" || name == "extends" ||
      name == "runtime") {
    return true;
  }
  return std::nullopt;
}

Result<void> check_required(const Policy& policy, const ComposedProfile& profile) {
  for (const auto& name : policy.spec.fields_required.required) {
    const auto satisfied = field_satisfied(name, profile);
    if (!satisfied) {
      return fail(schema_error()
                      .with_detail("field", name)
                      .with_detail("issue", "unknown required field in policy"));
    }
    if (!*satisfied) {
      return fail(
          schema_error().with_detail("field", name).with_detail("issue", "missing required field"));
    }
  }
  for (const auto& name : policy.commands.required) {
    if (!profile.commands.contains(name)) {
      return fail(AppError(ErrorKind::missing_required_command).with_detail("command", name));
    }
  }
  const auto& capabilities = profile.spec.provides_capabilities;
  for (const auto& name : policy.spec.capabilities.required) {
    if (!has(capabilities, name)) {
      return fail(schema_error()
                      .with_detail("capability", name)
                      .with_detail("issue", "missing required capability"));
    }
  }
  if (!profile.spec.project_type) return {};
  const auto& type = *profile.spec.project_type;
  const auto contract = policy.spec.by_type.find(type);
  if (contract == policy.spec.by_type.end()) return {};
  if (contract->second.commands) {
    for (const auto& name : contract->second.commands->required) {
      if (!profile.commands.contains(name)) {
        return fail(AppError(ErrorKind::missing_required_command)
                        .with_detail("command", name)
                        .with_detail("project_type", type));
      }
    }
  }
  if (contract->second.capabilities) {
    for (const auto& name : contract->second.capabilities->required) {
      if (!has(capabilities, name)) {
        return fail(schema_error()
                        .with_detail("capability", name)
                        .with_detail("project_type", type)
                        .with_detail("issue", "missing required capability for spec type"));
      }
    }
  }
  return {};
}

Result<void> check_structure(const ComposedProfile& profile) {
  for (const auto& [name, command] : profile.commands) {
    if (util::is_blank(name)) {
      return fail(schema_error().with_detail("issue", "command name must not be empty"));
    }
    if (const auto* composite = std::get_if<CompositeCommand>(&command.form)) {
      if (composite->steps.empty()) {
        return fail(schema_error()
                        .with_detail("command", name)
                        .with_detail("issue", "composite command must have at least one step"));
      }
      for (const auto& step : composite->steps) {
        if (util::is_blank(step)) {
          return fail(schema_error()
                          .with_detail("command", name)
                          .with_detail("issue", "composite command step must not be empty"));
        }
        if (!profile.commands.contains(step)) {
          return fail(
              schema_error()
                  .with_detail("command", name)
                  .with_detail("step", step)
                  .with_detail("issue", "composite command step references unknown command"));
        }
      }
    } else if (util::is_blank(std::get<ExecCommand>(command.form).run)) {
      return fail(schema_error()
                      .with_detail("command", name)
                      .with_detail("issue", "exec command run must not be empty"));
    }
  }
  std::unordered_set<std::string_view> fragments;
  for (const auto& fragment : profile.runtime.fragments) {
    const auto trimmed = util::trim_unicode(fragment);
    if (trimmed.empty()) {
      return fail(schema_error().with_detail("issue", "runtime fragment must not be empty"));
    }
    if (!fragments.insert(trimmed).second) {
      return fail(schema_error()
                      .with_detail("fragment", trimmed)
                      .with_detail("issue", "duplicate runtime fragment"));
    }
  }
  for (const auto& [name, value] : profile.tools) {
    if (util::is_blank(name)) {
      return fail(schema_error().with_detail("issue", "tool name must not be empty"));
    }
    if (util::is_blank(value)) {
      return fail(schema_error()
                      .with_detail("tool", name)
                      .with_detail("issue", "tool value must not be empty"));
    }
  }
  return {};
}

bool has_kind(const doc::Value& value, VarKind kind) {
  switch (kind) {
    case VarKind::string:
    case VarKind::enumeration:
      return value.get<std::string>() != nullptr;
    case VarKind::boolean:
      return value.get<bool>() != nullptr;
    case VarKind::integer:
      return value.get<std::int64_t>() != nullptr;
    case VarKind::floating:
      return value.get<double>() != nullptr || value.get<std::int64_t>() != nullptr;
  }
  return false;
}

bool value_equals(const doc::Value& value, std::string_view text) {
  if (const auto* flag = value.get<bool>()) {
    return text == (*flag ? "true" : "false");
  }
  if (const auto* number = value.get<std::int64_t>()) {
    const auto parsed = util::parse_decimal_integer(text);
    return parsed && *parsed == *number;
  }
  if (const auto* string = value.get<std::string>()) return *string == text;
  return false;
}

bool truthy(const doc::Value& value) {
  if (const auto* flag = value.get<bool>()) return *flag;
  if (const auto* string = value.get<std::string>()) return !string->empty();
  return true;
}

}  // namespace

Result<void> check_spec_contract(const Policy& policy, const ComposedProfile& profile) {
  VORLA_TRY(check_required(policy, profile));
  return check_structure(profile);
}

ResolvedVars merge_vars(const Policy& policy, const ComposedProfile& profile,
                        const UserVars& user) {
  ResolvedVars vars;
  for (const auto& [name, schema] : policy.vars_schema) {
    if (schema.default_value) vars.insert_or_assign(name, *schema.default_value);
  }
  for (const auto& [name, value] : profile.vars) vars.insert_or_assign(name, value);
  for (const auto& [name, value] : user) vars.insert_or_assign(name, value);
  return vars;
}

Result<ResolvedVars> resolve_vars(const Policy& policy, const ComposedProfile& profile,
                                  const UserVars& user) {
  ResolvedVars vars = merge_vars(policy, profile, user);
  for (const auto& [name, schema] : policy.vars_schema) {
    const auto it = vars.find(name);
    if (it == vars.end()) {
      if (schema.required) {
        return fail(schema_error()
                        .with_detail("var", name)
                        .with_detail("issue", "required variable is missing"));
      }
      continue;
    }
    if (!has_kind(it->second, schema.type)) {
      return fail(schema_error()
                      .with_detail("var", name)
                      .with_detail("issue", "variable type does not match schema"));
    }
    if (schema.type == VarKind::enumeration && !schema.values.empty()) {
      const auto& text = *it->second.get<std::string>();
      if (!has(schema.values, text)) {
        return fail(schema_error()
                        .with_detail("var", name)
                        .with_detail("value", text)
                        .with_detail("issue", "variable value is not allowed by enum schema"));
      }
    }
  }
  return vars;
}

WhenResult evaluate_when(const std::optional<std::string>& condition, const ProjectInputs& inputs,
                         const ResolvedVars& vars) {
  if (!condition || util::is_blank(*condition)) return WhenResult::is_true;
  const WhenParts parts = split_when(util::trim_unicode(*condition));
  const std::string_view operand = parts.operand;
  const std::string_view right = parts.right;

  // Project inputs are text; looking them up as values lets both sources share the rules below.
  std::optional<doc::Value> project_value;
  const doc::Value* value = nullptr;
  if (operand.starts_with("project.")) {
    const auto it = inputs.find(std::string(operand.substr(8)));
    if (it != inputs.end()) {
      project_value.emplace(it->second);
      value = &*project_value;
    }
  } else if (operand.starts_with("vars.")) {
    const auto it = vars.find(std::string(operand.substr(5)));
    if (it != vars.end()) value = &it->second;
  } else {
    return WhenResult::unsupported;
  }

  bool result = false;
  switch (parts.op) {
    case WhenParts::Op::truthy:
      result = value != nullptr && truthy(*value);
      break;
    case WhenParts::Op::equal:
      result = value != nullptr && value_equals(*value, right);
      break;
    case WhenParts::Op::not_equal:
      result = value == nullptr || !value_equals(*value, right);
      break;
  }
  return result ? WhenResult::is_true : WhenResult::is_false;
}

}  // namespace vorla::policy
