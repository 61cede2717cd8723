#include "generate/planned_files.hpp"

#include <algorithm>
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

policy::FileEntry file_entry(std::string path, std::string tpl) {
  policy::FileEntry e;
  e.path = std::move(path);
  e.template_path = std::move(tpl);
  return e;
}

policy::FileSetEntry file_set(std::string source, std::string destination) {
  policy::FileSetEntry s;
  s.source = std::move(source);
  s.destination = std::move(destination);
  return s;
}

struct Row {
  std::string output, source, label;
  FileOrigin origin;
  FileKind kind;
  bool operator==(const Row&) const = default;
};

std::vector<Row> rows(const std::vector<PlannedFileInput>& inputs) {
  std::vector<Row> out;
  for (const auto& i : inputs) out.push_back({i.output_path, i.source, i.label, i.origin, i.kind});
  return out;
}

std::vector<std::string> sorted_outputs(const std::vector<PlannedFileInput>& inputs) {
  std::vector<std::string> out;
  for (const auto& i : inputs) out.push_back(i.output_path);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ExpandFileSet, FiltersByPatternsAndStripsTpl) {
  PackFixture pack;
  pack.file("base/docs/a.md", "");
  pack.file("base/README.MD", "");
  pack.file("base/config/settings.yaml.tpl", "");
  pack.file("base/logo.png", "");
  pack.file("base/x.TPL", "");
  pack.file("base/.tpl", "");
  pack.file("base/skip.md", "");

  auto set = file_set("base", "out");
  set.include = {"*.md"};
  set.exclude = {"skip*"};
  auto only_md = expand_file_set(set, pack.templates(), {}, {});
  ASSERT_TRUE(only_md) << errors::render(only_md.error());
  ASSERT_EQ(only_md->size(), 1u);
  EXPECT_EQ((*only_md)[0].output_path, "out/docs/a.md");
  EXPECT_EQ((*only_md)[0].source, "base/docs/a.md");

  auto all = expand_file_set(file_set("base", "out"), pack.templates(), {}, {});
  ASSERT_TRUE(all);
  std::vector<Row> got = rows(*all);
  std::sort(got.begin(), got.end(), [](const Row& a, const Row& b) { return a.output < b.output; });
  const auto copy = FileKind::copy;
  const auto tpl = FileKind::template_file;
  const auto origin = FileOrigin::profile_file;  // set by plan_file_inputs, default here
  EXPECT_EQ(got, (std::vector<Row>{
                     {"out/.tpl", "base/.tpl", "", origin, copy},
                     {"out/README.MD", "base/README.MD", "", origin, copy},
                     {"out/config/settings.yaml", "base/config/settings.yaml.tpl", "", origin, tpl},
                     {"out/docs/a.md", "base/docs/a.md", "", origin, copy},
                     {"out/logo.png", "base/logo.png", "", origin, copy},
                     {"out/skip.md", "base/skip.md", "", origin, copy},
                     {"out/x.TPL", "base/x.TPL", "", origin, copy}}));
  for (const auto& entry : *all) EXPECT_EQ(entry.action, policy::FileAction::create_or_replace);
}

TEST(ExpandFileSet, EmptyDestinationAndConditions) {
  PackFixture pack;
  pack.file("s/a.txt", "");
  auto set = file_set("s", "");
  auto plain = expand_file_set(set, pack.templates(), {}, {});
  ASSERT_TRUE(plain);
  EXPECT_EQ(sorted_outputs(*plain), std::vector<std::string>{"a.txt"});

  set.when = "project.lang == rust";
  auto skipped = expand_file_set(set, pack.templates(), {{"lang", "go"}}, {});
  ASSERT_TRUE(skipped);
  EXPECT_TRUE(skipped->empty());
  auto taken = expand_file_set(set, pack.templates(), {{"lang", "rust"}}, {});
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->size(), 1u);

  set.when = "  env.HOME  ";
  auto bad = expand_file_set(set, pack.templates(), {}, {});
  ASSERT_FALSE(bad);
  expect_error(bad.error(), ErrorKind::file_set_invalid,
               {{"issue", "unsupported file_set.when expression"}, {"when", "env.HOME"}});
}

TEST(ExpandFileSet, SourcesMustExistInsideTheTemplatesDirectory) {
  PackFixture pack;
  const fs::path outside = pack.scratch() / ("outside-" + pack.root().filename().string());
  test::write_file(outside / "id_rsa", "secret");
  test::write_file(pack.root() / "policy-side/file", "x");
  fs::create_directory_symlink(outside, pack.templates() / "linked");
  pack.file("inner/real.txt", "r");
  fs::create_directory_symlink(pack.templates() / "inner", pack.templates() / "alias");

  // A NUL would cut "inner\0/../.." short to the existing "inner": it names no folder.
  for (const std::string& source : {"nope"s, "inner\0/../.."s}) {
    auto missing = expand_file_set(file_set(source, "x"), pack.templates(), {}, {});
    ASSERT_FALSE(missing);
    expect_error(missing.error(), ErrorKind::file_set_invalid,
                 {{"operation", "canonicalize source_root"},
                  {"path", (pack.templates() / source).string()},
                  {"reason", "file set source does not exist"}});
  }

  for (const std::string& source : std::vector<std::string>{
           "..", "../policy-side", "linked", outside.string(), "inner/../../policy-side"}) {
    auto escaped = expand_file_set(file_set(source, "x"), pack.templates(), {}, {});
    ASSERT_FALSE(escaped) << source;
    expect_error(escaped.error(), ErrorKind::file_set_invalid,
                 {{"reason", "file set source escapes templates directory"}, {"source", source}});
  }

  // A link that stays inside the templates directory is a fine source, and the whole
  // templates directory is too.
  auto alias = expand_file_set(file_set("alias", "x"), pack.templates(), {}, {});
  ASSERT_TRUE(alias);
  EXPECT_EQ(sorted_outputs(*alias), std::vector<std::string>{"x/real.txt"});
  auto whole = expand_file_set(file_set(".", "x"), pack.templates(), {}, {});
  ASSERT_TRUE(whole);
  // Links inside the walked tree (linked, alias) are skipped.
  EXPECT_EQ(sorted_outputs(*whole), std::vector<std::string>{"x/inner/real.txt"});

  auto no_templates = expand_file_set(file_set("s", "x"), pack.root() / "missing", {}, {});
  ASSERT_FALSE(no_templates);
  EXPECT_EQ(*no_templates.error().detail("operation"), "canonicalize templates_root");
  fs::remove_all(outside);
}

class PlanFileInputs : public ::testing::Test {
 protected:
  Result<std::vector<PlannedFileInput>> plan(const policy::ResolvedVars& vars = {},
                                             const ProjectInputs& inputs = {}) {
    return plan_file_inputs(policy::pack_layout(pack.root()), policy, index, profile, inputs, vars);
  }
  PackFixture pack;
  policy::Policy policy;
  policy::SpecsIndex index;
  policy::ComposedProfile profile;
};

TEST_F(PlanFileInputs, HigherRanksWinAndTheListIsInOutputPathOrder) {
  pack.file("pset/a.txt", "");
  pack.file("pset/b.txt", "");
  pack.file("sset/c.txt.tpl", "");
  pack.file("sset/a.txt", "");
  auto pset = file_set("pset", "");
  pset.name = "  defaults  ";
  policy.defaults.file_sets = {pset};
  policy.defaults.files = {file_entry("b.txt", "policy/b.tpl"), file_entry("z.txt", "z")};
  profile.file_sets = {file_set("sset", "")};
  profile.files = {file_entry("c.txt", "spec\\c.tpl")};
  // A policy file does not override the spec's file set.
  policy.defaults.files.push_back(file_entry("a.txt", "policy/a"));

  auto planned = plan();
  ASSERT_TRUE(planned) << errors::render(planned.error());
  const auto copy = FileKind::copy;
  const auto tpl = FileKind::template_file;
  EXPECT_EQ(
      rows(*planned),
      (std::vector<Row>{{"a.txt", "sset/a.txt", "file_set:sset -> sset/a.txt",
                         FileOrigin::profile_file_set, copy},
                        {"b.txt", "policy/b.tpl", "policy/b.tpl", FileOrigin::policy_file, tpl},
                        {"c.txt", "spec/c.tpl", "spec/c.tpl", FileOrigin::profile_file, tpl},
                        {"z.txt", "z", "z", FileOrigin::policy_file, copy}}));

  // With the spec's set gone, the named policy set's label shows.
  profile.file_sets.clear();
  policy.defaults.files.pop_back();
  auto again = plan();
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)[0].label, "file_set:defaults -> pset/a.txt");
}

TEST_F(PlanFileInputs, DotSegmentsOfADestinationDoNotMakeASecondSpelling) {
  pack.file("root/README.md", "");
  pack.file("root/docs/a.md", "");
  auto set = file_set("root", ".");
  profile.file_sets = {set};
  // A policy file for the same output: the spec's file set outranks it, so one entry remains.
  policy.defaults.files = {file_entry("README.md", "policy/readme.tpl")};
  auto planned = plan();
  ASSERT_TRUE(planned) << errors::render(planned.error());
  std::vector<std::string> outputs;
  for (const auto& entry : *planned) outputs.push_back(entry.output_path);
  EXPECT_EQ(outputs, (std::vector<std::string>{"README.md", "docs/a.md"}));

  for (const auto& [destination, expected] :
       std::vector<std::pair<std::string, std::string>>{{"./", "README.md"},
                                                        {"./out/.", "out/README.md"},
                                                        {"out/./x/", "out/x/README.md"},
                                                        {".\\out", "out/README.md"}}) {
    set.destination = destination;
    set.include = {"README.md"};
    auto one = expand_file_set(set, pack.templates(), {}, {});
    ASSERT_TRUE(one) << destination;
    EXPECT_EQ(sorted_outputs(*one), std::vector<std::string>{expected}) << destination;
  }
}

TEST_F(PlanFileInputs, LaterFileSetsOfOneRankReplaceEarlierOnes) {
  pack.file("one/x", "");
  pack.file("two/x", "");
  profile.file_sets = {file_set("one", "d"), file_set("two", "d")};
  auto planned = plan();
  ASSERT_TRUE(planned);
  ASSERT_EQ(planned->size(), 1u);
  EXPECT_EQ((*planned)[0].source, "two/x");
}

TEST_F(PlanFileInputs, ExplicitFilesOfOneSideMustNotCollide) {
  policy.defaults.files = {file_entry("a", "one"), file_entry("a", "two")};
  auto policy_dup = plan();
  ASSERT_FALSE(policy_dup);
  expect_error(policy_dup.error(), ErrorKind::duplicate_output_path,
               {{"issue", "multiple explicit file entries resolve to the same output path"},
                {"output_path", "a"},
                {"existing_origin", "policy.file"},
                {"existing_source", "one"},
                {"duplicate_origin", "policy.file"},
                {"duplicate_source", "two"}});

  policy.defaults.files.clear();
  // Backslash and slash spellings meet after the replacement.
  profile.files = {file_entry("d/x", "one"), file_entry("d\\x", "two")};
  auto spec_dup = plan();
  ASSERT_FALSE(spec_dup);
  EXPECT_EQ(*spec_dup.error().detail("output_path"), "d/x");
  EXPECT_EQ(*spec_dup.error().detail("existing_origin"), "profile.file");

  profile.files = {file_entry("LICENSE", "custom")};
  index.licenses["MIT"].template_path = "licenses/MIT.tpl";
  auto license_dup = plan({{"license", doc::Value("MIT")}});
  ASSERT_FALSE(license_dup);
  expect_error(license_dup.error(), ErrorKind::duplicate_output_path,
               {{"issue", "multiple explicit file entries resolve to the same output path"},
                {"output_path", "LICENSE"},
                {"existing_origin", "profile.file"},
                {"existing_source", "custom"},
                {"duplicate_origin", "profile.file"},
                {"duplicate_source", "license:MIT"}});
}

TEST_F(PlanFileInputs, AddsTheLicenceFileOnlyForAnIndexedTextId) {
  index.licenses["MIT"].template_path = "licenses/MIT.tpl";
  index.licenses["Apache-2.0"].template_path = "licenses/apache.txt";
  struct Case {
    policy::ResolvedVars vars;
    std::vector<Row> expected;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{{"license", doc::Value("GPL")}}, {}},
      {{{"license", doc::Value(1)}}, {}},
      {{{"license", doc::Value("mit")}}, {}},
      {{{"license", doc::Value("MIT")}},
       {{"LICENSE", "licenses/MIT.tpl", "license:MIT", FileOrigin::license,
         FileKind::template_file}}},
      {{{"license", doc::Value("Apache-2.0")}},
       {{"LICENSE", "licenses/apache.txt", "license:Apache-2.0", FileOrigin::license,
         FileKind::copy}}},
  };
  for (const auto& c : cases) {
    auto planned = plan(c.vars);
    ASSERT_TRUE(planned);
    EXPECT_EQ(rows(*planned), c.expected);
  }
}

TEST_F(PlanFileInputs, FileEntryRules) {
  struct Case {
    policy::FileEntry entry;
    ErrorKind kind;
    Details details;
  };
  auto with_when = [](std::string when) {
    auto e = file_entry("p", "t");
    e.when = std::move(when);
    return e;
  };
  auto with_mode = file_entry("run.sh", "run.sh");
  with_mode.mode = "0755";
  const std::vector<Case> cases = {
      {with_when(" env.HOME "),
       ErrorKind::spec_schema_invalid,
       {{"issue", "unsupported file.when expression"}, {"when", "env.HOME"}}},
      {file_entry(" \t", "t"),
       ErrorKind::output_path_invalid,
       {{"issue", "file entry path must not be empty"}}},
      {file_entry("p", " "),
       ErrorKind::missing_template,
       {{"path", "p"}, {"issue", "file has an empty template path"}}},
      {with_mode,
       ErrorKind::spec_schema_invalid,
       {{"path", "run.sh"}, {"issue", "file mode planning is not implemented yet"}}},
  };
  for (const auto& c : cases) {
    profile.files = {c.entry};
    auto planned = plan();
    ASSERT_FALSE(planned);
    expect_error(planned.error(), c.kind, c.details);
  }

  auto skipped = with_when("vars.ci");
  auto kept = with_when("vars.ci != true");
  kept.path = "kept";
  kept.action = policy::FileAction::skip;
  profile.files = {skipped, kept};
  auto planned = plan({{"ci", doc::Value(false)}});
  ASSERT_TRUE(planned);
  ASSERT_EQ(planned->size(), 1u);
  EXPECT_EQ((*planned)[0].output_path, "kept");
  EXPECT_EQ((*planned)[0].action, policy::FileAction::skip);
}

}  // namespace
}  // namespace vorla::generate
