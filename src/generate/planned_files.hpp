#pragma once

#include <filesystem>
#include <vector>

#include "errors/result.hpp"
#include "generate/planned_file_input.hpp"
#include "generate/project_inputs.hpp"
#include "policy/compose.hpp"
#include "policy/files.hpp"
#include "policy/layout.hpp"
#include "policy/policy.hpp"
#include "policy/specs.hpp"
#include "policy/validate.hpp"

namespace vorla::generate {

/// Expands one file set into the regular files under its source that pass its include and
/// exclude patterns, in walk order (an empty list when its `when` is false). Templates lose one
/// ".tpl" in their output path. Fails with "File set is invalid" for an unsupported condition, a
/// source that does not exist or lies outside the templates directory, or a failed walk.
Result<std::vector<PlannedFileInput>> expand_file_set(const policy::FileSetEntry& set,
                                                      const std::filesystem::path& templates_dir,
                                                      const ProjectInputs& inputs,
                                                      const policy::ResolvedVars& vars);

/// The planned file list: the policy's default file sets and files, the composed spec's file
/// sets and files, and the licence file, merged by unrendered output path (higher rank wins,
/// two explicit files of one side collide) and returned in output-path order. Fails with the
/// first error of a file entry, a file set, or "Duplicate output path".
Result<std::vector<PlannedFileInput>> plan_file_inputs(const policy::PackLayout& layout,
                                                       const policy::Policy& policy,
                                                       const policy::SpecsIndex& index,
                                                       const policy::ComposedProfile& profile,
                                                       const ProjectInputs& inputs,
                                                       const policy::ResolvedVars& vars);

}  // namespace vorla::generate
