/*
 * Tests check_planned_files, which checks a generation plan's output paths, template sources,
 * duplicate outputs, required files and licence variable against a policy and composed profile.
 * They also test resolve_spec, which runs the whole pipeline from a pack root to a checked file
 * list. The CheckPlannedFiles fixture holds a PackFixture with one template, ok.tpl, plus a Policy
 * and a ComposedProfile. Tests change the policy and profile between calls, so each check sees
 * whatever was set before it in the same test. The resolve_spec test builds a small pack, checks
 * the resolved chain, variables and outputs, then breaks one stage at a time and checks the error
 * kind that stage returns.
 */
#include "generate/resolve_spec.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pack_fixture.hpp"

namespace vorla::generate {
namespace {
using namespace std::string_literals;
namespace fs = std::filesystem;
using testing::Details;
using testing::expect_error;
using testing::PackFixture;

// Builds a plan entry whose label is the source text; the kind defaults to a template file.
PlannedFileInput input(std::string output, std::string source,
                       FileKind kind = FileKind::template_file) {
  PlannedFileInput i;
  i.kind = kind;
  i.output_path = std::move(output);
  i.source = std::move(source);
  i.label = i.source;
  return i;
}

class CheckPlannedFiles : public ::testing::Test {
 protected:
  // Every test starts with one real template, ok.tpl, used as the valid source beside the entry
  // under test.
  CheckPlannedFiles() { pack.file("ok.tpl", "x"); }
  // Passes the fixture's current policy and profile, so a setting changed in a test applies to
  // every later check in that test; vars default to none.
  Result<void> check(const std::vector<PlannedFileInput>& inputs,
                     const policy::ResolvedVars& vars = {}) {
    return check_planned_files(inputs, policy, profile, vars, pack.templates());
  }
  PackFixture pack;
  policy::Policy policy;
  policy::ComposedProfile profile;
};

TEST_F(CheckPlannedFiles, OutputPathRules) {
  const std::string escape_resolution =
      "output paths must not contain parent directory components that escape the repository "
      "root";
  struct Case {
    std::string path;
    ErrorKind kind;
    Details details;
  };
  // Whitespace-only text counts as empty, .git is refused as a path component in upper case too,
  // and control characters appear in the path detail as \x escapes.
  const std::vector<Case> cases = {
      {" \t",
       ErrorKind::output_path_invalid,
       {{"issue", "output path must not be empty"},
        {"resolution", "provide a non-empty relative path for the output"}}},
      {"/etc/passwd",
       ErrorKind::output_path_invalid,
       {{"path", "/etc/passwd"},
        {"issue", "absolute output path is not allowed"},
        {"resolution", "output paths must be relative to the repository root"}}},
      {"docs/../../x",
       ErrorKind::path_escape_detected,
       {{"path", "docs/../../x"},
        {"issue", "output path escapes repository root"},
        {"resolution", escape_resolution}}},
      {".git/hooks/pre-commit",
       ErrorKind::output_path_invalid,
       {{"path", ".git/hooks/pre-commit"},
        {"issue", "output path must not write into a .git directory"}}},
      {"sub/.GIT/config",
       ErrorKind::output_path_invalid,
       {{"path", "sub/.GIT/config"},
        {"issue", "output path must not write into a .git directory"}}},
      // The system would stop reading at the NUL: "../" and ".git" are what it would write.
      {"..\0x/y.txt"s,
       ErrorKind::output_path_invalid,
       {{"path", "..\\x00x/y.txt"}, {"issue", "output path contains a control character"}}},
      {".git\0x"s,
       ErrorKind::output_path_invalid,
       {{"path", ".git\\x00x"}, {"issue", "output path contains a control character"}}},
      {"title\x1b]0;pwned\x07.txt",
       ErrorKind::output_path_invalid,
       {{"path", "title\\x1b]0;pwned\\x07.txt"},
        {"issue", "output path contains a control character"}}},
  };
  for (const auto& c : cases) {
    // The path rules run over the whole list before any source is looked at.
    auto result = check({input("fine", "missing.tpl"), input(c.path, "ok.tpl")});
    ASSERT_FALSE(result) << c.path;
    expect_error(result.error(), c.kind, c.details);
  }
  // Only leaving the root is an escape: docs/../x stays inside, and .github or a.git are names
  // that merely contain git, not a .git component.
  EXPECT_TRUE(check(
      {input("docs/../x", "ok.tpl"), input(".github/ci.yml", "ok.tpl"), input("a.git", "ok.tpl")}));
}

TEST_F(CheckPlannedFiles, TemplateSourcesStayInsideTheTemplatesDirectory) {
  // A file under the fixture's scratch directory, outside the templates directory, that no
  // template source may reach.
  const fs::path outside = pack.scratch() / ("outside-" + pack.root().filename().string());
  test::write_file(outside / "secret", "s");
  // leak.tpl sits inside templates but points outside, while alias.tpl points back to ok.tpl; the
  // cases below show symlinks are judged by their target.
  fs::create_symlink(outside / "secret", pack.templates() / "leak.tpl");
  fs::create_symlink(pack.templates() / "ok.tpl", pack.templates() / "alias.tpl");
  // A FIFO is a directory entry but not a regular file, so it is expected to count as missing.
  ASSERT_EQ(::mkfifo((pack.templates() / "fifo.tpl").c_str(), 0644), 0);
  const std::string missing_resolution =
      "ensure that the template source path is correct and points to a file within the "
      "templates directory";
  const std::string escape_resolution =
      "template source paths must not contain parent directory components that escape";
  struct Case {
    std::string source;
    ErrorKind kind;
    Details details;
  };
  // Missing-source errors quote the full path under the templates directory, escape errors quote
  // the source as written; an absolute path outside counts as an escape, not as missing.
  const std::vector<Case> cases = {
      {"nope.tpl",
       ErrorKind::missing_template,
       {{"template", (pack.templates() / "nope.tpl").string()},
        {"issue", "template source does not exist or is not a file"},
        {"resolution", missing_resolution}}},
      {"fifo.tpl",
       ErrorKind::missing_template,
       {{"template", (pack.templates() / "fifo.tpl").string()},
        {"issue", "template source does not exist or is not a file"},
        {"resolution", missing_resolution}}},
      {"leak.tpl",
       ErrorKind::path_escape_detected,
       {{"template", "leak.tpl"},
        {"issue", "template source path escapes templates directory"},
        {"resolution", escape_resolution}}},
      {"../policy.toml",
       ErrorKind::path_escape_detected,
       {{"template", "../policy.toml"},
        {"issue", "template source path escapes templates directory"},
        {"resolution", escape_resolution}}},
      {(outside / "secret").string(),
       ErrorKind::path_escape_detected,
       {{"template", (outside / "secret").string()},
        {"issue", "template source path escapes templates directory"},
        {"resolution", escape_resolution}}},
      // Never cut short to the "ok.tpl" the system would read.
      {"ok.tpl\0/../../x"s,
       ErrorKind::missing_template,
       {{"template", (pack.templates() / "ok.tpl\0/../../x"s).string()},
        {"issue", "template source does not exist or is not a file"},
        {"resolution", missing_resolution}}},
  };
  for (const auto& c : cases) {
    // The case goes second, after a valid entry, so the check must get past a good source before
    // failing.
    auto result = check({input("a", "ok.tpl"), input("b", c.source)});
    ASSERT_FALSE(result) << c.source;
    expect_error(result.error(), c.kind, c.details);
  }
  // None of these sources exist as files: alias.tpl passes through its in-tree link, and sources
  // holding template syntax are accepted without a file check.
  EXPECT_TRUE(check({input("a", "alias.tpl"), input("b", "{{ vars.x }}.tpl"),
                     input("c", "{% if x %}"), input("d", "{# c #}")}));

  // warn and ignore let missing sources through; escapes stay refused.
  for (const auto mode : {policy::SeverityMode::warn, policy::SeverityMode::ignore}) {
    // The mode stays set after the loop, so it is still ignore for the checks that follow.
    policy.validation.missing_templates = mode;
    EXPECT_TRUE(check({input("a", "nope.tpl"), input("b", "fifo.tpl")}));
    auto leak = check({input("a", "leak.tpl")});
    ASSERT_FALSE(leak);
    EXPECT_EQ(leak.error().kind(), ErrorKind::path_escape_detected);
  }

  // Even under ignore, a missing templates directory fails, with the directory as the path detail
  // instead of a template.
  fs::remove_all(pack.templates());
  auto no_dir = check({input("a", "ok.tpl")});
  ASSERT_FALSE(no_dir);
  ASSERT_EQ(no_dir.error().details().size(), 3u);
  EXPECT_EQ(no_dir.error().kind(), ErrorKind::missing_template);
  EXPECT_EQ(no_dir.error().details()[0],
            (std::pair<std::string, std::string>{"path", pack.templates().string()}));
  EXPECT_EQ(no_dir.error().details()[1],
            (std::pair<std::string, std::string>{"issue", "failed to access templates directory"}));
  // The outside directory is not under the templates tree removed above, so it is removed on its
  // own.
  fs::remove_all(outside);
}

TEST_F(CheckPlannedFiles, DuplicatesAndRequiredFiles) {
  // a appears first and third; the reported path is the repeated one.
  auto dup = check({input("a", "ok.tpl"), input("b", "ok.tpl"), input("a", "ok.tpl")});
  ASSERT_FALSE(dup);
  expect_error(dup.error(), ErrorKind::duplicate_output_path,
               {{"path", "a"},
                {"issue", "multiple generated files resolve to the same output path"},
                {"resolution",
                 "ensure that all generated files have unique output paths after resolution"}});

  // Matching is by exact text: readme.md does not satisfy README.md.
  policy.spec.files.required = {"README.md"};
  auto missing = check({input("readme.md", "ok.tpl")});
  ASSERT_FALSE(missing);
  expect_error(
      missing.error(), ErrorKind::spec_schema_invalid,
      {{"file", "README.md"}, {"issue", "required output file missing from generation plan"}});
  // Cleared so the later checks fail only on the rule each one sets.
  policy.spec.files.required.clear();

  // Only the profile's project type picks a by_type rule: service needs Dockerfile and the cli
  // rule is ignored, and library, which has no rule, passes.
  policy.spec.by_type["service"].files = policy::RequiredList{{"Dockerfile"}};
  policy.spec.by_type["cli"].files = policy::RequiredList{{"main.rs"}};
  profile.spec.project_type = "service";
  auto by_type = check({input("main.rs", "ok.tpl")});
  ASSERT_FALSE(by_type);
  expect_error(by_type.error(), ErrorKind::spec_schema_invalid,
               {{"file", "Dockerfile"},
                {"project_type", "service"},
                {"issue", "required output file missing for spec type"}});
  profile.spec.project_type = "library";
  EXPECT_TRUE(check({input("main.rs", "ok.tpl")}));

  policy.capabilities["ci"].files.required = {".github/ci.yml"};
  // unlisted has no capability entry in the policy and adds no requirement; only ci asks for a
  // file.
  profile.spec.provides_capabilities = {"unlisted", "ci"};
  auto capability = check({input("main.rs", "ok.tpl")});
  ASSERT_FALSE(capability);
  expect_error(capability.error(), ErrorKind::spec_schema_invalid,
               {{"capability", "ci"},
                {"file", ".github/ci.yml"},
                {"issue", "required output file missing for provided capability"}});
  // Passes with the ci file alone, because the required list was cleared and library has no
  // by_type rule.
  EXPECT_TRUE(check({input(".github/ci.yml", "ok.tpl")}));
}

TEST_F(CheckPlannedFiles, LicenceRules) {
  struct Case {
    std::vector<std::string> allowed;
    bool required;
    std::optional<policy::TypeLicenseContract> type_rule;
    std::optional<doc::Value> license;
    Details details;  // empty: passes
  };
  using TLC = policy::TypeLicenseContract;
  // Integer 3 counts as no licence; MIT fails the global Apache-2.0 list even though the type rule
  // allows it; blank text fails a type rule's required flag; an empty global list allows any
  // licence, so BSD fails only on the type list.
  const std::vector<Case> cases = {
      {{}, false, std::nullopt, std::nullopt, {}},
      {{}, true, std::nullopt, std::nullopt, {{"issue", "license is required by policy"}}},
      {{}, true, std::nullopt, doc::Value(3), {{"issue", "license is required by policy"}}},
      {{"Apache-2.0"},
       false,
       TLC{false, {"MIT"}},
       doc::Value("MIT"),
       {{"license", "MIT"}, {"issue", "license is not allowed by policy"}}},
      {{"MIT"}, false, std::nullopt, doc::Value("MIT"), {}},
      {{},
       false,
       TLC{true, {}},
       doc::Value("  "),
       {{"project_type", "service"}, {"issue", "license is required for spec type"}}},
      {{},
       false,
       TLC{false, {"MIT"}},
       doc::Value("BSD"),
       {{"license", "BSD"},
        {"project_type", "service"},
        {"issue", "license is not allowed for spec type"}}},
      {{}, false, TLC{true, {"MIT"}}, doc::Value("MIT"), {}},
      {{}, false, TLC{false, {}}, doc::Value(""), {}},
  };
  profile.spec.project_type = "service";
  for (const auto& c : cases) {
    policy.license.allowed = c.allowed;
    policy.license.required = c.required;
    // Assigned on every pass, so a case without a type rule resets the previous one to nullopt.
    policy.spec.by_type["service"].license = c.type_rule;
    policy::ResolvedVars vars;
    // The license variable is left out entirely when the case gives none.
    if (c.license) vars["license"] = *c.license;
    auto result = check({input("a", "ok.tpl")}, vars);
    // Empty details mean the check must pass; every failing case is spec_schema_invalid.
    if (c.details.empty()) {
      EXPECT_TRUE(result) << errors::render(result.error());
    } else {
      ASSERT_FALSE(result);
      expect_error(result.error(), ErrorKind::spec_schema_invalid, c.details);
    }
  }
}

TEST(ResolveSpec, RunsThePipelineToACheckedFileList) {
  PackFixture pack;
  // The policy defaults license to MIT and plans README.md from readme.md.tpl.
  pack.policy(R"(version = 1
[policy]
name = "p"
[vars_schema.license]
type = "string"
default = "MIT"
[[defaults.files]]
path = "README.md"
template = "readme.md.tpl"
)");
  // The selector maps project_type service to the alias service, which names spec svc; licence MIT
  // maps to the licenses/MIT template.
  pack.index(R"(
[specs.svc]
ref = "svc"
aliases = ["service"]
[[selectors]]
when = { project_type = "service" }
use = "service"
[licenses.MIT]
template = "licenses/MIT"
)");
  // base copies its base/ tree to the output root; svc extends base.
  pack.spec("base",
            "[spec]\nname = \"base\"\n[[file_sets]]\nsource = \"base\"\ndestination = \"\"\n");
  pack.spec("svc", "[spec]\nname = \"svc\"\nextends = [\"base\"]\n");
  pack.file("readme.md.tpl", "# {{ project.name }}\n");
  pack.file("licenses/MIT", "MIT");
  pack.file("base/src/main.rs.tpl", "fn main() {}\n");

  // No spec is named, so the selector chooses one from the given vars.
  auto resolved = resolve_spec(pack.root(), std::nullopt, {{"project_type", "service"}});
  ASSERT_TRUE(resolved) << errors::render(resolved.error());
  EXPECT_EQ(resolved->profile_record.root_profile_ref, "svc");
  // Parents come before the spec that extends them.
  EXPECT_EQ(resolved->profile_record.applied_profiles, (std::vector<std::string>{"base", "svc"}));
  EXPECT_EQ(resolved->vars.at("license"), doc::Value("MIT"));
  EXPECT_EQ(resolved->layout.templates_dir, pack.root() / "templates");
  std::vector<std::string> outputs;
  for (const auto& f : resolved->planned_files) outputs.push_back(f.output_path);
  // LICENSE comes with the MIT licence, README.md from the policy defaults, and src/main.rs from
  // base's file set with .tpl dropped.
  EXPECT_EQ(outputs, (std::vector<std::string>{"LICENSE", "README.md", "src/main.rs"}));

  // Each stage's error comes back unchanged.
  auto unknown = resolve_spec(pack.root(), "nope", {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), ErrorKind::spec_unknown);

  // Each pack.policy call replaces the earlier policy, so only the rule under test is present.
  pack.policy("version = 1\n[policy]\nname = \"p\"\n[spec.fields]\nrequired = [\"lang\"]\n");
  auto contract = resolve_spec(pack.root(), "svc", {});
  ASSERT_FALSE(contract);
  expect_error(contract.error(), ErrorKind::spec_schema_invalid,
               {{"field", "lang"}, {"issue", "missing required field"}});

  // A default file aimed into .git is refused by the planned-file check, which is reached only
  // after the earlier stages pass.
  pack.policy(
      "version = 1\n[policy]\nname = \"p\"\n[[defaults.files]]\npath = \".git/config\"\n"
      "template = \"readme.md.tpl\"\n");
  auto git = resolve_spec(pack.root(), "svc", {});
  ASSERT_FALSE(git);
  EXPECT_EQ(*git.error().detail("issue"), "output path must not write into a .git directory");

  // Without templates the pipeline stops at the layout stage with policy_pack_missing_templates,
  // not check_planned_files' missing_template.
  fs::remove_all(pack.templates());
  auto layout = resolve_spec(pack.root(), "svc", {});
  ASSERT_FALSE(layout);
  EXPECT_EQ(layout.error().kind(), ErrorKind::policy_pack_missing_templates);
}

}  // namespace
}  // namespace vorla::generate
