#include "policy/choose.hpp"

#include <vector>

#include "ui/prompt.hpp"

namespace vorla::policy {
namespace {

// Project inputs are text, so only text values of a `when` table can match them.
bool selector_matches(const SpecSelector& selector, const ProjectInputs& inputs) {
  for (const auto& [key, expected] : selector.when) {
    const auto input = inputs.find(key);
    if (input == inputs.end() || !(doc::Value(input->second) == expected)) return false;
  }
  return true;
}

AppError unknown_spec(std::string_view name) {
  return std::move(AppError(ErrorKind::spec_unknown)
                       .with_detail("spec", name)
                       .with_detail("issue", "spec key or alias not found in specs index"));
}

}  // namespace

Result<std::optional<std::string>> choose_spec(const SpecsIndex& index,
                                               const std::optional<std::string>& name,
                                               const ui::Ui& ui, const ProjectInputs& inputs) {
  if (name) return name;
  std::vector<std::string> keys;
  keys.reserve(index.specs.size());
  for (const auto& [key, spec] : index.specs) keys.push_back(key);
  if (keys.empty()) {
    return fail(AppError(ErrorKind::spec_unknown)
                    .with_detail("reason", "pack contains no selectable specs"));
  }
  if (keys.size() == 1) return std::move(keys.front());
  if (ui.interactive) {
    VORLA_TRY_ASSIGN(auto answer, ui::select(ui, "Select spec", std::move(keys)));
    return std::optional<std::string>(std::move(answer));
  }
  if (index.selectors.empty()) {
    return fail(AppError(ErrorKind::interactive_input_required)
                    .with_detail("reason", "spec could not be resolved")
                    .with_detail("hint", "provide --spec <spec>"));
  }
  for (const auto& selector : index.selectors) {
    if (selector_matches(selector, inputs)) return std::optional<std::string>();
  }
  return fail(AppError(ErrorKind::interactive_input_required)
                  .with_detail("reason", "spec could not be resolved from selectors")
                  .with_detail("hint", "provide --spec <spec> or more project fields"));
}

Result<IndexedSpec> choose_indexed_spec(const SpecsIndex& index,
                                        const std::optional<std::string>& name,
                                        const ProjectInputs& inputs) {
  if (!name) return match_selectors(index, inputs);
  if (const auto* spec = find_spec(index, *name)) return *spec;
  return fail(unknown_spec(*name));
}

Result<IndexedSpec> match_selectors(const SpecsIndex& index, const ProjectInputs& inputs) {
  for (const auto& selector : index.selectors) {
    if (!selector_matches(selector, inputs)) continue;
    if (const auto* spec = find_spec(index, selector.use)) return *spec;
    return fail(unknown_spec(selector.use));
  }
  return fail(
      AppError(ErrorKind::spec_unknown).with_detail("issue", "no selector matched project inputs"));
}

}  // namespace vorla::policy
