#include "render/context.hpp"

#include <algorithm>

#include "render/template_value.hpp"

namespace vorla::render {

EnvironmentMap visible_environment(const policy::TemplateRuntimePolicy& runtime,
                                   const EnvironmentMap& environment) {
  switch (runtime.mode) {
    case policy::TemplateRuntimeMode::restricted:
      return {};
    case policy::TemplateRuntimeMode::restricted_env: {
      EnvironmentMap visible;
      for (const auto& name : runtime.env.allow) {
        if (const auto it = environment.find(name); it != environment.end()) {
          visible.insert(*it);
        }
      }
      return visible;
    }
    case policy::TemplateRuntimeMode::unsafe:
      return environment;
  }
  return {};
}

RenderContext build_render_context(const policy::Policy& policy,
                                   const policy::ProfileRecord& record,
                                   const policy::ResolvedVars& vars,
                                   const policy::ProjectInputs& inputs,
                                   const EnvironmentMap& environment) {
  const policy::ComposedProfile& profile = record.profile;
  jinja::Map data;
  data.set("policy", to_template_value(policy));
  data.set("profile", to_template_value(record));
  data.set("spec", to_template_value(profile.spec));
  data.set("runtime", to_template_value(profile.runtime));
  data.set("tools", to_template_value(profile.tools));
  data.set("commands", to_template_value(profile.commands));
  data.set("files", to_template_value(profile.files));
  data.set("file_sets", to_template_value(profile.file_sets));
  data.set("project", to_template_value(inputs));
  data.set("vars", to_template_value(vars));
  data.set("env",
           to_template_value(visible_environment(policy.template_policy.runtime, environment)));
  return RenderContext(jinja::Value(std::move(data)));
}

}  // namespace vorla::render
