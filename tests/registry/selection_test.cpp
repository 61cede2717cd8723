#include "registry/selection.hpp"

#include <gtest/gtest.h>

#include <iostream>

#include "support/git_fixture.hpp"
#include "support/pty.hpp"

namespace vorla::registry {
namespace {

namespace fs = std::filesystem;
using settings::CachedPackState;
using settings::CachedRegistryState;
using settings::Config;
using settings::ConfiguredRegistry;
using settings::State;
using Details = std::vector<std::pair<std::string, std::string>>;

CachedRegistryState with_source(std::string source) {
  CachedRegistryState record;
  record.source = std::move(source);
  return record;
}

class SelectionTest : public ::testing::Test {
 protected:
  SelectionInputs inputs() const {
    return {m_config, m_state, m_paths, m_registry_flag, m_policy_flag};
  }
  ui::Ui quiet_ui(bool interactive) const {
    ui::Ui ui = ui::make_ui({.non_interactive = !interactive});
    return ui;
  }
  void add_pack_dir(std::string_view id, std::string_view name) {
    fs::create_directories(m_paths.registries_dir / id / name);
  }

  test::ScratchDir m_tmp;
  settings::AppPaths m_paths = [this] {
    settings::AppPaths p;
    p.cache_dir = m_tmp / "cache";
    p.registries_dir = p.cache_dir / "registries";
    return p;
  }();
  Config m_config;
  State m_state;
  std::optional<std::string> m_registry_flag;
  std::optional<std::string> m_policy_flag;
};

TEST_F(SelectionTest, SourceHeuristicIdAndManifestIdFindTheSameRegistry) {
  m_config.registries = {{true, "/srv/git/other/thing", {}},
                         {false, "/srv/git/acme/tools.git", {}}};
  m_state.registries["com.acme.main"] = with_source("/srv/git/acme/tools.git");
  for (const char* selector : {"/srv/git/acme/tools.git", "acme.tools", "com.acme.main"}) {
    auto found = find_configured_registry(m_config, m_state, selector);
    ASSERT_TRUE(found.has_value()) << selector;
    EXPECT_EQ(found->configured.source, "/srv/git/acme/tools.git");
    EXPECT_EQ(found->heuristic_id, "acme.tools");
    EXPECT_EQ(found->cached_id, "com.acme.main");
    EXPECT_EQ(found->id(), "com.acme.main");
  }
  EXPECT_FALSE(find_configured_registry(m_config, m_state, "/srv/git/acme/tools.git/"));
  EXPECT_FALSE(find_configured_registry(m_config, m_state, " acme.tools"));
}

TEST_F(SelectionTest, TargetsFollowFlagThenMatchingDefaultThenEveryEnabledRegistry) {
  m_config.registries = {{true, "/r/a/one", {}}, {false, "/r/a/two", {}}, {true, "/r/a/three", {}}};
  auto sources = [](const std::vector<ResolvedRegistry>& targets) {
    std::vector<std::string> out;
    for (const auto& t : targets) out.push_back(t.configured.source);
    return out;
  };

  auto all = select_registry_targets(inputs());
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(sources(*all), (std::vector<std::string>{"/r/a/one", "/r/a/three"}));

  m_config.defaults.registry = "a.gone";  // matches nothing: falls back to all enabled
  EXPECT_EQ(sources(*select_registry_targets(inputs())),
            (std::vector<std::string>{"/r/a/one", "/r/a/three"}));

  m_config.defaults.registry = "a.three";
  EXPECT_EQ(sources(*select_registry_targets(inputs())), std::vector<std::string>{"/r/a/three"});

  m_registry_flag = "a.two";  // disabled, but named explicitly
  EXPECT_EQ(sources(*select_registry_targets(inputs())), std::vector<std::string>{"/r/a/two"});

  m_registry_flag = "nope";
  auto unknown = select_registry_targets(inputs());
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind(), ErrorKind::registry_unknown);
  EXPECT_EQ(unknown.error().details(), (Details{{"registry", "nope"}}));
}

TEST_F(SelectionTest, InitRegistryComesFromFlagOrDefaultAndMustBeConfigured) {
  auto none = resolve_init_registry(inputs());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().details(), (Details{{"hint", "run `vorla registry add <source>` first"}}));

  m_config.registries = {{true, "/r/acme/tools", {}}};
  m_config.defaults.registry = "acme.gone";
  auto stale = resolve_init_registry(inputs());
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().details(), (Details{{"registry", "acme.gone"}}));

  m_registry_flag = "/r/acme/tools";
  EXPECT_EQ(resolve_init_registry(inputs()), "acme.tools");
  m_state.registries["com.acme"] = with_source("/r/acme/tools");
  EXPECT_EQ(resolve_init_registry(inputs()), "com.acme");
}

TEST_F(SelectionTest, PolicyComesFromFlagThenDefaultWithoutLookingAtTheCache) {
  m_config.defaults.policy = "from-config";
  EXPECT_EQ(select_policy(inputs(), quiet_ui(false), "acme.tools"), "from-config");
  m_policy_flag = "does-not-exist";
  EXPECT_EQ(select_policy(inputs(), quiet_ui(false), "acme.tools"), "does-not-exist");
}

TEST_F(SelectionTest, CandidatesAreRecordedPackFoldersNeverGitMetadata) {
  add_pack_dir("acme.tools", ".git");
  add_pack_dir("acme.tools", "web");
  add_pack_dir("acme.tools", "docs");
  add_pack_dir("acme.tools", "api");
  test::write_file(m_paths.registries_dir / "acme.tools" / "README.md", "x");
  fs::create_directories(m_tmp / "elsewhere");
  fs::create_directory_symlink(m_tmp / "elsewhere", m_paths.registries_dir / "acme.tools" / "link");

  // Without a cache-state record every folder except .git is offered, links followed.
  EXPECT_EQ(policy_candidates(inputs(), "acme.tools"),
            (std::vector<std::string>{"api", "docs", "link", "web"}));

  // With a record only its packs are.
  CachedRegistryState record = with_source("/r/acme/tools");
  record.packs["web"] = CachedPackState{};
  record.packs["api"] = CachedPackState{};
  record.packs["missing"] = CachedPackState{};
  m_state.registries["acme.tools"] = record;
  EXPECT_EQ(policy_candidates(inputs(), "acme.tools"), (std::vector<std::string>{"api", "web"}));

  EXPECT_EQ(policy_candidates(inputs(), "never.synced"), std::vector<std::string>{});
  EXPECT_EQ(policy_candidates(inputs(), ".."), std::vector<std::string>{});
}

TEST_F(SelectionTest, OneCandidateIsChosenNoneOrSeveralWithoutPromptFail) {
  auto none = select_policy(inputs(), quiet_ui(true), "acme.tools");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind(), ErrorKind::policy_pack_unknown);
  EXPECT_EQ(none.error().details(), (Details{{"reason", "no policies available in registry cache"},
                                             {"hint", "run `vorla registry refresh` first"}}));

  add_pack_dir("acme.tools", ".git");
  add_pack_dir("acme.tools", "web");
  EXPECT_EQ(select_policy(inputs(), quiet_ui(false), "acme.tools"), "web");

  add_pack_dir("acme.tools", "api");
  auto several = select_policy(inputs(), quiet_ui(false), "acme.tools");
  ASSERT_FALSE(several.has_value());
  EXPECT_EQ(several.error().kind(), ErrorKind::interactive_input_required);
  EXPECT_EQ(several.error().details(), (Details{{"reason", "multiple policies available"},
                                                {"hint", "provide --policy <policy>"}}));
}

TEST_F(SelectionTest, SeveralCandidatesAreOfferedSortedInTheSelectPolicyPrompt) {
  add_pack_dir("acme.tools", "web");
  add_pack_dir("acme.tools", "api");
  add_pack_dir("acme.tools", ".git");
  auto child = test::PtyProcess::start([&] {
    auto chosen = select_policy(inputs(), ui::make_ui({}), "acme.tools");
    std::cout << "\nchosen=" << (chosen ? *chosen : errors::render(chosen.error())) << "\n";
    return chosen ? 0 : 1;
  });
  ASSERT_TRUE(child.expect("Select policy"));
  ASSERT_TRUE(child.expect("web"));
  child.send(test::keys::down);
  child.send(test::keys::enter);
  ASSERT_TRUE(child.expect("chosen=web"));
  EXPECT_EQ(child.wait(), 0);
  const std::string shown = child.plain_output();
  EXPECT_LT(shown.find("api"), shown.find("web"));
  EXPECT_EQ(shown.find(".git"), std::string::npos);
}

}  // namespace
}  // namespace vorla::registry
