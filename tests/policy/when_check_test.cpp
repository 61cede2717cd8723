#include "policy/when_check.hpp"

#include <gtest/gtest.h>

namespace vorla::policy {
namespace {

constexpr std::string_view k_project[] = {"framework", "lang", "name"};

std::vector<std::string> misreadings(std::string_view condition) {
  const std::set<std::string, std::less<>> vars{"ci", "mode"};
  return when_misreadings(condition, vars, k_project);
}

TEST(WhenMisreadings, NameWhatTheLanguageReadsDifferentlyFromHowItLooks) {
  struct Case {
    std::string_view condition;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"project.framework == click and vars.ci",
       {"compares project.framework with the text `click and vars.ci`: conditions have no `and`"}},
      {"vars.mode == a or b",
       {"compares vars.mode with the text `a or b`: conditions have no `or`"}},
      {"vars.mode == a == b",
       {"compares vars.mode with the text `a == b`: a condition holds one comparison only"}},
      {"vars.mode != a != b",
       {"compares vars.mode with the text `a != b`: a condition holds one comparison only"}},
      {"project.framework == not click",
       {"compares project.framework with the text `not click`: conditions have no `not`"}},
      {"project.framework = click",
       {"reads `project.framework = click` as one name to test: comparisons are written `==` "
        "and `!=`"}},
      {"project.framework == 'click'",
       {"compares project.framework with the text `'click'`: single quotes are part of the text; "
        "write double quotes or none"}},
      {"vars.cii", {"reads vars.cii, which neither the spec's vars nor vars_schema define"}},
      {"vars.cii == true",
       {"reads vars.cii, which neither the spec's vars nor vars_schema define"}},
      {"project.frameworks != x", {"reads project.frameworks, which is not a project input"}},
      {"vars.ci and vars.docker",
       {"reads `vars.ci and vars.docker` as one name: conditions have no `and`"}},
      {"project.framwork == a and b",
       {"reads project.framwork, which is not a project input",
        "compares project.framwork with the text `a and b`: conditions have no `and`"}},
      // Conditions that read as they look, and those the run refuses on its own.
      {"vars.ci", {}},
      {"  vars.ci == true  ", {}},
      {"project.framework != \"click\"", {}},
      {"project.name == \"a b\"", {}},
      {"vars.mode == android", {}},
      {"", {}},
      {"env.HOME", {}},
      {"not vars.ci", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(misreadings(c.condition), c.expected) << c.condition;
}

TEST(SplitWhen, SplitsAtTheFirstEqualityBeforeAnyInequality) {
  const WhenParts parts = split_when("vars.a != b == \"c\"");
  EXPECT_EQ(parts.op, WhenParts::Op::equal);
  EXPECT_EQ(parts.operand, "vars.a != b");
  EXPECT_EQ(parts.right_as_written, "\"c\"");
  EXPECT_EQ(parts.right, "c");
  EXPECT_EQ(split_when("vars.a").op, WhenParts::Op::truthy);
}

}  // namespace
}  // namespace vorla::policy
