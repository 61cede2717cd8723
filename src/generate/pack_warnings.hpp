#pragma once

// Mistakes in a pack that its documents' formats let pass without a word: keys no table
// defines, `when` conditions that read differently from how they look, and template files that
// nothing uses. Shown to pack authors as warnings; never part of the outcome of a run.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "generate/project_inputs.hpp"
#include "policy/layout.hpp"

namespace vorla::generate {

/// The warning lines for a pack, files named relative to its root: every unknown key of
/// policy.toml, specs/specs.toml and each spec document the chosen spec is composed from
/// ("unknown key `extend` in specs/py-cli.toml line 3; did you mean `extends`?"); every `when`
/// condition of those documents that reads differently from how it looks ("`when` in
/// specs/py-cli.toml line 12 compares ..."); every file under templates/ that no file entry, file
/// set or licence of the whole pack uses. Never fails: what cannot be read or decoded adds
/// nothing, since resolving the spec reports it.
std::vector<std::string> pack_warnings(const policy::PackLayout& layout,
                                       const std::optional<std::string>& spec_choice,
                                       const ProjectInputs& inputs);

}  // namespace vorla::generate
