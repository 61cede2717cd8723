#include "generate/resolve_spec.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>

#include "generate/file_walk.hpp"
#include "generate/output_path.hpp"
#include "generate/planned_files.hpp"
#include "policy/choose.hpp"
#include "util/parallel.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace vorla::generate {
namespace fs = std::filesystem;

namespace {

// A source check is one path resolution: a thread pays off from a few dozen.
constexpr std::size_t k_checks_per_thread = 32;

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

Result<void> check_output_path(std::string_view path) {
  if (util::is_blank(path)) {
    return fail(AppError(ErrorKind::output_path_invalid)
                    .with_detail("issue", "output path must not be empty")
                    .with_detail("resolution", "provide a non-empty relative path for the output"));
  }
  if (has_control_character(path)) {
    return fail(AppError(ErrorKind::output_path_invalid)
                    .with_detail("path", util::escape_controls(path))
                    .with_detail("issue", "output path contains a control character"));
  }
  if (path.front() == '/') {
    return fail(
        AppError(ErrorKind::output_path_invalid)
            .with_detail("path", path)
            .with_detail("issue", "absolute output path is not allowed")
            .with_detail("resolution", "output paths must be relative to the repository root"));
  }
  if (escapes_root(path)) {
    return fail(AppError(ErrorKind::path_escape_detected)
                    .with_detail("path", path)
                    .with_detail("issue", "output path escapes repository root")
                    .with_detail("resolution",
                                 "output paths must not contain parent directory components "
                                 "that escape the repository root"));
  }
  if (has_git_component(path)) {
    return fail(AppError(ErrorKind::output_path_invalid)
                    .with_detail("path", path)
                    .with_detail("issue", "output path must not write into a .git directory"));
  }
  return {};
}

bool holds_template_syntax(std::string_view source) {
  return source.find("{{") != std::string_view::npos ||
         source.find("{%") != std::string_view::npos || source.find("{#") != std::string_view::npos;
}

Result<void> check_source(const PlannedFileInput& input, const fs::path& templates_dir,
                          const fs::path& canonical_templates, const BelowResolver& resolver,
                          policy::SeverityMode missing) {
  auto resolved = resolver.resolve(templates_dir, input.source);
  if (!resolved || !resolved->regular_file) {
    if (missing != policy::SeverityMode::error) return {};
    return fail(AppError(ErrorKind::missing_template)
                    .with_detail("template", templates_dir / input.source)
                    .with_detail("issue", "template source does not exist or is not a file")
                    .with_detail("resolution",
                                 "ensure that the template source path is correct and points to "
                                 "a file within the templates directory"));
  }
  const fs::path& canonical = resolved->canonical;
  if (!path_is_within(canonical, canonical_templates)) {
    return fail(AppError(ErrorKind::path_escape_detected)
                    .with_detail("template", input.source)
                    .with_detail("issue", "template source path escapes templates directory")
                    .with_detail("resolution",
                                 "template source paths must not contain parent directory "
                                 "components that escape"));
  }
  return {};
}

Result<void> check_required_files(const std::set<std::string, std::less<>>& outputs,
                                  const policy::Policy& policy,
                                  const policy::ComposedProfile& profile) {
  for (const auto& file : policy.spec.files.required) {
    if (!outputs.contains(file)) {
      return fail(AppError(ErrorKind::spec_schema_invalid)
                      .with_detail("file", file)
                      .with_detail("issue", "required output file missing from generation plan"));
    }
  }
  if (const auto& type = profile.spec.project_type) {
    const auto it = policy.spec.by_type.find(*type);
    if (it != policy.spec.by_type.end() && it->second.files) {
      for (const auto& file : it->second.files->required) {
        if (!outputs.contains(file)) {
          return fail(AppError(ErrorKind::spec_schema_invalid)
                          .with_detail("file", file)
                          .with_detail("project_type", *type)
                          .with_detail("issue", "required output file missing for spec type"));
        }
      }
    }
  }
  for (const auto& capability : profile.spec.provides_capabilities) {
    const auto it = policy.capabilities.find(capability);
    if (it == policy.capabilities.end()) continue;
    for (const auto& file : it->second.files.required) {
      if (!outputs.contains(file)) {
        return fail(
            AppError(ErrorKind::spec_schema_invalid)
                .with_detail("capability", capability)
                .with_detail("file", file)
                .with_detail("issue", "required output file missing for provided capability"));
      }
    }
  }
  return {};
}

Result<void> check_license(const policy::Policy& policy, const policy::ComposedProfile& profile,
                           const policy::ResolvedVars& vars) {
  const auto var = vars.find("license");
  const std::string* license = var == vars.end() ? nullptr : var->second.get<std::string>();
  if (license == nullptr) {
    if (policy.license.required) {
      return fail(AppError(ErrorKind::spec_schema_invalid)
                      .with_detail("issue", "license is required by policy"));
    }
    return {};
  }
  if (!policy.license.allowed.empty() && !contains(policy.license.allowed, *license)) {
    return fail(AppError(ErrorKind::spec_schema_invalid)
                    .with_detail("license", *license)
                    .with_detail("issue", "license is not allowed by policy"));
  }
  const auto& type = profile.spec.project_type;
  if (!type) return {};
  const auto it = policy.spec.by_type.find(*type);
  if (it == policy.spec.by_type.end() || !it->second.license) return {};
  const policy::TypeLicenseContract& rule = *it->second.license;
  if (rule.required && util::is_blank(*license)) {
    return fail(AppError(ErrorKind::spec_schema_invalid)
                    .with_detail("project_type", *type)
                    .with_detail("issue", "license is required for spec type"));
  }
  if (!rule.allowed.empty() && !contains(rule.allowed, *license)) {
    return fail(AppError(ErrorKind::spec_schema_invalid)
                    .with_detail("license", *license)
                    .with_detail("project_type", *type)
                    .with_detail("issue", "license is not allowed for spec type"));
  }
  return {};
}

}  // namespace

Result<void> check_planned_files(const std::vector<PlannedFileInput>& inputs,
                                 const policy::Policy& policy,
                                 const policy::ComposedProfile& profile,
                                 const policy::ResolvedVars& vars, const fs::path& templates_dir) {
  for (const auto& input : inputs) VORLA_TRY(check_output_path(input.output_path));

  std::error_code ec;
  const fs::path canonical_templates = fs::canonical(templates_dir, ec);
  if (ec) {
    return fail(AppError(ErrorKind::missing_template)
                    .with_detail("path", templates_dir)
                    .with_detail("issue", "failed to access templates directory")
                    .with_detail("error", ec));
  }
  // Each check resolves a path in the kernel; they run side by side, and the first failure in
  // input order is the one reported.
  const BelowResolver resolver(canonical_templates);
  std::vector<std::optional<AppError>> failures(inputs.size());
  util::parallel_for(inputs.size(), k_checks_per_thread, [&](std::size_t i) {
    if (holds_template_syntax(inputs[i].source)) return;
    auto checked = check_source(inputs[i], templates_dir, canonical_templates, resolver,
                                policy.validation.missing_templates);
    if (!checked) failures[i] = std::move(checked.error());
  });
  for (auto& failure : failures) {
    if (failure) return fail(std::move(*failure));
  }

  std::set<std::string, std::less<>> outputs;
  for (const auto& input : inputs) {
    if (!outputs.insert(input.output_path).second) {
      return fail(
          AppError(ErrorKind::duplicate_output_path)
              .with_detail("path", input.output_path)
              .with_detail("issue", "multiple generated files resolve to the same output path")
              .with_detail("resolution",
                           "ensure that all generated files have unique "
                           "output paths after resolution"));
    }
  }
  VORLA_TRY(check_required_files(outputs, policy, profile));
  return check_license(policy, profile, vars);
}

Result<ResolvedSpec> compose_spec(const fs::path& pack_root,
                                  const std::optional<std::string>& spec_name,
                                  const ProjectInputs& inputs) {
  ResolvedSpec resolved;
  resolved.layout = policy::pack_layout(pack_root);
  VORLA_TRY(policy::check_pack_layout(resolved.layout));
  VORLA_TRY_ASSIGN(resolved.policy, policy::load_policy(resolved.layout));
  VORLA_TRY_ASSIGN(resolved.specs_index, policy::load_specs_index(resolved.layout));
  VORLA_TRY_ASSIGN(const policy::IndexedSpec entry,
                   policy::choose_indexed_spec(resolved.specs_index, spec_name, inputs));
  VORLA_TRY_ASSIGN(resolved.profile_record,
                   policy::compose_profile(resolved.layout, resolved.policy, entry.ref));
  VORLA_TRY(policy::check_spec_contract(resolved.policy, resolved.profile_record.profile));
  return resolved;
}

Result<void> complete_spec(ResolvedSpec& resolved, const ProjectInputs& inputs,
                           const policy::UserVars& user) {
  const policy::ComposedProfile& profile = resolved.profile_record.profile;
  VORLA_TRY_ASSIGN(resolved.vars, policy::resolve_vars(resolved.policy, profile, user));
  VORLA_TRY_ASSIGN(resolved.planned_files,
                   plan_file_inputs(resolved.layout, resolved.policy, resolved.specs_index, profile,
                                    inputs, resolved.vars));
  return check_planned_files(resolved.planned_files, resolved.policy, profile, resolved.vars,
                             resolved.layout.templates_dir);
}

Result<ResolvedSpec> resolve_spec(const fs::path& pack_root,
                                  const std::optional<std::string>& spec_name,
                                  const ProjectInputs& inputs, const policy::UserVars& user) {
  VORLA_TRY_ASSIGN(ResolvedSpec resolved, compose_spec(pack_root, spec_name, inputs));
  VORLA_TRY(complete_spec(resolved, inputs, user));
  return resolved;
}

}  // namespace vorla::generate
