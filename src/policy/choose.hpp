#pragma once

// Which spec of a pack applies: named, the only one, picked by the user, or by the selectors.

#include <map>
#include <optional>
#include <string>

#include "errors/result.hpp"
#include "policy/specs.hpp"
#include "ui/ui.hpp"

namespace vorla::policy {

/// Project input name → text (the same mapping the generation side builds).
using ProjectInputs = std::map<std::string, std::string>;

/// The spec name `init` resolves: the given name, the only key, the user's "Select spec" answer,
/// or nothing when the selectors are to decide. Fails with SpecUnknown (no specs),
/// InteractiveInputRequired (cannot prompt and the selectors cannot decide) or a prompt error.
Result<std::optional<std::string>> choose_spec(const SpecsIndex& index,
                                               const std::optional<std::string>& name,
                                               const ui::Ui& ui, const ProjectInputs& inputs);

/// The index entry for a name (find_spec), or from the selectors when there is no name.
/// Fails with SpecUnknown (`spec`, `issue`) or the error of match_selectors.
Result<IndexedSpec> choose_indexed_spec(const SpecsIndex& index,
                                        const std::optional<std::string>& name,
                                        const ProjectInputs& inputs);

/// The entry named by the first selector whose `when` matches the inputs (TOML value equality).
/// Fails with SpecUnknown when that name is not in the index or when no selector matches.
Result<IndexedSpec> match_selectors(const SpecsIndex& index, const ProjectInputs& inputs);

}  // namespace vorla::policy
