#include "policy/validate.hpp"

#include <gtest/gtest.h>

#include "doc/decode.hpp"
#include "documents.hpp"

namespace vorla::policy {
namespace {

AppError schema(std::initializer_list<std::pair<const char*, const char*>> details) {
  AppError error(ErrorKind::spec_schema_invalid);
  for (const auto& [key, value] : details) error.with_detail(key, value);
  return error;
}

struct ContractRow {
  const char* name;
  const char* policy;
  const char* profile;
  std::optional<AppError> error;  // nothing: passes
};

TEST(CheckSpecContract, ReportsTheFirstFindingInCheckOrder) {
  const ContractRow rows[] = {
      {"tools are always satisfied", "spec.fields.required = ['tools', 'vars', 'extends']", "",
       std::nullopt},
      {"names are exact", "spec.fields.required = ['Name']", "spec.name = 'x'",
       schema({{"field", "Name"}, {"issue", "unknown required field in policy"}})},
      {"blank project type", "spec.fields.required = ['project_type']", "spec.project_type = '   '",
       schema({{"field", "project_type"}, {"issue", "missing required field"}})},
      {"name blank after Unicode trimming", "spec.fields.required = ['name']",
       "spec.name = '\u3000\u00a0'",
       schema({{"field", "name"}, {"issue", "missing required field"}})},
      {"every satisfied field passes",
       "spec.fields.required = ['name', 'description', 'project_type', 'lang', 'capabilities', "
       "'provides_capabilities', 'commands', 'files', 'file_sets']",
       "spec = { name = 'n', description = 'd', project_type = 't', lang = 'l', "
       "provides_capabilities = ['c'] }\n"
       "commands.b = { kind = 'exec', run = 'make' }\n"
       "files = [{ path = 'a', template = 'a' }]\n"
       "file_sets = [{ source = 's', destination = 'd' }]",
       std::nullopt},
      {"fields are checked before commands",
       "spec.fields.required = ['files']\ncommands.required = ['build']", "",
       schema({{"field", "files"}, {"issue", "missing required field"}})},
      {"required command", "commands = { required = ['build'], optional = ['lint'] }", "",
       AppError(ErrorKind::missing_required_command).with_detail("command", "build")},
      {"required capability", "spec.capabilities.required = ['ci']",
       "spec.provides_capabilities = ['docs']",
       schema({{"capability", "ci"}, {"issue", "missing required capability"}})},
      {"command required for the project type", "spec.by_type.lib.commands.required = ['test']",
       "spec.project_type = 'lib'",
       AppError(ErrorKind::missing_required_command)
           .with_detail("command", "test")
           .with_detail("project_type", "lib")},
      {"capability required for the project type",
       "spec.by_type.lib = { commands = { required = [] }, capabilities = { required = ['ci'] } }",
       "spec.project_type = 'lib'",
       schema({{"capability", "ci"},
               {"project_type", "lib"},
               {"issue", "missing required capability for spec type"}})},
      {"other project types are not checked", "spec.by_type.lib.commands.required = ['test']",
       "spec.project_type = 'Lib'", std::nullopt},
      {"blank command name", "", "commands.' ' = { kind = 'exec', run = 'x' }",
       schema({{"issue", "command name must not be empty"}})},
      {"composite without steps", "", "commands.all = { kind = 'composite', steps = [] }",
       schema({{"command", "all"}, {"issue", "composite command must have at least one step"}})},
      {"blank composite step", "", "commands.all = { kind = 'composite', steps = [' '] }",
       schema({{"command", "all"}, {"issue", "composite command step must not be empty"}})},
      {"steps are compared untrimmed", "",
       "commands.all = { kind = 'composite', steps = [' build'] }\n"
       "commands.build = { kind = 'exec', run = 'make' }",
       schema({{"command", "all"},
               {"step", " build"},
               {"issue", "composite command step references unknown command"}})},
      {"blank exec line", "", "commands.build = { kind = 'exec', run = '\t' }",
       schema({{"command", "build"}, {"issue", "exec command run must not be empty"}})},
      {"blank fragment", "", "runtime.fragments = ['a', '']",
       schema({{"issue", "runtime fragment must not be empty"}})},
      {"duplicate fragment after trimming", "", "runtime.fragments = ['a', ' a']",
       schema({{"fragment", "a"}, {"issue", "duplicate runtime fragment"}})},
      {"blank tool name", "", "tools = { '' = '1' }",
       schema({{"issue", "tool name must not be empty"}})},
      {"blank tool value", "", "tools = { node = ' ' }",
       schema({{"tool", "node"}, {"issue", "tool value must not be empty"}})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto got = check_spec_contract(policy_from(row.policy), profile_from(row.profile));
    if (!row.error) {
      EXPECT_TRUE(got) << errors::render(got.error());
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), *row.error) << errors::render(got.error());
    }
  }
}

TEST(ResolveVars, AppliesDefaultsThenComposedValuesThenChecks) {
  const auto policy = policy_from(R"(
[vars_schema]
port = { type = "integer", default = 8080 }
ratio = { type = "float" }
name = { type = "string", required = true }
flavour = { type = "enum", values = ["a", "b"] }
anything = { type = "enum" }
ci = { type = "bool", default = false }
)");
  const auto got = resolve_vars(policy, profile_from(R"(
vars = { ratio = 3, name = "n", flavour = "b", anything = "zzz", extra = [1] }
)"));
  ASSERT_TRUE(got) << errors::render(got.error());
  EXPECT_EQ(*got, (ResolvedVars{{"anything", "zzz"},
                                {"ci", false},
                                {"extra", doc::Value::Array{1}},
                                {"flavour", "b"},
                                {"name", "n"},
                                {"port", 8080},
                                {"ratio", 3}}));
}

TEST(ResolveVars, ReportsTheFirstVariableThatBreaksItsSchema) {
  struct Row {
    const char* name;
    const char* schema;
    const char* vars;
    AppError error;
  };
  const Row rows[] = {
      {"required and absent", "x = { type = 'string', required = true }", "",
       schema({{"var", "x"}, {"issue", "required variable is missing"}})},
      {"integer refuses a float", "x = { type = 'integer' }", "x = 3.0",
       schema({{"var", "x"}, {"issue", "variable type does not match schema"}})},
      {"composed value of the wrong type fails although the default fits",
       "x = { type = 'bool', default = true }", "x = 'true'",
       schema({{"var", "x"}, {"issue", "variable type does not match schema"}})},
      {"string refuses a table", "x = { type = 'string' }", "x = { a = 1 }",
       schema({{"var", "x"}, {"issue", "variable type does not match schema"}})},
      {"enum needs text", "x = { type = 'enum', values = ['1'] }", "x = 1",
       schema({{"var", "x"}, {"issue", "variable type does not match schema"}})},
      {"enum value outside the list", "x = { type = 'enum', values = ['a', 'b'] }", "x = 'A'",
       schema({{"var", "x"},
               {"value", "A"},
               {"issue", "variable value is not allowed by enum schema"}})},
      {"schema entries are checked in key order", "b = { type = 'bool' }\na = { type = 'bool' }",
       "a = 1\nb = 1", schema({{"var", "a"}, {"issue", "variable type does not match schema"}})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto got = resolve_vars(policy_from(std::string("[vars_schema]\n") + row.schema),
                                  profile_from(std::string("[vars]\n") + row.vars));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), row.error) << errors::render(got.error());
  }
}

TEST(EvaluateWhen, FollowsTheSmallConditionLanguage) {
  const ProjectInputs inputs{{"name", "demo"}, {"lang", "go"}, {"empty", ""}};
  const ResolvedVars vars{{"ci", true},   {"ci_text", "true"}, {"ci_int", 1},
                          {"off", false}, {"count", 7},        {"zero", 0},
                          {"ratio", 7.0}, {"mode", "a == b"},  {"list", doc::Value::Array{}},
                          {"blank", ""},  {"quoted", "\"x\""}};
  struct Row {
    std::optional<std::string> condition;
    WhenResult result;
  };
  constexpr auto T = WhenResult::is_true;
  constexpr auto F = WhenResult::is_false;
  constexpr auto U = WhenResult::unsupported;
  const Row rows[] = {
      {std::nullopt, T},
      {"  ", T},
      {"vars.ci == true", T},
      {"vars.ci_text == true", T},
      {"vars.ci_int == true", F},
      {"vars.off == false", T},
      {"vars.ci==\"true\"", T},
      {"project.lang != zig", T},
      {"project.type != zig", T},
      {"project.type == zig", F},
      {"project.lang == go", T},
      {"project.lang == \"go\"", T},
      {"project.lang == Go", F},
      {"vars.count == +7", T},
      {"vars.count == 07", T},
      {"vars.count == -7", F},
      {"vars.count == 7.0", F},
      {"vars.count == 7 ", T},
      {"vars.count == 99999999999999999999", F},
      {"vars.ratio == 7", F},
      {"vars.mode == a == b", T},
      {"vars.mode != a", T},
      {"vars.ci != true == x", F},  // split at "==": the name looked up is "ci != true"
      {"vars.quoted == x", F},
      {"vars.quoted == \"\"x\"\"", F},
      {"vars.ci", T},
      {"vars.off", F},
      {"vars.zero", T},
      {"vars.list", T},
      {"vars.blank", F},
      {"vars.missing", F},
      {"project.name", T},
      {"project.empty", F},
      {"vars.missing != x", T},
      {"env.HOME", U},
      {"env.HOME == x", U},
      {"Vars.ci", U},
      {"ci == true", U},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.condition.value_or("<absent>"));
    EXPECT_EQ(evaluate_when(row.condition, inputs, vars), row.result);
  }
}

}  // namespace
}  // namespace vorla::policy
