#include "policy/compose.hpp"

#include <filesystem>
#include <functional>
#include <iostream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "doc/decode.hpp"
#include "policy/choose.hpp"
#include "support/git_fixture.hpp"
#include "support/pack_builder.hpp"
#include "support/pty.hpp"

namespace vorla::policy {
namespace {
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// A composed document written as a spec document (its `extends`, if any, dropped).
ComposedProfile composed(std::string_view toml) {
  auto profile = doc::decode<Profile>(toml);
  EXPECT_TRUE(profile) << profile.error().message;
  return without_extends(profile ? std::move(*profile) : Profile{});
}

Policy policy_with_rules(std::map<std::string, MergeRule> rules) {
  Policy policy;
  policy.merge.rules = std::move(rules);
  return policy;
}

class ComposeTest : public ::testing::Test {
 protected:
  // Composes `ref` under a policy whose `composition` table is `composition`.
  Result<ProfileRecord> compose(std::string_view ref, std::string_view composition = "") {
    m_pack.policy(fmt::format("{}\n[composition]\n{}\n", test::k_minimal_policy, composition));
    auto policy = load_policy(m_layout);
    EXPECT_TRUE(policy) << errors::render(policy.error());
    return compose_profile(m_layout, *policy, ref);
  }

  test::ScratchDir m_dir;
  test::PackBuilder m_pack{m_dir / "pack"};
  PackLayout m_layout = pack_layout(m_pack.root());
};

TEST_F(ComposeTest, ParentsComposeBeforeTheDocumentsThatExtendThem) {
  m_pack.spec("a", "tags = ['a']\nspec.extends = ['b', 'c']\nspec.name = 'A'\n")
      .spec("b", "tags = ['b']\nspec.extends = ['d']\nspec.lang = 'go'\n")
      .spec("c", "tags = ['c']\nspec.extends = ['shared/d']\n")
      .spec("shared/d", "tags = ['d']\nspec.name = 'D'\nspec.description = 'from d'\nversion = 3\n")
      .spec("d", "tags = ['d']\nspec.extends = ['shared/d']\n");
  const auto got = compose("a");
  ASSERT_TRUE(got) << errors::render(got.error());
  EXPECT_EQ(got->root_profile_ref, "a");
  // shared/d is reached through b (via d) and through c, and composed once.
  EXPECT_EQ(got->applied_profiles, (Strings{"shared/d", "d", "b", "c", "a"}));
  EXPECT_EQ(got->profile.tags, (Strings{"d", "b", "c", "a"}));
  EXPECT_EQ(got->profile.spec.name, "A");
  EXPECT_EQ(got->profile.spec.description, "from d");
  EXPECT_EQ(got->profile.spec.lang, "go");
  EXPECT_EQ(got->profile.version, 3u);
}

TEST_F(ComposeTest, ChainOfThreeAppliesTheRootLast) {
  m_pack.spec("a", "spec.extends = ['b']\n").spec("b", "spec.extends = ['c']\n").spec("c", "");
  const auto got = compose("a");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->applied_profiles, (Strings{"c", "b", "a"}));
}

TEST_F(ComposeTest, CompositionFailuresFollowThePolicy) {
  struct Row {
    const char* name;
    const char* composition;
    std::vector<std::pair<const char*, const char*>> specs;
    std::optional<AppError> error;  // nothing: composes
    Strings applied;
    Strings tags;
  };
  const fs::path specs = m_layout.specs_dir;
  const Row rows[] = {
      {"self cycle",
       "",
       {{"a", "spec.extends = ['a']"}},
       AppError(ErrorKind::spec_cycle_detected)
           .with_detail("spec_ref", "a")
           .with_detail("issue", "spec cycle detected while resolving"),
       {},
       {}},
      {"self cycle ignored keeps the document's own content",
       "cycle_detection = 'ignore'",
       {{"a", "spec.extends = ['a']\ntags = ['x']"}},
       std::nullopt,
       {"a"},
       {"x"}},
      {"indirect cycle",
       "cycle_detection = 'warn'",
       {{"a", "spec.extends = ['b']"}, {"b", "spec.extends = ['a']"}},
       AppError(ErrorKind::spec_cycle_detected)
           .with_detail("spec_ref", "a")
           .with_detail("issue", "spec cycle detected while resolving"),
       {},
       {}},
      {"max depth 0 with a parent",
       "max_depth = 0",
       {{"a", "spec.extends = ['b']"}, {"b", ""}},
       AppError(ErrorKind::spec_max_depth_exceeded)
           .with_detail("spec_ref", "b")
           .with_detail("issue",
                        "spec composition exceeded max depth 0; possible cycle or excessively "
                        "deep inheritance"),
       {},
       {}},
      {"max depth 0 ignored drops the parent",
       "max_depth = 0\ncycle_detection = 'ignore'",
       {{"a", "spec.extends = ['b']\ntags = ['a']"}, {"b", "tags = ['b']"}},
       std::nullopt,
       {"a"},
       {"a"}},
      {"missing parent ignored",
       "missing_profile = 'ignore'",
       {{"a", "spec.extends = ['gone', 'b']\ntags = ['a']"}, {"b", "tags = ['b']"}},
       std::nullopt,
       {"b", "a"},
       {"b", "a"}},
      {"missing parent with warn fails",
       "missing_profile = 'warn'",
       {{"a", "spec.extends = ['gone']"}},
       AppError(ErrorKind::spec_missing).with_detail("path", specs / "gone.toml"),
       {},
       {}},
      {"invalid parent fails even when missing ones are ignored",
       "missing_profile = 'ignore'",
       {{"a", "spec.extends = ['bad']"}, {"bad", "tags = 1"}},
       AppError(ErrorKind::spec_invalid)
           .with_detail("path", specs / "bad.toml")
           .with_detail("error",
                        "TOML parse error at line 1, column 8\n  |\n1 | tags = 1\n  |        ^\n"
                        "invalid type: integer `1`, expected a sequence"),
       {},
       {}},
      {"parent outside the pack fails even when missing ones are ignored",
       "missing_profile = 'ignore'",
       {{"a", "spec.extends = ['../../outside']"}},
       AppError(ErrorKind::spec_invalid)
           .with_detail("path", specs / "../../outside.toml")
           .with_detail("reason", "spec ref resolves outside the policy pack"),
       {},
       {}},
      {"disabled composition keeps duplicates and ignores extends",
       "enabled = false",
       {{"a", "spec.extends = ['gone']\ntags = ['x', 'x']"}},
       std::nullopt,
       {"a"},
       {"x", "x"}},
      {"enabled composition merges a lone document onto nothing",
       "",
       {{"a", "tags = ['x', 'y', 'x']"}},
       std::nullopt,
       {"a"},
       {"x", "y"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(m_layout.specs_dir);
    for (const auto& [ref, text] : row.specs) m_pack.spec(ref, text);
    const auto got = compose("a", row.composition);
    if (row.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), *row.error) << errors::render(got.error());
      continue;
    }
    ASSERT_TRUE(got) << errors::render(got.error());
    EXPECT_EQ(got->applied_profiles, row.applied);
    EXPECT_EQ(got->profile.tags, row.tags);
  }
}

TEST_F(ComposeTest, DefaultDepthAllowsNineDocumentsInAChainAndNotTen) {
  for (int i = 0; i < 9; ++i) {
    m_pack.spec(fmt::format("s{}", i), fmt::format("spec.extends = ['s{}']\n", i + 1));
  }
  m_pack.spec("s9", "");
  // s1 to s9 are nine documents at depths 0 to 8.
  EXPECT_TRUE(compose("s1"));
  const auto got = compose("s0");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), ErrorKind::spec_max_depth_exceeded);
  EXPECT_EQ(*got.error().detail("spec_ref"), "s9");
}

TEST_F(ComposeTest, HugeMaxDepthIsCappedSoLongChainsCannotExhaustTheStack) {
  constexpr int k_chain = 600;
  for (int i = 0; i < k_chain; ++i) {
    m_pack.spec(fmt::format("s{}", i), fmt::format("spec.extends = ['s{}']\n", i + 1));
  }
  m_pack.spec(fmt::format("s{}", k_chain), "");
  const auto got = compose("s0", "max_depth = 4294967295");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            AppError(ErrorKind::spec_max_depth_exceeded)
                .with_detail("spec_ref", "s513")
                .with_detail("issue",
                             "spec composition exceeded max depth 512; possible cycle or "
                             "excessively deep inheritance"));
}

TEST(MergeProfiles, ScalarsTakeTheLaterValueWhenItIsSet) {
  const auto parent = composed(
      "version = 2\nspec = { name = 'base', description = 'd', project_type = 't', lang = 'go' }");
  const auto child = composed("spec = { name = '', description = ' ' }");
  const auto got = merge_profiles(parent, child, Policy{});
  EXPECT_EQ(got.version, 2u);
  EXPECT_EQ(got.spec.name, "base");
  EXPECT_EQ(got.spec.description, " ");  // not trimmed: a blank text is still set
  EXPECT_EQ(got.spec.project_type, "t");
  EXPECT_EQ(got.spec.lang, "go");
  const auto over = merge_profiles(parent, composed("version = 5\nspec.lang = 'rust'"), Policy{});
  EXPECT_EQ(over.version, 5u);
  EXPECT_EQ(over.spec.lang, "rust");
}

TEST(MergeProfiles, ListsFollowTheirRules) {
  struct Row {
    std::map<std::string, MergeRule> rules;
    Strings tags;
    Strings capabilities;
    Strings fragments;
  };
  const auto parent =
      composed("tags = ['x', 'y']\nspec.provides_capabilities = ['a']\nruntime.fragments = ['f']");
  const auto child = composed(
      "tags = ['y', 'z']\nspec.provides_capabilities = ['a', 'b']\nruntime.fragments = ['f', 'g']");
  const Row rows[] = {
      {{}, {"x", "y", "z"}, {"a", "b"}, {"f", "g"}},
      {{{"tags", MergeRule::append}, {"capabilities", MergeRule::deep}},
       {"x", "y", "y", "z"},
       {"a", "a", "b"},
       {"f", "g"}},
      {{{"tags", MergeRule::append_unique}, {"runtime", MergeRule::append}},
       {"x", "y", "z"},
       {"a", "b"},
       {"f", "g"}},
  };
  for (const auto& row : rows) {
    const auto got = merge_profiles(parent, child, policy_with_rules(row.rules));
    EXPECT_EQ(got.tags, row.tags);
    EXPECT_EQ(got.spec.provides_capabilities, row.capabilities);
    EXPECT_EQ(got.runtime.fragments, row.fragments);
  }
}

TEST(MergeProfiles, FilesAreKeyedByPathUnlessAppended) {
  const auto parent = composed(
      "files = [{ path = 'b.txt', template = 'pb' }, { path = 'a.txt', template = 'pa' }]");
  const auto child = composed("files = [{ path = 'a.txt', template = 'ca' }]");
  auto got = merge_profiles(parent, child, Policy{});
  ASSERT_EQ(got.files.size(), 2u);
  EXPECT_EQ(got.files[0], (FileEntry{"a.txt", "ca", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(got.files[1], (FileEntry{"b.txt", "pb", std::nullopt, std::nullopt, std::nullopt}));
  for (const auto rule : {MergeRule::append, MergeRule::append_unique}) {
    got = merge_profiles(parent, child, policy_with_rules({{"files", rule}}));
    ASSERT_EQ(got.files.size(), 3u);
    EXPECT_EQ(got.files[2], (FileEntry{"a.txt", "ca", std::nullopt, std::nullopt, std::nullopt}));
  }
}

TEST(MergeProfiles, FileSetsFollowTheirRules) {
  const auto parent = composed(R"(
[[file_sets]]
name = " ci "
source = "ci"
destination = ".ci"
[[file_sets]]
source = "docs"
destination = "docs"
)");
  const auto child = composed(R"(
[[file_sets]]
name = "ci"
source = "ci2"
destination = ".ci"
[[file_sets]]
source = "docs"
destination = "docs"
[[file_sets]]
name = "  "
source = "a"
destination = "docs"
)");
  const auto sources = [](const ComposedProfile& p) {
    Strings out;
    for (const auto& set : p.file_sets) out.push_back(set.source);
    return out;
  };
  struct Row {
    std::optional<MergeRule> rule;
    Strings sources;
  };
  const Row rows[] = {
      // Keys "name:ci", "source:a->dest:docs", "source:docs->dest:docs", in key order.
      {std::nullopt, {"ci2", "a", "docs"}},
      {MergeRule::merge_by_name, {"ci2", "a", "docs"}},
      {MergeRule::append, {"ci", "docs", "ci2", "docs", "a"}},
      {MergeRule::append_unique, {"ci", "docs", "ci2", "a"}},
      // Keyed by destination: ".ci" then "docs" (the last one written wins).
      {MergeRule::merge_by_path, {"ci2", "a"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.rule ? std::string(doc::word_of(*row.rule)) : "no rule");
    auto rules = row.rule ? std::map<std::string, MergeRule>{{"file_sets", *row.rule}}
                          : std::map<std::string, MergeRule>{};
    EXPECT_EQ(sources(merge_profiles(parent, child, policy_with_rules(rules))), row.sources);
  }
}

TEST(MergeProfiles, VarsMergeDeeplyUnlessAReplacingRuleIsSet) {
  const auto parent = composed("vars.ci = { a = 1, b = 2, list = [1, 2] }\nvars.keep = true");
  const auto child = composed("vars.ci = { b = 3, c = 4, list = [3] }\nvars.new = 'n'");
  const doc::Value deep(
      doc::Value::Table{{"a", 1}, {"b", 3}, {"c", 4}, {"list", doc::Value::Array{3}}});
  const doc::Value replaced(doc::Value::Table{{"b", 3}, {"c", 4}, {"list", doc::Value::Array{3}}});
  struct Row {
    std::optional<MergeRule> rule;
    const doc::Value& ci;
  };
  const Row rows[] = {{std::nullopt, deep},
                      {MergeRule::merge, deep},
                      {MergeRule::deep, deep},
                      {MergeRule::merge_by_name, replaced},
                      {MergeRule::merge_by_path, replaced},
                      {MergeRule::append, replaced},
                      {MergeRule::append_unique, replaced}};
  for (const auto& row : rows) {
    auto rules = row.rule ? std::map<std::string, MergeRule>{{"vars", *row.rule}}
                          : std::map<std::string, MergeRule>{};
    const auto got = merge_profiles(parent, child, policy_with_rules(rules));
    EXPECT_EQ(got.vars.at("ci"), row.ci);
    EXPECT_EQ(got.vars.at("keep"), doc::Value(true));
    EXPECT_EQ(got.vars.at("new"), doc::Value("n"));
  }
}

TEST(MergeProfiles, ToolsAndCommandsAreReplacedWhole) {
  const auto parent = composed(
      "tools = { node = '18', go = '1.22' }\n"
      "commands.build = { kind = 'exec', run = 'make' }\n"
      "commands.test = { kind = 'exec', run = 'make test' }");
  const auto child =
      composed("tools.node = '20'\ncommands.build = { kind = 'composite', steps = ['test'] }");
  const auto got = merge_profiles(parent, child, Policy{});
  EXPECT_EQ(got.tools, (std::map<std::string, std::string>{{"go", "1.22"}, {"node", "20"}}));
  EXPECT_EQ(got.commands.at("build"), CommandSpec{CompositeCommand{{"test"}}});
  EXPECT_EQ(got.commands.at("test"), CommandSpec{ExecCommand{"make test"}});
}

TEST(DeepMerge, MergesTablesAndReplacesEverythingElse) {
  using T = doc::Value::Table;
  using A = doc::Value::Array;
  EXPECT_EQ(deep_merge(doc::Value(T{{"a", T{{"x", 1}}}}), doc::Value(T{{"a", T{{"y", 2}}}})),
            doc::Value(T{{"a", T{{"x", 1}, {"y", 2}}}}));
  EXPECT_EQ(deep_merge(doc::Value(A{1, 2}), doc::Value(A{3})), doc::Value(A{3}));
  EXPECT_EQ(deep_merge(doc::Value(T{{"x", 1}}), doc::Value("flat")), doc::Value("flat"));
  EXPECT_EQ(deep_merge(doc::Value(1), doc::Value(T{{"x", 1}})), doc::Value(T{{"x", 1}}));
}

// ---- choosing the spec ----

SpecsIndex index_from(std::string_view toml) {
  auto index = doc::decode<SpecsIndex>(toml);
  EXPECT_TRUE(index) << index.error().message;
  return index ? std::move(*index) : SpecsIndex{};
}

ui::Ui non_interactive() {
  ui::Ui ui;
  ui.interactive = false;
  return ui;
}

constexpr std::string_view k_two_specs = R"(
specs.api = { ref = "api", aliases = ["svc"] }
specs.web = { ref = "web" }
)";

TEST(ChooseSpec, NamedOnlyOrSelectorDecided) {
  struct Row {
    const char* name;
    std::string index;
    std::optional<std::string> spec;
    ProjectInputs inputs;
    Result<std::optional<std::string>> expected;
  };
  const Row rows[] = {
      {"a given name is used unchanged",
       std::string(k_two_specs),
       "nope",
       {},
       std::optional<std::string>("nope")},
      {"no specs",
       "",
       std::nullopt,
       {},
       fail(AppError(ErrorKind::spec_unknown)
                .with_detail("reason", "pack contains no selectable specs"))},
      {"one spec needs no prompt",
       "specs.only = { ref = 'o' }",
       std::nullopt,
       {},
       std::optional<std::string>("only")},
      {"several specs and no selectors",
       std::string(k_two_specs),
       std::nullopt,
       {},
       fail(AppError(ErrorKind::interactive_input_required)
                .with_detail("reason", "spec could not be resolved")
                .with_detail("hint", "provide --spec <spec>"))},
      {"an empty selector lets the selectors decide",
       std::string(k_two_specs) + "[[selectors]]\nwhen = {}\nuse = 'svc'\n",
       std::nullopt,
       {},
       std::optional<std::string>()},
      {"a selector asking for an absent input",
       std::string(k_two_specs) +
           "[[selectors]]\nwhen = { project_type = 'service' }\nuse = 'api'\n",
       std::nullopt,
       {{"name", "x"}},
       fail(AppError(ErrorKind::interactive_input_required)
                .with_detail("reason", "spec could not be resolved from selectors")
                .with_detail("hint", "provide --spec <spec> or more project fields"))},
      {"a matching selector",
       std::string(k_two_specs) +
           "[[selectors]]\nwhen = { project_type = 'service' }\nuse = 'api'\n",
       std::nullopt,
       {{"project_type", "service"}},
       std::optional<std::string>()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto got = choose_spec(index_from(row.index), row.spec, non_interactive(), row.inputs);
    EXPECT_EQ(got, row.expected) << (got ? "" : errors::render(got.error()));
  }
}

TEST(ChooseSpec, AsksTheUserToSelectAmongSeveralSpecs) {
  auto child = test::PtyProcess::start([] {
    ui::Ui ui;
    ui.output.styling = ui::Styling::off;
    const auto got = choose_spec(index_from(k_two_specs), std::nullopt, ui, {});
    std::cout << "\nchosen=" << (got && *got ? **got : "error") << std::endl;
    return 0;
  });
  ASSERT_TRUE(child.expect("Select spec"));
  ASSERT_TRUE(child.expect("web"));
  child.send(test::keys::down);
  child.send(test::keys::enter);
  EXPECT_TRUE(child.expect("chosen=web")) << child.plain_output();
  EXPECT_EQ(child.wait(), 0);
}

TEST(MatchSelectors, FirstMatchingSelectorDecidesWithTomlEquality) {
  const std::string index = std::string(k_two_specs) + R"(
[[selectors]]
when = { lang = 1 }
use = "web"

[[selectors]]
when = { project_type = "service", lang = "go" }
use = "missing"

[[selectors]]
when = { project_type = "service" }
use = "svc"

[[selectors]]
when = {}
use = "web"
)";
  struct Row {
    const char* name;
    ProjectInputs inputs;
    Result<std::string> ref;
  };
  const Row rows[] = {
      {"an integer never equals a text input", {{"lang", "1"}}, "web"},
      {"the first match names no spec, later ones are not tried",
       {{"project_type", "service"}, {"lang", "go"}},
       fail(AppError(ErrorKind::spec_unknown)
                .with_detail("spec", "missing")
                .with_detail("issue", "spec key or alias not found in specs index"))},
      {"alias in use", {{"project_type", "service"}, {"lang", "rust"}}, "api"},
  };
  const auto parsed = index_from(index);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto got = match_selectors(parsed, row.inputs);
    if (row.ref) {
      ASSERT_TRUE(got) << errors::render(got.error());
      EXPECT_EQ(got->ref, *row.ref);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), row.ref.error());
    }
  }
  const auto none =
      match_selectors(index_from("[[selectors]]\nwhen = { a = 'b' }\nuse = 'x'\n"), {});
  ASSERT_FALSE(none);
  EXPECT_EQ(
      none.error(),
      AppError(ErrorKind::spec_unknown).with_detail("issue", "no selector matched project inputs"));
}

TEST(ChooseIndexedSpec, LooksUpNamesOrDefersToTheSelectors) {
  const auto index =
      index_from(std::string(k_two_specs) + "[[selectors]]\nwhen = {}\nuse = 'svc'\n");
  EXPECT_EQ(choose_indexed_spec(index, "svc", {})->ref, "api");
  EXPECT_EQ(choose_indexed_spec(index, std::nullopt, {})->ref, "api");
  const auto unknown = choose_indexed_spec(index, "Web", {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(),
            AppError(ErrorKind::spec_unknown)
                .with_detail("spec", "Web")
                .with_detail("issue", "spec key or alias not found in specs index"));
}

}  // namespace
}  // namespace vorla::policy
