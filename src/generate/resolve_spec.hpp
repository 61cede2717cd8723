#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "errors/result.hpp"
#include "generate/planned_file_input.hpp"
#include "generate/project_inputs.hpp"
#include "policy/compose.hpp"
#include "policy/layout.hpp"
#include "policy/policy.hpp"
#include "policy/specs.hpp"
#include "policy/validate.hpp"

namespace vorla::generate {

/// A chosen, composed and validated spec with its planned file list.
struct ResolvedSpec {
  /// The pack's paths; plan building reads its templates directory.
  policy::PackLayout layout;
  policy::Policy policy;
  policy::SpecsIndex specs_index;
  policy::ProfileRecord profile_record;
  policy::ResolvedVars vars;
  /// In output-path order.
  std::vector<PlannedFileInput> planned_files;
};

/// From a pack root to the validated planned file list: layout check, policy, specs index, spec
/// choice, composition, contract, variables (with the user's values), planned files and the
/// pre-render checks, in that order; the first error of any step is returned unchanged.
Result<ResolvedSpec> resolve_spec(const std::filesystem::path& pack_root,
                                  const std::optional<std::string>& spec_name,
                                  const ProjectInputs& inputs, const policy::UserVars& user = {});

/// The first half of resolve_spec, up to and including the spec contract; `vars` and
/// `planned_files` of the result stay empty until complete_spec.
Result<ResolvedSpec> compose_spec(const std::filesystem::path& pack_root,
                                  const std::optional<std::string>& spec_name,
                                  const ProjectInputs& inputs);

/// The second half of resolve_spec on a composed spec: the variables with the user's values, the
/// planned file list and the pre-render checks.
Result<void> complete_spec(ResolvedSpec& resolved, const ProjectInputs& inputs,
                           const policy::UserVars& user);

/// The checks run before anything is rendered: output path rules, template sources inside the
/// templates directory (per `validation.missing_templates`), duplicate output paths, files the
/// policy requires and the licence rules. Fails with the first finding.
Result<void> check_planned_files(const std::vector<PlannedFileInput>& inputs,
                                 const policy::Policy& policy,
                                 const policy::ComposedProfile& profile,
                                 const policy::ResolvedVars& vars,
                                 const std::filesystem::path& templates_dir);

}  // namespace vorla::generate
