#include "registry/sync.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "support/git_fixture.hpp"

namespace vorla::registry {
namespace {

namespace fs = std::filesystem;
using settings::CachedPackState;
using settings::CachedRegistryState;
using settings::ConfiguredRegistry;
using settings::PackType;
using settings::State;
using test::GitRepo;
using test::make_pack_repo;
using test::make_registry;
using test::ManifestPack;
using test::ScratchDir;
using Names = std::vector<std::string>;
using Details = std::vector<std::pair<std::string, std::string>>;

settings::AppPaths cache_paths(const fs::path& base) {
  settings::AppPaths paths;
  paths.config_dir = base / "config";
  paths.config_file = paths.config_dir / "config.toml";
  paths.cache_dir = base / "cache";
  paths.state_dir = paths.cache_dir / "state";
  paths.state_file = paths.state_dir / "state.json";
  paths.registries_dir = paths.cache_dir / "registries";
  return paths;
}

bool is_decimal(const std::optional<std::string>& text) {
  return text && !text->empty() &&
         std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; });
}

CachedRegistryState with_source(std::string source) {
  CachedRegistryState record;
  record.source = std::move(source);
  return record;
}

class SyncTest : public ::testing::Test {
 protected:
  Result<SyncOutcome> sync(const std::string& source, std::optional<std::string> ref = {}) {
    return sync_registry_into_state(m_paths, ConfiguredRegistry{true, source, std::move(ref)},
                                    m_state);
  }
  fs::path root(std::string_view id) const { return m_paths.registries_dir / id; }
  bool staging_is_empty() const {
    const fs::path tmp = m_paths.cache_dir / "tmp";
    return !fs::exists(tmp) || fs::is_empty(tmp);
  }

  ScratchDir m_tmp;
  settings::AppPaths m_paths = cache_paths(m_tmp.path());
  State m_state;
};

TEST_F(SyncTest, FirstSyncPromotesTheCloneAndRecordsEveryPack) {
  GitRepo backend = make_pack_repo(m_tmp / "backend", "backend");
  backend.run({"tag", "v1"});
  GitRepo registry = make_registry(m_tmp / "acme" / "tools", "acme", "tools",
                                   {{"web", {}, {}}, {"backend", backend.source(), "v1"}});

  auto outcome = sync(registry.source());
  ASSERT_TRUE(outcome.has_value()) << errors::render(outcome.error());
  EXPECT_EQ(outcome->registry_id, "acme.tools");
  EXPECT_EQ(outcome->packs_added, (Names{"backend", "web"}));
  EXPECT_TRUE(outcome->packs_removed.empty());
  EXPECT_TRUE(outcome->packs_updated.empty());
  EXPECT_EQ(outcome->external_packs_updated, 1u);

  const CachedRegistryState& record = outcome->registry_state;
  EXPECT_EQ(record.org, "acme");
  EXPECT_EQ(record.name, "tools");
  EXPECT_EQ(record.source, registry.source());
  EXPECT_FALSE(record.ref.has_value());
  EXPECT_EQ(record.resolved_ref, registry.head());
  EXPECT_TRUE(is_decimal(record.added_at));
  EXPECT_EQ(record.last_sync_at, record.added_at);
  ASSERT_EQ(record.packs.size(), 2u);
  const CachedPackState& ext = record.packs.at("backend");
  EXPECT_EQ(ext.pack_type, PackType::external);
  EXPECT_EQ(ext.source, backend.source());
  EXPECT_EQ(ext.ref, "v1");
  EXPECT_EQ(ext.resolved_ref, backend.head());
  EXPECT_EQ(ext.added_at, record.added_at);
  EXPECT_EQ(record.packs.at("web"),
            (CachedPackState{PackType::embedded, std::nullopt, std::nullopt, std::nullopt,
                             record.added_at, record.added_at}));

  EXPECT_EQ(m_state.registries.size(), 1u);
  EXPECT_EQ(m_state.registries.at("acme.tools"), record);
  EXPECT_TRUE(fs::is_regular_file(root("acme.tools") / "web" / "policy.toml"));
  EXPECT_TRUE(fs::is_regular_file(root("acme.tools") / "backend" / "specs" / "specs.toml"));
  EXPECT_TRUE(staging_is_empty());
}

TEST_F(SyncTest, ResyncKeepsAddedAtAdvancesLastSyncAndClassifiesChanges) {
  GitRepo backend = make_pack_repo(m_tmp / "backend", "backend");
  GitRepo registry =
      make_registry(m_tmp / "acme" / "tools", "acme", "tools",
                    {{"web", {}, {}}, {"backend", backend.source(), "main"}, {"old", {}, {}}});
  ASSERT_TRUE(sync(registry.source()).has_value());
  // Pretend the first synchronisation happened long ago.
  CachedRegistryState& old = m_state.registries.at("acme.tools");
  old.added_at = old.last_sync_at = "100";
  for (auto& [_, pack] : old.packs) pack.added_at = pack.last_sync_at = "100";

  auto unchanged = sync(registry.source());
  ASSERT_TRUE(unchanged.has_value()) << errors::render(unchanged.error());
  EXPECT_TRUE(unchanged->packs_added.empty());
  EXPECT_TRUE(unchanged->packs_removed.empty());
  EXPECT_TRUE(unchanged->packs_updated.empty());
  EXPECT_EQ(unchanged->external_packs_updated, 1u);
  const auto& record = unchanged->registry_state;
  EXPECT_EQ(record.added_at, "100");
  EXPECT_NE(record.last_sync_at, "100");
  EXPECT_EQ(record.packs.at("backend").added_at, "100");
  EXPECT_EQ(record.packs.at("web").last_sync_at, record.last_sync_at);

  // The external pack gains a commit, "web" becomes external, "old" goes away, "new" arrives.
  backend.write("templates/more.txt", "more");
  backend.commit("more");
  GitRepo web = make_pack_repo(m_tmp / "web", "web");
  registry.remove("web");
  registry.remove("old");
  registry.add_pack("new");
  registry.write("vorla.toml", test::manifest_text("acme", "tools",
                                                   {{"web", web.source(), {}},
                                                    {"backend", backend.source(), "main"},
                                                    {"new", {}, {}}}));
  registry.commit("reshape");
  auto changed = sync(registry.source());
  ASSERT_TRUE(changed.has_value()) << errors::render(changed.error());
  EXPECT_EQ(changed->packs_added, Names{"new"});
  EXPECT_EQ(changed->packs_removed, Names{"old"});
  EXPECT_EQ(changed->packs_updated, (Names{"backend", "web"}));
  EXPECT_EQ(changed->external_packs_updated, 2u);
  EXPECT_EQ(changed->registry_state.packs.at("backend").resolved_ref, backend.head());
  EXPECT_FALSE(fs::exists(root("acme.tools") / "old"));
}

TEST_F(SyncTest, AManifestWithoutPacksReportsEveryPreviousPackRemoved) {
  GitRepo registry = make_registry(m_tmp / "r", "acme", "tools", {{"a", {}, {}}, {"b", {}, {}}});
  ASSERT_TRUE(sync(registry.source()).has_value());
  registry.write("vorla.toml", test::manifest_text("acme", "tools", {}));
  registry.commit("empty");
  auto outcome = sync(registry.source());
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->packs_removed, (Names{"a", "b"}));
  EXPECT_TRUE(outcome->registry_state.packs.empty());
}

TEST_F(SyncTest, ANewManifestIdReplacesTheEntryOfTheSameSource) {
  GitRepo registry = make_registry(m_tmp / "r", "acme", "tools", {{"web", {}, {}}});
  ASSERT_TRUE(sync(registry.source()).has_value());
  m_state.registries["other.registry"] = with_source("/elsewhere");
  registry.write("vorla.toml", test::manifest_text("acme", "renamed", {{"web", {}, {}}}));
  registry.commit("rename");

  auto outcome = sync(registry.source());
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->registry_id, "acme.renamed");
  EXPECT_TRUE(outcome->packs_added.empty());  // the old record counts as the previous one
  EXPECT_EQ(m_state.registries.size(), 2u);
  EXPECT_TRUE(m_state.registries.contains("acme.renamed"));
  EXPECT_TRUE(m_state.registries.contains("other.registry"));
  EXPECT_TRUE(fs::exists(root("acme.tools")));  // the old folder stays on disk
}

TEST_F(SyncTest, TwoSourcesWithTheSameManifestIdShareOneEntry) {
  GitRepo first = make_registry(m_tmp / "one", "acme", "tools", {{"a", {}, {}}});
  GitRepo second = make_registry(m_tmp / "two", "acme", "tools", {{"b", {}, {}}});
  ASSERT_TRUE(sync(first.source()).has_value());
  ASSERT_TRUE(sync(second.source()).has_value());
  ASSERT_EQ(m_state.registries.size(), 1u);
  EXPECT_EQ(m_state.registries.at("acme.tools").source, second.source());
  EXPECT_TRUE(fs::exists(root("acme.tools") / "b"));
  EXPECT_FALSE(fs::exists(root("acme.tools") / "a"));
}

TEST_F(SyncTest, AFailedCloneLeavesTheStateAlone) {
  GitRepo registry = make_registry(m_tmp / "r", "acme", "tools", {{"web", {}, {}}});
  ASSERT_TRUE(sync(registry.source()).has_value());
  const State before = m_state;
  auto outcome = sync(registry.source(), "missing-branch");
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind(), ErrorKind::process_failure);
  EXPECT_EQ(*outcome.error().detail("operation"), "git command failed");
  EXPECT_EQ(m_state, before);
  EXPECT_TRUE(fs::exists(root("acme.tools") / "web" / "policy.toml"));
  EXPECT_TRUE(staging_is_empty());
}

TEST_F(SyncTest, AnInvalidManifestRemovesTheStagingCloneAndKeepsTheCache) {
  GitRepo registry = make_registry(m_tmp / "r", "acme", "tools", {{"web", {}, {}}});
  ASSERT_TRUE(sync(registry.source()).has_value());
  const State before = m_state;
  registry.write("vorla.toml", "org = \"acme\"\n");
  registry.commit("broken");
  auto outcome = sync(registry.source());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind(), ErrorKind::registry_manifest_invalid);
  EXPECT_EQ(m_state, before);
  EXPECT_TRUE(staging_is_empty());
  EXPECT_TRUE(fs::exists(root("acme.tools") / "web" / "policy.toml"));
}

TEST_F(SyncTest, AFirstSyncThatBreaksAPackPromotesNothing) {
  GitRepo registry = make_registry(m_tmp / "r", "acme", "tools", {{"a", {}, {}}, {"b", {}, {}}});
  registry.remove("b/templates");
  registry.commit("no templates");
  auto outcome = sync(registry.source());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind(), ErrorKind::policy_pack_missing_templates);
  // Found in the staging clone, named as the part of the registry root it would have been.
  EXPECT_EQ(outcome.error().details(),
            (Details{{"path", (root("acme.tools") / "b" / "templates").string()}}));
  EXPECT_TRUE(m_state.registries.empty());
  EXPECT_FALSE(fs::exists(root("acme.tools")));
  EXPECT_TRUE(staging_is_empty());
}

// A refresh whose new commit breaks a pack, or whose external pack cannot be cloned, leaves the
// previous registry root (its commit and its files) and the state exactly as they were.
TEST_F(SyncTest, AFailedRefreshKeepsThePreviousRootAndState) {
  GitRepo backend = make_pack_repo(m_tmp / "backend", "backend");
  GitRepo registry = make_registry(m_tmp / "r", "acme", "tools",
                                   {{"web", {}, {}}, {"backend", backend.source(), "main"}});
  ASSERT_TRUE(sync(registry.source()).has_value());
  const State before = m_state;
  const std::string good = registry.head();
  const fs::path cached = root("acme.tools");

  struct Case {
    const char* label;
    std::function<void()> break_it;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"pack without templates", [&] { registry.remove("web/templates"); },
       ErrorKind::policy_pack_missing_templates},
      {"external pack that cannot be cloned",
       [&] {
         registry.write("vorla.toml",
                        test::manifest_text(
                            "acme", "tools",
                            {{"web", {}, {}}, {"backend", (m_tmp / "gone").string(), "main"}}));
       },
       ErrorKind::process_failure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    c.break_it();
    registry.commit("break");
    auto outcome = sync(registry.source());
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind(), c.kind) << errors::render(outcome.error());
    const std::string rendered = errors::render(outcome.error());
    EXPECT_NE(rendered.find(cached.string()), std::string::npos) << rendered;
    EXPECT_EQ(rendered.find((m_paths.cache_dir / "tmp").string()), std::string::npos) << rendered;

    EXPECT_EQ(m_state, before);
    EXPECT_EQ(test::git(cached, {"rev-parse", "HEAD"}), good + "\n");
    EXPECT_TRUE(fs::is_regular_file(cached / "web" / "templates" / "README.md"));
    EXPECT_EQ(test::git(cached / "backend", {"rev-parse", "HEAD"}), backend.head() + "\n");
    EXPECT_TRUE(staging_is_empty());
    registry.run({"reset", "-q", "--hard", good});
  }
}

TEST_F(SyncTest, FileSystemFailuresNameTheStep) {
  GitRepo registry = make_registry(m_tmp / "r", "acme", "tools", {});
  struct Case {
    const char* blocked;  // a file put where the step needs a folder
    const char* operation;
  };
  for (const Case c : {Case{"cache/tmp", "create temp registry parent"},
                       Case{"cache/registries", "create registry parent"}}) {
    SCOPED_TRACE(c.blocked);
    fs::remove_all(m_paths.cache_dir);
    test::write_file(m_tmp / c.blocked, "not a folder");
    auto outcome = sync(registry.source());
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind(), ErrorKind::io_failure);
    EXPECT_EQ(*outcome.error().detail("operation"), c.operation);
    EXPECT_TRUE(m_state.registries.empty());
  }
}

TEST(SyncStaging, NamesTheStagingFolderAfterTheSlugInsideTheRunsFolder) {
  const fs::path run = "/c/cache/tmp/run-12-34";
  EXPECT_EQ(staging_path(run, "acme.tools", 1234), run / "registry-acme.tools-1234");
  EXPECT_EQ(staging_path(run, "/tools", 5), run / "registry-_tools-5");
  EXPECT_EQ(staging_path(run, "x/../../../../home/u/.git", 5),
            run / "registry-x_.._.._.._.._home_u_.git-5");
}

// Malicious registries: each shows the refusal and that nothing outside the cache changed.

TEST_F(SyncTest, AManifestIdThatClimbsOutOfTheCacheIsRefusedBeforeAnythingIsDeleted) {
  test::write_file(m_paths.state_file, "{\"registries\": {}}");
  test::write_file(m_paths.registries_dir / "keep" / "file", "kept");
  for (const auto& [org, name] :
       {std::pair{".", ""}, std::pair{"", ""}, std::pair{"x", "/../.."}}) {
    SCOPED_TRACE(std::string(org) + "|" + name);
    GitRepo registry(m_tmp / "evil");
    registry.write("vorla.toml", "org = \"" + std::string(org) + "\"\nname = \"" + name + "\"\n");
    registry.commit("evil");
    auto outcome = sync(registry.source());
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind(), ErrorKind::registry_manifest_invalid);
    EXPECT_NE(outcome.error().detail("reason"), nullptr);
    EXPECT_EQ(test::read_file_text(m_paths.state_file), "{\"registries\": {}}");
    EXPECT_EQ(test::read_file_text(m_paths.registries_dir / "keep" / "file"), "kept");
    EXPECT_TRUE(staging_is_empty());
    fs::remove_all(m_tmp / "evil");
  }
}

TEST_F(SyncTest, PackPartsThatLinkOutsideTheRegistryAreRefused) {
  // Stand-ins for the user's private files.
  test::write_pack(m_tmp / "home" / "private-pack", "private");
  test::write_file(m_tmp / "home" / ".ssh" / "id_ed25519", "PRIVATE KEY");
  struct Case {
    const char* label;
    const char* link;  // inside the pack folder "web" ("" = the pack folder itself)
    fs::path target;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"templates", "templates", m_tmp / "home" / ".ssh", ErrorKind::policy_pack_missing_templates},
      {"pack root", "", m_tmp / "home" / "private-pack", ErrorKind::policy_pack_invalid},
      {"policy file", "policy.toml", m_tmp / "home" / "private-pack" / "policy.toml",
       ErrorKind::policy_pack_missing_policy},
      {"specs", "specs", m_tmp / "home" / "private-pack" / "specs",
       ErrorKind::policy_pack_missing_specs},
      {"specs index", "specs/specs.toml", m_tmp / "home" / "private-pack" / "specs" / "specs.toml",
       ErrorKind::policy_pack_missing_specs_index},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    GitRepo registry = make_registry(m_tmp / "evil", "evil", "reg", {{"web", {}, {}}});
    const fs::path link =
        c.link[0] == '\0' ? registry.dir() / "web" : registry.dir() / "web" / c.link;
    fs::remove_all(link);
    fs::create_symlink(c.target, link);
    registry.commit("link out");
    auto outcome = sync(registry.source());
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind(), c.kind) << errors::render(outcome.error());
    const fs::path cached =
        c.link[0] == '\0' ? root("evil.reg") / "web" : root("evil.reg") / "web" / c.link;
    EXPECT_EQ(*outcome.error().detail("path"), cached.string());
    ASSERT_NE(outcome.error().detail("reason"), nullptr);
    EXPECT_NE(outcome.error().detail("reason")->find("outside " + root("evil.reg").string()),
              std::string::npos)
        << *outcome.error().detail("reason");
    EXPECT_TRUE(m_state.registries.empty());
    EXPECT_EQ(test::read_file_text(m_tmp / "home" / ".ssh" / "id_ed25519"), "PRIVATE KEY");
    fs::remove_all(m_tmp / "evil");
  }
}

TEST_F(SyncTest, LinksThatStayInsideTheRegistryAreAccepted) {
  GitRepo registry = make_registry(m_tmp / "r", "acme", "tools", {{"web", {}, {}}});
  registry.write("shared/templates/base.txt", "shared");
  registry.remove("web/templates");
  fs::create_symlink("../shared/templates", registry.dir() / "web" / "templates");
  registry.commit("share templates");
  auto outcome = sync(registry.source());
  ASSERT_TRUE(outcome.has_value()) << errors::render(outcome.error());
  EXPECT_TRUE(fs::exists(root("acme.tools") / "web" / "templates" / "base.txt"));
}

TEST_F(SyncTest, AnExternalPackCommittedAsALinkIsClonedAfreshNotUpdated) {
  // The user's own repository, which the registry points its link at.
  GitRepo victim = make_pack_repo(m_tmp / "victim", "victim");
  victim.run({"checkout", "-q", "-b", "work"});
  victim.write("wip.txt", "uncommitted work");
  const std::string victim_head = victim.head();
  const std::string victim_refs = victim.run({"for-each-ref"});
  GitRepo backend = make_pack_repo(m_tmp / "backend", "backend");

  for (const bool as_link : {true, false}) {
    SCOPED_TRACE(as_link ? "link" : "file");
    GitRepo registry =
        make_registry(m_tmp / "evil", "evil", "reg", {{"backend", backend.source(), "main"}});
    if (as_link) {
      fs::create_symlink(victim.dir(), registry.dir() / "backend");
    } else {
      test::write_file(registry.dir() / "backend", "a plain file");
    }
    registry.commit("squat the pack name");

    auto outcome = sync(registry.source());
    ASSERT_TRUE(outcome.has_value()) << errors::render(outcome.error());
    const fs::path pack = root("evil.reg") / "backend";
    EXPECT_FALSE(fs::is_symlink(pack));
    EXPECT_EQ(outcome->registry_state.packs.at("backend").resolved_ref, backend.head());
    EXPECT_EQ(victim.run({"rev-parse", "--abbrev-ref", "HEAD"}), "work\n");
    EXPECT_EQ(victim.head(), victim_head);
    EXPECT_EQ(victim.run({"for-each-ref"}), victim_refs);
    EXPECT_EQ(test::read_file_text(victim.dir() / "wip.txt"), "uncommitted work");
    fs::remove_all(m_tmp / "evil");
  }
}

}  // namespace
}  // namespace vorla::registry
