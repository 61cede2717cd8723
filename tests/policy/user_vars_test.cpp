// Values a user gives on the command line: how `--var` texts split and are typed, which names
// are refused, how a vars file is read, and where user values sit in the order of resolve_vars.

#include "policy/user_vars.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "doc/decode.hpp"
#include "documents.hpp"
#include "errors/error.hpp"
#include "support/temp_home.hpp"

namespace vorla::policy {
namespace {

namespace fs = std::filesystem;

TEST(ParseVarAssignment, SplitsAtTheFirstEqualsAndTrimsOnlyTheName) {
  EXPECT_EQ(parse_var_assignment(" team =Core Platform"), (VarAssignment{"team", "Core Platform"}));
  EXPECT_EQ(parse_var_assignment("url=a=b"), (VarAssignment{"url", "a=b"}));
  EXPECT_EQ(parse_var_assignment("empty="), (VarAssignment{"empty", ""}));
  EXPECT_EQ(parse_var_assignment("x= padded "), (VarAssignment{"x", " padded "}));
  EXPECT_EQ(parse_var_assignment("no-equals"), std::nullopt);
  EXPECT_EQ(parse_var_assignment(" =value"), std::nullopt);
  EXPECT_EQ(parse_var_assignment("=value"), std::nullopt);
}

TEST(ReadVarText, ReadsEachTypeStrictly) {
  struct Row {
    const char* text;
    TextType type;
    std::optional<doc::Value> value;
  };
  const Row rows[] = {
      {"true", TextType::boolean, doc::Value(true)},
      {"false", TextType::boolean, doc::Value(false)},
      {"True", TextType::boolean, std::nullopt},
      {"1", TextType::boolean, std::nullopt},
      {"8080", TextType::integer, doc::Value(8080)},
      {"+7", TextType::integer, doc::Value(7)},
      {"-9223372036854775808", TextType::integer, doc::Value(INT64_MIN)},
      {"9223372036854775808", TextType::integer, std::nullopt},
      {"3.0", TextType::integer, std::nullopt},
      {"0x10", TextType::integer, std::nullopt},
      {"", TextType::integer, std::nullopt},
      {"85", TextType::floating, doc::Value(85.0)},
      {"-2.5e3", TextType::floating, doc::Value(-2500.0)},
      {"+0.5", TextType::floating, doc::Value(0.5)},
      {"inf", TextType::floating, std::nullopt},
      {"nan", TextType::floating, std::nullopt},
      {"1e999", TextType::floating, std::nullopt},
      {"1.", TextType::floating, std::nullopt},
      {".5", TextType::floating, std::nullopt},
      {" 1", TextType::floating, std::nullopt},
      {" as given ", TextType::text, doc::Value(" as given ")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(read_var_text(row.text, row.type), row.value);
  }
}

TEST(TypeUserVars, TypesBySchemaThenComposedValueThenText) {
  const Policy policy = policy_from(R"(
[vars_schema]
port = { type = "integer" }
ratio = { type = "float" }
ci = { type = "bool" }
mode = { type = "enum", values = ["a"] }
label = { type = "string" }
)");
  // The schema wins over the composed value's own type: `label` is text although it holds 5.
  const ComposedProfile profile = profile_from(
      "[vars]\nlabel = 5\nretries = 3\nscale = 1.5\ndebug = false\nowner = 'x'\ntags = ['a']\n");
  const VarAssignment given[] = {
      {"port", "9000"}, {"ratio", "2"}, {"ci", "true"},    {"mode", "b"},     {"label", "7"},
      {"retries", "4"}, {"scale", "3"}, {"debug", "true"}, {"owner", "true"}, {"tags", "[1, 2]"}};
  const auto got = type_user_vars(policy, profile, {}, given);
  ASSERT_TRUE(got) << errors::render(got.error());
  EXPECT_EQ(*got, (UserVars{{"port", 9000},
                            {"ratio", 2.0},
                            {"ci", true},
                            {"mode", "b"},
                            {"label", "7"},
                            {"retries", 4},
                            {"scale", 3.0},
                            {"debug", true},
                            {"owner", "true"},
                            {"tags", "[1, 2]"}}));
}

TEST(TypeUserVars, FileValuesComeFirstInKeyOrderThenEachVarInOrder) {
  const Policy policy = policy_from("[vars_schema]\nport = { type = 'integer' }\n");
  const ComposedProfile profile = profile_from("[vars]\nteam = 'x'\n");
  const doc::Value::Table file{{"team", doc::Value("File")}, {"port", doc::Value::Array{1}}};
  const VarAssignment given[] = {{"port", "1"}, {"team", "A"}, {"port", "2"}};
  const auto got = type_user_vars(policy, profile, file, given);
  ASSERT_TRUE(got) << errors::render(got.error());
  // The file keeps its own types: checking them is left to resolve_vars.
  EXPECT_EQ(*got, (UserVars{{"port", doc::Value::Array{1}},
                            {"team", "File"},
                            {"port", 1},
                            {"team", "A"},
                            {"port", 2}}));
}

TEST(TypeUserVars, RefusesUnknownNamesWithTheClosestAndValuesThatDoNotRead) {
  const Policy policy = policy_from(
      "[vars_schema]\nport = { type = 'integer' }\nports = { type = 'string' }\n"
      "coverage = { type = 'bool' }\n");
  const ComposedProfile profile = profile_from("[vars]\nteam = 'x'\n");
  struct Row {
    const char* name;
    doc::Value::Table file;
    std::vector<VarAssignment> given;
    AppError error;
  };
  const auto unknown = [](const char* option, const char* name, const char* hint) {
    return AppError(ErrorKind::invalid_argument)
        .with_detail("option", option)
        .with_detail("name", name)
        .with_detail("reason", "the spec has no variable of this name")
        .with_detail("hint", hint);
  };
  const Row rows[] = {
      {"a typo names the nearest variables, ties in name order",
       {},
       {{"pors", "1"}},
       unknown("--var", "pors", "closest known variables: port, ports")},
      {"composed variables are known too",
       {},
       {{"tem", "1"}},
       unknown("--var", "tem", "closest known variables: team")},
      {"names are exact",
       {},
       {{"Team", "x"}},
       unknown("--var", "Team", "closest known variables: team")},
      {"the file is checked first",
       {{"cover", doc::Value(true)}},
       {{"nope", "1"}},
       unknown("--vars-file", "cover", "closest known variables: coverage")},
      {"a value that does not read",
       {},
       {{"port", "80a"}},
       AppError(ErrorKind::invalid_argument)
           .with_detail("option", "--var")
           .with_detail("name", "port")
           .with_detail("value", "80a")
           .with_detail("reason", "expected integer")},
      {"bool takes only true and false",
       {},
       {{"coverage", "yes"}},
       AppError(ErrorKind::invalid_argument)
           .with_detail("option", "--var")
           .with_detail("name", "coverage")
           .with_detail("value", "yes")
           .with_detail("reason", "expected bool")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto got = type_user_vars(policy, profile, row.file, row.given);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), row.error) << errors::render(got.error());
  }
  const auto none =
      type_user_vars(policy_from(""), profile_from(""), {}, std::vector<VarAssignment>{{"x", "1"}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), unknown("--var", "x", "the spec defines no variables"));
}

TEST(ResolveVars, UserValuesComeAfterTheComposedOnesAndMeetTheSameChecks) {
  const Policy policy = policy_from(R"(
[vars_schema]
port = { type = "integer", default = 8080 }
mode = { type = "enum", values = ["a", "b"] }
team = { type = "string", required = true }
)");
  const ComposedProfile profile = profile_from("[vars]\nport = 9000\nmode = 'a'\nteam = 'T'\n");
  const auto got = resolve_vars(policy, profile, {{"port", 1}, {"mode", "b"}, {"port", 2}});
  ASSERT_TRUE(got) << errors::render(got.error());
  EXPECT_EQ(*got, (ResolvedVars{{"mode", "b"}, {"port", 2}, {"team", "T"}}));

  const auto outside = resolve_vars(policy, profile, {{"mode", "c"}});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(),
            AppError(ErrorKind::spec_schema_invalid)
                .with_detail("var", "mode")
                .with_detail("value", "c")
                .with_detail("issue", "variable value is not allowed by enum schema"));
  const auto wrong_type = resolve_vars(policy, profile, {{"port", "80"}});
  ASSERT_FALSE(wrong_type);
  EXPECT_EQ(wrong_type.error(), AppError(ErrorKind::spec_schema_invalid)
                                    .with_detail("var", "port")
                                    .with_detail("issue", "variable type does not match schema"));
}

class VarsFile : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& text) const {
    const fs::path path = home.work() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static AppError invalid(const fs::path& path, const std::string& error) {
    return AppError(ErrorKind::invalid_argument)
        .with_detail("option", "--vars-file")
        .with_detail("path", path)
        .with_detail("error", error);
  }
  test::TempHome home;
};

TEST_F(VarsFile, ReadsTomlWithItsTypesAndJsonByTheName) {
  const auto toml = load_vars_file(write("vars.toml",
                                         "team = 'Core'\nport = 9000\nratio = 0.5\nci = true\n"
                                         "tags = ['a', 'b']\n[owner]\nname = 'x'\n"));
  ASSERT_TRUE(toml) << errors::render(toml.error());
  const doc::Value::Table expected{
      {"ci", doc::Value(true)},
      {"owner", doc::Value(doc::Value::Table{{"name", doc::Value("x")}})},
      {"port", doc::Value(9000)},
      {"ratio", doc::Value(0.5)},
      {"tags", doc::Value(doc::Value::Array{"a", "b"})},
      {"team", doc::Value("Core")}};
  EXPECT_EQ(*toml, expected);
  const auto json = load_vars_file(write(
      "vars.json", R"({"team": "Core", "port": 9000, "ratio": 0.5, "ci": true, "tags": ["a", "b"],)"
                   R"( "owner": {"name": "x"}})"));
  ASSERT_TRUE(json) << errors::render(json.error());
  EXPECT_EQ(*json, expected);
}

TEST_F(VarsFile, ReportsWhyItCannotBeReadWithThePosition) {
  const fs::path missing = home.work() / "missing.toml";
  const auto absent = load_vars_file(missing);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), invalid(missing, "No such file or directory (os error 2)"));

  struct Row {
    const char* name;
    const char* text;
    const char* error;
  };
  const Row rows[] = {
      {"bad.toml", "team = 'a'\nport = \n",
       "TOML parse error at line 2, column 8\n  |\n2 | port = \n  |        ^\n"},
      {"bad.json", "{\n  \"team\": \"a\",\n  \"port\": 80a\n}\n",
       "JSON parse error at line 3, column 13\n  |\n3 |   \"port\": 80a\n  |             ^\n"
       "syntax error while parsing object - invalid literal; last read: '80a'; expected '}'"},
      {"null.json", "{\"team\": null}",
       "JSON parse error at line 1, column 1\n  |\n1 | {\"team\": null}\n  | ^\n"
       "null at /team has no TOML value"},
      {"list.json", "[1, 2]",
       "JSON parse error at line 1, column 1\n  |\n1 | [1, 2]\n  | ^\nexpected an object, found "
       "array"},
      {"huge.json", "{\"n\": 9223372036854775808}",
       "JSON parse error at line 1, column 1\n  |\n1 | {\"n\": 9223372036854775808}\n  | ^\n"
       "integer `9223372036854775808` at /n is out of the signed 64-bit range"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path path = write(row.name, row.text);
    const auto got = load_vars_file(path);
    ASSERT_FALSE(got);
    const auto& details = got.error().details();
    ASSERT_EQ(details.size(), 3u) << errors::render(got.error());
    EXPECT_EQ(details[0].second, "--vars-file");
    EXPECT_EQ(details[1].first, "path");
    // The TOML reader's own wording follows the caret; the position and excerpt are ours.
    EXPECT_TRUE(details[2].second.starts_with(row.error)) << details[2].second;
  }
  const std::string deep(200, '[');
  const auto nested =
      load_vars_file(write("deep.json", "{\"a\": " + deep + std::string(200, ']') + "}"));
  ASSERT_FALSE(nested);
  EXPECT_NE(errors::render(nested.error()).find("values nested deeper than 128 levels"),
            std::string::npos);
}

}  // namespace
}  // namespace vorla::policy
