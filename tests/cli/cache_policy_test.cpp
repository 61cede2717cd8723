// The cache, policy and explain commands driven through the built executable in a temporary home.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_home.hpp"

namespace vorla {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;
using test::make_registry;
using test::read_file_text;
using test::RunResult;
using test::TempHome;
using test::write_file;

const fs::path k_vorla = VORLA_BINARY;
const std::string k_empty_state = "{\n  \"registries\": {}\n}";

class CacheCommands : public ::testing::Test {
 protected:
  RunResult ci(std::vector<std::string> args) const {
    args.insert(args.begin(), "--ci");
    return home.run(k_vorla, args);
  }
  fs::path cache() const { return home.home() / ".cache/vorla"; }
  fs::path remote(std::string_view rel) const { return home.root() / "remotes" / rel; }
  // Two synchronised registries: a.one (packs web, api; the default) and b.two (pack docs).
  void add_two() {
    one = make_registry(remote("a/one"), "a", "one", {{"web", {}, {}}, {"api", {}, {}}});
    two = make_registry(remote("b/two"), "b", "two", {{"docs", {}, {}}});
    ASSERT_EQ(ci({"registry", "add", one->source()}).exit_code, 0);
    ASSERT_EQ(ci({"registry", "add", two->source()}).exit_code, 0);
  }

  TempHome home;
  std::optional<GitRepo> one, two;
};

TEST_F(CacheCommands, PathAndEmptyListShowOnlyTheSummary) {
  EXPECT_EQ(ci({"cache", "path"}).out, cache().string() + "\n");
  EXPECT_EQ(home.run(k_vorla, {"cache", "path", "--json"}).out, cache().string() + "\n");
  const std::string summary = "Cache\nroot: " + cache().string() +
                              "\nstate file: " + (cache() / "state/state.json").string() +
                              "\nregistries: 0\ncached policy packs: 0\n";
  EXPECT_EQ(ci({"cache", "list"}).out, summary);
  EXPECT_EQ(ci({"cache"}).out, summary);
}

TEST_F(CacheCommands, ListShowsRowsAndWithVerbosePacks) {
  add_two();
  const RunResult listed = ci({"cache", "list", "-v"});
  ASSERT_EQ(listed.exit_code, 0);
  const std::string head =
      "registries: 2\ncached policy packs: 3\n\nCached registries\na.one | "
      "packs=2 | last_sync=";
  EXPECT_NE(listed.out.find(head), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(" | source=" + one->source() +
                            "\n  packs:\n    - api\n    - web\n"
                            "b.two | packs=1 | last_sync="),
            std::string::npos)
      << listed.out;
  EXPECT_TRUE(listed.out.ends_with(" | source=" + two->source() + "\n  packs:\n    - docs\n"));

  const RunResult json = home.run(k_vorla, {"cache", "list", "--json"});
  EXPECT_TRUE(json.out.starts_with("a.one | packs=2 | last_sync=")) << json.out;
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 2);
}

TEST_F(CacheCommands, ClearAllNeedsNoDefaultAndResetsTheState) {
  add_two();
  write_file(home.config_file(), "[[registries]]\nsource = \"" + one->source() +
                                     "\"\n[[registries]]\nsource = \"" + two->source() + "\"\n");
  const std::string config_before = read_file_text(home.config_file());

  const RunResult dry = ci({"cache", "clear", "--dry-run"});
  EXPECT_EQ(dry.out,
            "Dry run\nCache would be cleared\nremove: " + (cache() / "registries").string() +
                "\nreset: " + (cache() / "state/state.json").string() + "\n");
  const RunResult declined = ci({"cache", "clear", "--non-interactive"});
  EXPECT_EQ(declined.exit_code, 2);
  EXPECT_EQ(declined.err, "Operation cancelled (E0001)\n");
  EXPECT_TRUE(fs::exists(cache() / "registries" / "a.one"));

  const RunResult cleared = ci({"cache", "clear", "--yes"});
  ASSERT_EQ(cleared.exit_code, 0) << cleared.err;
  EXPECT_EQ(cleared.out, "Cache cleared\nregistry cache: removed\nstate: reset\n");
  EXPECT_FALSE(fs::exists(cache() / "registries"));
  EXPECT_EQ(read_file_text(cache() / "state/state.json"), k_empty_state);
  EXPECT_EQ(read_file_text(home.config_file()), config_before);
  EXPECT_NE(ci({"registry", "list"}).out.find("a.one | enabled=true | status=not cached"),
            std::string::npos);
}

TEST_F(CacheCommands, ClearWithADefaultClearsOnlyThatRegistry) {
  add_two();
  const std::string dir = (cache() / "registries/a.one").string();
  const RunResult dry = ci({"cache", "clear", "--dry-run"});
  EXPECT_EQ(dry.out, "Dry run\nRegistry cache would be cleared\nregistry: a.one\nremove: " + dir +
                         "\nupdate: " + (cache() / "state/state.json").string() + "\n");
  const RunResult cleared = ci({"cache", "clear", "--yes"});
  ASSERT_EQ(cleared.exit_code, 0) << cleared.err;
  EXPECT_EQ(cleared.out,
            "Registry cache cleared\nregistry: a.one\nremoved: " + dir + "\nstate: updated\n");
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(fs::exists(cache() / "registries/b.two"));
  const std::string state = read_file_text(cache() / "state/state.json");
  EXPECT_EQ(state.find("\"a.one\""), std::string::npos);
  EXPECT_NE(state.find("\"b.two\""), std::string::npos);

  const RunResult again = ci({"cache", "clear", "--yes"});
  EXPECT_EQ(again.exit_code, 20);
  EXPECT_EQ(again.err,
            "Registry is unknown (E3001)\n  registry: a.one\n  reason: no cached data found\n");
  const RunResult unknown = ci({"cache", "clear", "--yes", "--registry", "nope"});
  EXPECT_EQ(unknown.err, "Registry is unknown (E3001)\n  registry: nope\n");
}

TEST_F(CacheCommands, ClearNeverDeletesOutsideTheRegistriesFolder) {
  write_file(home.config_file(), "[[registries]]\nsource = \"/srv/evil/x\"\n");
  write_file(home.state_file(), "{\"registries\": {\"..\": {\"source\": \"/srv/evil/x\"}}}");
  write_file(cache() / "registries/keep/file", "kept");
  const RunResult cleared = ci({"cache", "clear", "--yes", "--registry", "/srv/evil/x"});
  ASSERT_EQ(cleared.exit_code, 0) << cleared.err;
  EXPECT_EQ(cleared.out, "Registry cache cleared\nregistry: ..\nstate: updated\n");
  EXPECT_EQ(read_file_text(cache() / "registries/keep/file"), "kept");
  EXPECT_EQ(read_file_text(home.state_file()), k_empty_state);
}

TEST_F(CacheCommands, PolicyListShowsRecordedPacks) {
  EXPECT_EQ(ci({"policy", "list"}).out, "Cached policy packs\nregistries: 0\n");
  add_two();
  EXPECT_EQ(ci({"policy", "list", "-v"}).out,
            "Cached policy packs\n- a.one\n  source: " + one->source() +
                "\n  packs: 2\npack api\npack web\n- b.two\n  source: " + two->source() +
                "\n  packs: 1\npack docs\n");
}

TEST_F(CacheCommands, PolicyResolveShowsTheSelectorsWithoutLookingThemUp) {
  const std::string unset =
      "Policy selection\nregistry (flag): <unset>\n"
      "registry (config default): <unset>\nregistry (effective): <unset>\n"
      "policy (flag): <unset>\n";
  EXPECT_EQ(ci({"policy", "resolve"}).out, unset);
  EXPECT_EQ(ci({"policy"}).out, unset);
  write_file(home.config_file(), "[defaults]\nregistry = \"a.b\"\npolicy = \"hidden\"\n");
  EXPECT_EQ(ci({"policy", "--policy", "web"}).out,
            "Policy selection\nregistry (flag): <unset>\nregistry (config default): a.b\n"
            "registry (effective): a.b\npolicy (flag): web\n");
  EXPECT_EQ(ci({"policy", "--registry", "x.y"}).out.find("registry (effective): x.y\n") !=
                std::string::npos,
            true);
}

TEST_F(CacheCommands, ExplainListsTheRegistryTargets) {
  write_file(home.config_file(),
             "[[registries]]\nsource = \"/srv/a/one\"\n[[registries]]\nsource = \"/srv/b/two\"\n"
             "[[registries]]\nenabled = false\nsource = \"/srv/c/off\"\n");
  write_file(home.state_file(), "{\"registries\": {\"com.b\": {\"source\": \"/srv/b/two\"}}}");
  EXPECT_EQ(ci({"explain", "-C", "/some/where"}).out,
            "Resolution\ncwd: /some/where\nregistry targets: 2\n- a.one\n  source: /srv/a/one\n"
            "  enabled: true\n- com.b\n  source: /srv/b/two\n  enabled: true\n");
  const RunResult unknown = ci({"explain", "--registry", "nope"});
  EXPECT_EQ(unknown.exit_code, 20);
  EXPECT_EQ(unknown.out, "Resolution\ncwd: .\n");
  EXPECT_EQ(unknown.err, "Registry is unknown (E3001)\n  registry: nope\n");
  EXPECT_NE(ci({"explain", "--registry", "c.off"})
                .out.find("- c.off\n  source: /srv/c/off\n  "
                          "enabled: false\n"),
            std::string::npos);
}

}  // namespace
}  // namespace vorla
