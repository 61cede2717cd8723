#include "registry/admin.hpp"

#include <gtest/gtest.h>

#include "support/git_fixture.hpp"

namespace vorla::registry {
namespace {

namespace fs = std::filesystem;
using settings::CachedPackState;
using settings::CachedRegistryState;
using settings::Config;
using settings::State;
using Strings = std::vector<std::string>;

CachedRegistryState record(std::string source, std::optional<std::string> last_sync = {},
                           std::size_t packs = 0) {
  CachedRegistryState r;
  r.source = std::move(source);
  r.last_sync_at = std::move(last_sync);
  for (std::size_t i = 0; i < packs; ++i) r.packs["p" + std::to_string(i)] = CachedPackState{};
  return r;
}

class AdminTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_paths.cache_dir = m_tmp / "cache";
    m_paths.registries_dir = m_paths.cache_dir / "registries";
  }
  fs::path make_dir(std::string_view id) {
    const fs::path dir = m_paths.registries_dir / id;
    test::write_file(dir / "marker", std::string(id));
    return dir;
  }

  test::ScratchDir m_tmp;
  settings::AppPaths m_paths;
  Config m_config;
  State m_state;
};

TEST_F(AdminTest, ListRowsShowConfiguredThenStateOnlyRegistries) {
  m_config.registries = {
      {true, "/r/acme/tools", {}}, {false, "/r/acme/never", {}}, {true, "/", {}}};
  m_state.registries["com.acme.tools"] = record("/r/acme/tools", "1700000000", 2);
  m_state.registries["zz.orphan"] = record("/r/gone/orphan", std::nullopt, 1);
  m_config.defaults.registry = "com.acme.tools";

  const std::vector<RegistryRow> expected = {
      {"com.acme.tools *", "true", "cached", "2", "1700000000", "/r/acme/tools"},
      {"acme.never", "false", "not cached", "0", "<never>", "/r/acme/never"},
      {"/", "true", "not cached", "0", "<never>", "/"},
      {"zz.orphan", "<state-only>", "cached", "1", "<never>", "/r/gone/orphan"},
  };
  EXPECT_EQ(registry_rows(m_config, m_state, m_config.defaults.registry), expected);

  // The selection can name a row by its source, and marks only that row.
  const auto by_source = registry_rows(m_config, m_state, std::string("/r/acme/never"));
  EXPECT_EQ(by_source[0].registry, "com.acme.tools");
  EXPECT_EQ(by_source[1].registry, "acme.never *");
  EXPECT_EQ(registry_rows(m_config, m_state, std::string("zz.orphan"))[3].registry, "zz.orphan *");
  EXPECT_TRUE(registry_rows(Config{}, State{}, std::nullopt).empty());
}

TEST_F(AdminTest, ANeverSyncedRegistryFindsAStateEntryUnderItsHeuristicId) {
  m_config.registries = {{true, "/r/acme/tools", {}}};
  m_state.registries["acme.tools"] = record("/other/source", "5", 3);
  const auto rows = registry_rows(m_config, m_state, std::nullopt);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (RegistryRow{"acme.tools", "true", "cached", "3", "5", "/r/acme/tools"}));
  EXPECT_EQ(rows[1].enabled, "<state-only>");
}

TEST_F(AdminTest, FailedAddCleanUpSparesAnotherRegistrysFolder) {
  // acme.tools is the guessed id of the new source, but the cache holds it for another source.
  m_state.registries["acme.tools"] = record("/elsewhere/registry");
  m_state.registries["old.id"] = record("/r/acme/tools");
  const fs::path other = make_dir("acme.tools");
  const fs::path own = make_dir("old.id");
  ASSERT_TRUE(clean_up_failed_add(m_paths, m_state, "/r/acme/tools").has_value());
  EXPECT_TRUE(fs::exists(other / "marker"));
  EXPECT_FALSE(fs::exists(own));

  // Without a record the guessed folder is the failed add's own leftover.
  m_state.registries.erase("acme.tools");
  ASSERT_TRUE(clean_up_failed_add(m_paths, m_state, "/r/acme/tools").has_value());
  EXPECT_FALSE(fs::exists(other));
}

TEST_F(AdminTest, AddedRegistryBecomesTheDefaultOnlyWhenThereIsNone) {
  Config first = config_with_added_registry(Config{}, "/r/a/one", "a.one");
  EXPECT_EQ(first.defaults.registry, "a.one");
  ASSERT_EQ(first.registries.size(), 1u);
  EXPECT_EQ(first.registries[0], (settings::ConfiguredRegistry{true, "/r/a/one", std::nullopt}));
  Config second = config_with_added_registry(first, "/r/a/two", "a.two");
  EXPECT_EQ(second.defaults.registry, "a.one");
  EXPECT_EQ(second.registries.size(), 2u);
}

TEST_F(AdminTest, RemovalMatchesBySourceHeuristicIdOrManifestId) {
  m_config.registries = {{true, "/r/acme/tools", {}}, {true, "/r/b/next", {}}};
  m_config.defaults.registry = "com.acme.main";
  m_state.registries["com.acme.main"] = record("/r/acme/tools");
  m_state.registries["b.next"] = record("/r/b/next");
  for (const char* argument : {"/r/acme/tools", "acme.tools", "com.acme.main"}) {
    SCOPED_TRACE(argument);
    auto plan = plan_registry_removal(m_config, m_state, argument);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->candidate_ids, (Strings{"acme.tools", "com.acme.main"}));
    EXPECT_EQ(plan->heuristic_ids, Strings{"acme.tools"});
    EXPECT_EQ(plan->candidate_sources, Strings{"/r/acme/tools"});

    const fs::path dir = make_dir("com.acme.main");
    Strings reported;
    auto result = apply_registry_removal(m_paths, m_config, m_state, *plan, argument,
                                         [&](const fs::path& p) { reported.push_back(p); });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(reported, Strings{dir.string()});
    ASSERT_EQ(result->config.registries.size(), 1u);
    EXPECT_EQ(result->config.registries[0].source, "/r/b/next");
    EXPECT_EQ(result->state.registries.size(), 1u);
    // The default moves to the first remaining enabled registry, by its cached id.
    EXPECT_EQ(result->config.defaults.registry, "b.next");
  }
  EXPECT_FALSE(plan_registry_removal(m_config, m_state, "acme.tools/").has_value());
}

TEST_F(AdminTest, RemovalUnsetsTheDefaultWhenNoEnabledRegistryRemains) {
  m_config.registries = {{true, "/r/a/one", {}}, {false, "/r/a/two", {}}};
  m_config.defaults.registry = "/r/a/one";
  auto plan = plan_registry_removal(m_config, m_state, "a.one");
  ASSERT_TRUE(plan.has_value());
  auto result = apply_registry_removal(m_paths, m_config, m_state, *plan, "a.one", [](auto&) {});
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->config.defaults.registry.has_value());
}

TEST_F(AdminTest, RemovalLeavesAGuessedIdThatBelongsToAnotherRegistry) {
  // The configured source guesses acme.tools; another registry's manifest declares acme.tools.
  m_config.registries = {{true, "/r/acme/tools", {}}, {true, "/srv/other", {}}};
  m_state.registries["acme.tools"] = record("/srv/other");
  const fs::path other = make_dir("acme.tools");
  auto plan = plan_registry_removal(m_config, m_state, "/r/acme/tools");
  ASSERT_TRUE(plan.has_value());
  EXPECT_TRUE(plan->candidate_ids.empty());
  EXPECT_TRUE(plan->heuristic_ids.empty());
  EXPECT_TRUE(removal_dirs(m_paths, *plan).empty());
  auto result = apply_registry_removal(m_paths, m_config, m_state, *plan, "/r/acme/tools",
                                       [](auto&) { ADD_FAILURE() << "nothing to remove"; });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->config.registries.size(), 1u);
  EXPECT_TRUE(result->state.registries.contains("acme.tools"));
  EXPECT_TRUE(fs::exists(other / "marker"));
}

TEST_F(AdminTest, RemovalNeverTurnsABadIdFromTheStateIntoAPath) {
  m_state.registries[".."] = record("/r/evil");
  test::write_file(m_paths.cache_dir / "state" / "state.json", "{}");
  auto plan = plan_registry_removal(m_config, m_state, "/r/evil");
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->candidate_ids, Strings{".."});
  EXPECT_TRUE(removal_dirs(m_paths, *plan).empty());
  auto result = apply_registry_removal(m_paths, m_config, m_state, *plan, "/r/evil", [](auto&) {});
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->state.registries.empty());
  EXPECT_TRUE(fs::exists(m_paths.cache_dir / "state" / "state.json"));
}

TEST_F(AdminTest, RemovalThatChangesNothingIsUnknown) {
  // Matched only through a heuristic id whose folder exists, with no config or state entry.
  m_state.registries["x.y"] = record("/r/x/y");
  RemovalPlan plan{{"a.b"}, {"a.b"}, {"/r/a/b"}};
  auto result = apply_registry_removal(m_paths, m_config, m_state, plan, "a.b", [](auto&) {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::registry_unknown);
  EXPECT_EQ(*result.error().detail("registry"), "a.b");
}

TEST_F(AdminTest, ClearingOneRegistryRemovesItsEntryAndFolder) {
  m_state.registries["acme.tools"] = record("/r/acme/tools");
  m_state.registries["other"] = record("/r/other");
  make_dir("acme.tools");
  auto cleared = clear_registry_cache(m_paths, m_state, "acme.tools", "/r/acme/tools", "sel");
  ASSERT_TRUE(cleared.has_value());
  EXPECT_TRUE(cleared->dir_removed);
  EXPECT_TRUE(cleared->entry_removed);
  EXPECT_EQ(cleared->state.registries.size(), 1u);
  EXPECT_FALSE(fs::exists(m_paths.registries_dir / "acme.tools"));

  auto nothing =
      clear_registry_cache(m_paths, cleared->state, "acme.tools", "/r/acme/tools", "sel");
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error().details(),
            (std::vector<std::pair<std::string, std::string>>{{"registry", "sel"},
                                                              {"reason", "no cached data found"}}));

  // A folder recorded for another source is not this registry's to clear.
  make_dir("other");
  auto foreign = clear_registry_cache(m_paths, m_state, "other", "/r/acme/other", "sel");
  ASSERT_FALSE(foreign.has_value());
  EXPECT_TRUE(fs::exists(m_paths.registries_dir / "other" / "marker"));
}

}  // namespace
}  // namespace vorla::registry
