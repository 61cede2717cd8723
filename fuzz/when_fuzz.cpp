// `when` conditions over project inputs and variables of every value type: evaluation never
// fails, ignores white space around the condition, and "==" and "!=" are exact opposites; the
// pack author's check of how a condition reads never fails either and finds nothing in a
// condition the run refuses on its own.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "doc/value.hpp"
#include "fuzz_support.hpp"
#include "policy/validate.hpp"
#include "policy/when_check.hpp"

namespace {
using namespace vorla;

const policy::ProjectInputs& project_inputs() {
  static const policy::ProjectInputs inputs{
      {"name", "demo"},   {"lang", "go"},   {"empty", ""},        {"count", "7"},
      {"text", "a == b"}, {"", "nameless"}, {"spaced name", "x"}, {"accent", "\xC3\xA9t\xC3\xA9"}};
  return inputs;
}

const policy::ResolvedVars& resolved_vars() {
  static const policy::ResolvedVars vars = [] {
    policy::ResolvedVars out{
        {"ci", true},
        {"off", false},
        {"count", 7},
        {"negative", -7},
        {"zero", 0},
        {"big", INT64_MAX},
        {"ratio", 0.5},
        {"nan", std::nan("")},
        {"mode", "a"},
        {"blank", ""},
        {"quoted", "\"x\""},
        {"space", " padded "},
        {"list", doc::Value::Array{1, "two"}},
        {"table", doc::Value::Table{{"k", "v"}}},
        {"empty_list", doc::Value::Array{}},
    };
    doc::DateTime when;
    when.date = doc::DateTime::Date{2024, 2, 29};
    out.emplace("date", when);
    return out;
  }();
  return vars;
}

policy::WhenResult evaluate(std::string condition) {
  return policy::evaluate_when(std::optional<std::string>(std::move(condition)), project_inputs(),
                               resolved_vars());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string condition(fuzz::as_text(data, size));
  const auto result = evaluate(condition);

  fuzz::check(evaluate(" \t" + condition + "\n ") == result,
              "white space around a condition changes nothing", condition);

  // With one "==" and no "!=", the same condition with "!=" must give the opposite answer.
  const auto equal = condition.find("==");
  if (equal != std::string::npos && condition.find("==", equal + 1) == std::string::npos &&
      condition.find("!=") == std::string::npos && result != policy::WhenResult::unsupported) {
    std::string negated = condition;
    negated[equal] = '!';
    const auto opposite = evaluate(negated);
    const auto expected = result == policy::WhenResult::is_true ? policy::WhenResult::is_false
                                                                : policy::WhenResult::is_true;
    fuzz::check(opposite == expected, "\"!=\" is the opposite of \"==\"", condition);
  }

  const std::set<std::string, std::less<>> var_names{"ci", "mode", ""};
  constexpr std::string_view project_names[] = {"name", "lang"};
  const auto findings = policy::when_misreadings(condition, var_names, project_names);
  fuzz::check(result != policy::WhenResult::unsupported || findings.empty(),
              "an unsupported condition has no misreadings", condition);
  return 0;
}
