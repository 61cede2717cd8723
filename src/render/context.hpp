#pragma once

#include <map>
#include <string>

#include "policy/choose.hpp"
#include "policy/compose.hpp"
#include "policy/policy.hpp"
#include "policy/validate.hpp"
#include "render/renderer.hpp"

namespace vorla::render {

/// Environment variable name → value, ordered by name.
using EnvironmentMap = std::map<std::string, std::string>;

/// The environment templates may see under the policy's runtime mode: nothing when restricted,
/// the exactly named variables of `env.allow` for restricted-env, everything for unsafe (which
/// the renderer then refuses).
EnvironmentMap visible_environment(const policy::TemplateRuntimePolicy& runtime,
                                   const EnvironmentMap& environment);

/// The context of every template: policy, profile, spec, runtime, tools, commands, files,
/// file_sets, project, vars and env, in that order, documents with their file words. Never fails.
RenderContext build_render_context(const policy::Policy& policy,
                                   const policy::ProfileRecord& record,
                                   const policy::ResolvedVars& vars,
                                   const policy::ProjectInputs& inputs,
                                   const EnvironmentMap& environment);

}  // namespace vorla::render
