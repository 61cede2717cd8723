#include "render/context.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorla::render {
namespace {

const jinja::Value& at(const jinja::Value& v, std::initializer_list<std::string_view> keys) {
  const jinja::Value* cur = &v;
  for (const auto key : keys) {
    const jinja::Value* next = cur->as_map().find(key);
    if (next == nullptr) {
      ADD_FAILURE() << "missing key " << key;
      static const jinja::Value none;
      return none;
    }
    cur = next;
  }
  return *cur;
}

std::vector<std::string> keys_of(const jinja::Value& v) {
  std::vector<std::string> keys;
  for (const auto& [k, item] : v.as_map()) keys.push_back(k);
  return keys;
}

policy::ProfileRecord sample_record() {
  policy::ProfileRecord record;
  record.root_profile_ref = "svc";
  record.applied_profiles = {"base", "svc"};
  auto& p = record.profile;
  p.spec.name = "svc";
  p.spec.project_type = "service";
  p.runtime.fragments = {"node"};
  p.tools = {{"node", "20"}};
  policy::CommandSpec build;
  build.form = policy::ExecCommand{"make"};
  policy::CommandSpec all;
  all.form = policy::CompositeCommand{{"build"}};
  p.commands = {{"build", build}, {"all", all}};
  policy::FileEntry file;
  file.path = "README.md";
  file.template_path = "readme.tpl";
  file.action = policy::FileAction::create_or_replace;
  p.files = {file};
  policy::FileSetEntry set;
  set.source = "base";
  set.destination = "";
  set.include = {"*.md"};
  p.file_sets = {set};
  return record;
}

TEST(RenderContext, ExposesTheElevenNamesWithDocumentWords) {
  policy::Policy policy;
  policy.pack.name = "pack";
  policy.template_policy.runtime.helpers.allow = {"trim"};
  const auto record = sample_record();
  doc::DateTime when;
  when.date = doc::DateTime::Date{1979, 5, 27};
  const policy::ResolvedVars vars = {
      {"count", doc::Value(3)},
      {"when", doc::Value(when)},
      {"ratio", doc::Value(0.5)},
      {"ci", doc::Value(doc::Value::Table{{"on", doc::Value(true)}})}};
  const auto ctx = build_render_context(policy, record, vars, {{"name", "demo"}}, {{"HOME", "/h"}});
  const jinja::Value& data = ctx.data();
  EXPECT_EQ(keys_of(data),
            (std::vector<std::string>{"policy", "profile", "spec", "runtime", "tools", "commands",
                                      "files", "file_sets", "project", "vars", "env"}));
  EXPECT_EQ(keys_of(at(data, {"policy"})),
            (std::vector<std::string>{"version", "policy", "merge", "composition", "commands",
                                      "license", "spec", "capabilities", "vars_schema", "defaults",
                                      "validation", "template"}));
  EXPECT_EQ(at(data, {"policy", "policy", "name"}).as_string(), "pack");
  EXPECT_TRUE(at(data, {"policy", "policy", "description"}).is_none());
  EXPECT_EQ(at(data, {"policy", "merge", "default_strategy"}).as_string(), "deep");
  EXPECT_EQ(at(data, {"policy", "license", "default"}).as_string(), "");
  EXPECT_EQ(at(data, {"policy", "validation", "missing_templates"}).as_string(), "error");
  EXPECT_EQ(at(data, {"policy", "template", "runtime", "mode"}).as_string(), "restricted");
  EXPECT_EQ(ctx.allowed_helpers(), std::vector<std::string>{"trim"});
  EXPECT_FALSE(ctx.unsafe_mode());

  EXPECT_EQ(keys_of(at(data, {"profile"})),
            (std::vector<std::string>{"profile", "root_profile_ref", "applied_profiles"}));
  EXPECT_EQ(keys_of(at(data, {"profile", "profile"})),
            (std::vector<std::string>{"version", "spec", "tags", "runtime", "vars", "tools",
                                      "commands", "files", "file_sets"}));
  EXPECT_EQ(at(data, {"profile", "root_profile_ref"}).as_string(), "svc");
  EXPECT_EQ(at(data, {"profile", "applied_profiles"}).as_list().size(), 2u);
  EXPECT_EQ(keys_of(at(data, {"spec"})),
            (std::vector<std::string>{"name", "description", "project_type", "lang",
                                      "provides_capabilities"}));
  EXPECT_EQ(at(data, {"spec", "project_type"}).as_string(), "service");
  EXPECT_TRUE(at(data, {"spec", "lang"}).is_none());
  EXPECT_EQ(at(data, {"runtime", "fragments"}).as_list()[0].as_string(), "node");
  EXPECT_EQ(at(data, {"tools", "node"}).as_string(), "20");
  EXPECT_EQ(keys_of(at(data, {"commands"})), (std::vector<std::string>{"all", "build"}));
  EXPECT_EQ(keys_of(at(data, {"commands", "build"})), (std::vector<std::string>{"kind", "run"}));
  EXPECT_EQ(at(data, {"commands", "build", "kind"}).as_string(), "exec");
  EXPECT_EQ(at(data, {"commands", "all", "kind"}).as_string(), "composite");
  EXPECT_EQ(at(data, {"commands", "all", "steps"}).as_list()[0].as_string(), "build");
  const jinja::Value& file = at(data, {"files"}).as_list()[0];
  EXPECT_EQ(keys_of(file),
            (std::vector<std::string>{"path", "template", "action", "mode", "when"}));
  EXPECT_EQ(at(file, {"action"}).as_string(), "create-or-replace");
  EXPECT_TRUE(at(file, {"mode"}).is_none());
  const jinja::Value& set = at(data, {"file_sets"}).as_list()[0];
  EXPECT_EQ(keys_of(set), (std::vector<std::string>{"name", "source", "destination", "include",
                                                    "exclude", "when"}));
  EXPECT_EQ(at(data, {"project", "name"}).as_string(), "demo");

  EXPECT_EQ(at(data, {"vars", "count"}).as_int(), 3);
  EXPECT_TRUE(at(data, {"vars", "count"}).is_int());
  EXPECT_TRUE(at(data, {"vars", "ratio"}).is_double());
  EXPECT_TRUE(at(data, {"vars", "when"}).is_date_time());
  EXPECT_EQ(at(data, {"vars", "when"}).as_string(), "1979-05-27");
  EXPECT_TRUE(at(data, {"vars", "ci", "on"}).as_bool());
  EXPECT_TRUE(at(data, {"env"}).as_map().empty());
}

TEST(RenderContext, ReducesTheEnvironmentByMode) {
  const EnvironmentMap env = {{"HOME", "/home/u"}, {"PATH", "/bin"}, {"TOKEN", "s3cret"}};
  using Mode = policy::TemplateRuntimeMode;
  struct Case {
    Mode mode;
    std::vector<std::string> allow;
    EnvironmentMap expected;
  };
  const std::vector<Case> cases = {
      {Mode::restricted, {"HOME"}, {}},
      {Mode::restricted_env, {}, {}},
      {Mode::restricted_env, {"HOME"}, {{"HOME", "/home/u"}}},
      {Mode::restricted_env, {"home", "MISSING", "PATH", "PATH"}, {{"PATH", "/bin"}}},
      {Mode::unsafe, {}, env},
  };
  for (const auto& c : cases) {
    policy::TemplateRuntimePolicy runtime;
    runtime.mode = c.mode;
    runtime.env.allow = c.allow;
    EXPECT_EQ(visible_environment(runtime, env), c.expected);

    policy::Policy policy;
    policy.template_policy.runtime = runtime;
    const auto ctx = build_render_context(policy, {}, {}, {}, env);
    EXPECT_EQ(at(ctx.data(), {"env"}).as_map().size(), c.expected.size());
    EXPECT_EQ(ctx.unsafe_mode(), c.mode == Mode::unsafe);
  }
  policy::TemplateRuntimePolicy env_mode;
  env_mode.mode = Mode::restricted_env;
  env_mode.env.allow = {"HOME"};
  policy::Policy policy;
  policy.template_policy.runtime = env_mode;
  const auto ctx = build_render_context(policy, {}, {}, {}, env);
  EXPECT_EQ(at(ctx.data(), {"env", "HOME"}).as_string(), "/home/u");
  EXPECT_EQ(at(ctx.data(), {"policy", "template", "runtime", "mode"}).as_string(),
            "restricted-env");
}

TEST(RenderContext, ReadsTheProcessEnvironment) {
  ::setenv("VORLA_CONTEXT_TEST", "value", 1);
  const auto env = read_process_environment();
  ::unsetenv("VORLA_CONTEXT_TEST");
  ASSERT_TRUE(env.contains("VORLA_CONTEXT_TEST"));
  EXPECT_EQ(env.at("VORLA_CONTEXT_TEST"), "value");
}

}  // namespace
}  // namespace vorla::render
