#include "cli/init/var_prompts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "policy/user_vars.hpp"
#include "ui/prompt.hpp"

namespace vorla::cli::init {

namespace {

Result<std::string> ask_enum(const ui::Ui& ui, const policy::VarSchema& schema,
                             const doc::Value* current) {
  std::vector<std::string> options = schema.values;
  const std::string* text = current != nullptr ? current->get<std::string>() : nullptr;
  if (text != nullptr) {
    const auto it = std::find(options.begin(), options.end(), *text);
    if (it != options.end()) std::rotate(options.begin(), it, it + 1);
  }
  return ui::select(ui, *schema.prompt, std::move(options), schema.help);
}

// Text until it reads as the variable's type, added to `answers`; nothing is added when the
// variable may stay unset and the user left it so.
Result<void> ask_text(const ui::Ui& ui, std::string_view name, const policy::VarSchema& schema,
                      policy::TextType type, const doc::Value* current, policy::UserVars& answers) {
  const std::optional<std::string> default_text =
      current != nullptr ? std::optional(doc::to_text(*current)) : std::nullopt;
  while (true) {
    VORLA_TRY_ASSIGN(const std::string answer,
                     ui::text(ui, *schema.prompt, default_text, schema.help));
    std::string reason;
    if (answer.empty() && !default_text) {
      if (!schema.required) return {};
      reason = "a value is required";
    } else if (auto value = policy::read_var_text(answer, type)) {
      answers.push_back({std::string(name), std::move(*value)});
      return {};
    } else {
      reason = fmt::format("expected {}", policy::text_type_name(type));
    }
    ui.warning(fmt::format("Invalid answer for {}: {}", name, reason));
  }
}

}  // namespace

Result<policy::UserVars> ask_vars(const ui::Ui& ui, const policy::Policy& policy,
                                  const policy::ComposedProfile& profile,
                                  const policy::UserVars& given) {
  policy::UserVars answers;
  if (!ui.interactive) return answers;
  std::set<std::string_view> set_by_user;
  for (const auto& var : given) set_by_user.insert(var.name);
  const policy::ResolvedVars current = policy::merge_vars(policy, profile, given);

  for (const auto& [name, schema] : policy.vars_schema) {
    if (!schema.prompt || set_by_user.contains(name)) continue;
    const auto found = current.find(name);
    const doc::Value* value = found != current.end() ? &found->second : nullptr;
    if (schema.type == policy::VarKind::enumeration && !schema.values.empty()) {
      VORLA_TRY_ASSIGN(std::string chosen, ask_enum(ui, schema, value));
      answers.push_back({name, doc::Value(std::move(chosen))});
    } else if (schema.type == policy::VarKind::boolean) {
      const bool* flag = value != nullptr ? value->get<bool>() : nullptr;
      // --yes answers confirmations, not questions about values: it must not turn a flag on.
      VORLA_TRY_ASSIGN(const bool answer,
                       ui::confirm_default(ui, *schema.prompt, flag != nullptr && *flag,
                                           ui::AssumeYes::no, schema.help));
      answers.push_back({name, doc::Value(answer)});
    } else {
      VORLA_TRY(
          ask_text(ui, name, schema, policy::text_type_of(policy, profile, name), value, answers));
    }
  }
  return answers;
}

std::vector<ui::Field> user_var_fields(const policy::UserVars& user,
                                       const policy::ResolvedVars& vars) {
  std::set<std::string_view> names;
  for (const auto& var : user) names.insert(var.name);
  std::vector<ui::Field> fields;
  for (const auto name : names) {
    const auto it = vars.find(std::string(name));
    if (it == vars.end()) continue;
    fields.emplace_back(fmt::format("var.{}", name), doc::to_text(it->second));
  }
  return fields;
}

}  // namespace vorla::cli::init
