// The registry commands driven through the built executable, with real git registries in a
// temporary home.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "registry/staging.hpp"
#include "support/pty.hpp"
#include "support/temp_home.hpp"

namespace vorla {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;
using test::make_pack_repo;
using test::make_registry;
using test::read_file_text;
using test::RunOptions;
using test::RunResult;
using test::TempHome;
using test::write_file;

// Runs the built executable against real git registries created under a temporary root, and checks
// `registry add`, `list`, `remove` and `refresh`. It also checks the staging cleanup done by
// `add`, `refresh` and `cache clear`. Each test drives the binary through the fixture's `vorla` or
// `ci` helpers and asserts the exact stdout, stderr and exit code. It then inspects the files the
// binary leaves behind: the TOML config, the JSON state, and the per-registry folders under
// `.cache/vorla/registries`. The width test runs the binary on a pseudo-terminal. The kill test
// starts the process itself with `posix_spawn` so it can SIGKILL the whole process group
// mid-refresh.
const fs::path k_vorla = VORLA_BINARY;

class RegistryCommand : public ::testing::Test {
 protected:
  // Every invocation goes through `home.run`, so the child sees the temporary home rather than the
  // real one. `extra` carries further run options, such as the environment override in the
  // non-UTF-8 cache test.
  RunResult vorla(std::vector<std::string> args, const RunOptions& extra = {}) const {
    return home.run(k_vorla, args, extra);
  }
  // Plain output, no prompts.
  RunResult ci(std::vector<std::string> args) const {
    // `--ci` goes first so it comes before the subcommand. `args` is taken by value, so the
    // caller's vector is left unchanged.
    args.insert(args.begin(), "--ci");
    return vorla(args);
  }
  // Remotes live under the temporary root, apart from the home folder whose `.config` and `.cache`
  // the binary writes.
  fs::path remote(std::string_view rel) const { return home.root() / "remotes" / rel; }
  // Registry caches are keyed by the registry id (for example `acme.tools`), not by the source
  // path.
  fs::path cache_dir(std::string_view id) const {
    return home.home() / ".cache/vorla/registries" / id;
  }
  std::string config_text() const { return read_file_text(home.config_file()); }
  std::string state_text() const { return read_file_text(home.state_file()); }

  // acme/tools with an embedded pack "web" and an external pack "backend".
  GitRepo acme_tools() const {
    // The backend repo is created first because the registry manifest needs its source to list
    // `backend` as an external pack. An empty source in a pack entry, as for `web`, makes the pack
    // embedded in the registry.
    GitRepo backend = make_pack_repo(remote("backend"), "backend");
    return make_registry(remote("acme/tools"), "acme", "tools",
                         {{"web", {}, {}}, {"backend", backend.source(), {}}});
  }

  // GoogleTest builds a new fixture for every test, so each test starts with an empty home.
  TempHome home;
};

TEST_F(RegistryCommand, FirstAddClonesRecordsAndBecomesTheDefault) {
  GitRepo registry = acme_tools();
  // The trailing `//` is dropped: the output, and the config written below, show the source
  // without it.
  const RunResult added = ci({"registry", "add", registry.source() + "//"});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  EXPECT_EQ(added.err, "");
  EXPECT_EQ(added.out, "Resolving registry\nsource: " + registry.source() +
                           "\nRegistry added\nsource: " + registry.source() +
                           "\nregistry: acme.tools\npolicy packs discovered: 2\n"
                           "policy packs added: 2\npolicy packs updated: 0\n"
                           "default registry: acme.tools\n");
  // The config records only the source and the enabled flag. The id `acme.tools` appears only as
  // the default, and it comes from the registry's manifest.
  EXPECT_EQ(config_text(),
            "[defaults]\nregistry = \"acme.tools\"\nnon_interactive = false\n\n"
            "[[registries]]\nenabled = true\nsource = \"" +
                registry.source() + "\"\n");
  EXPECT_NE(state_text().find("\"acme.tools\": {"), std::string::npos);
  // The external pack is cloned into the registry's cache folder beside the embedded one.
  EXPECT_TRUE(fs::is_regular_file(cache_dir("acme.tools") / "backend" / "policy.toml"));

  // A second registry keeps the first default and still reports it.
  GitRepo other = make_registry(remote("beta/extra"), "beta", "extra", {{"api", {}, {}}});
  const RunResult second = ci({"registry", "add", other.source()});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  // Adding a second registry does not move the default to it. The summary still ends with the
  // first registry as the default.
  EXPECT_NE(second.out.find("registry: beta.extra\n"), std::string::npos);
  EXPECT_TRUE(second.out.ends_with("default registry: acme.tools\n"));
}

TEST_F(RegistryCommand, AddingAConfiguredSourceFailsBeforeCloningEvenInDryRun) {
  GitRepo registry = acme_tools();
  ASSERT_EQ(ci({"registry", "add", registry.source()}).exit_code, 0);
  const std::string config_before = config_text();
  // Both passes expect the same failure, so the duplicate check runs before any clone, even in
  // dry-run mode.
  for (const bool dry : {false, true}) {
    // A single trailing slash still matches the recorded source, so the comparison uses the
    // trimmed form.
    std::vector<std::string> args = {"registry", "add", registry.source() + "/"};
    if (dry) args.push_back("--dry-run");
    const RunResult again = ci(args);
    EXPECT_EQ(again.exit_code, 20);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err,
              "Registry is unknown (E3001)\n  reason: registry already configured\n"
              "  source: " +
                  registry.source() + "\n");
  }
  EXPECT_EQ(config_text(), config_before);
}

TEST_F(RegistryCommand, DryRunAddWritesNothing) {
  // This source does not exist, which shows a dry run never contacts it; the echoed source has its
  // trailing slash removed.
  const RunResult dry = ci({"registry", "add", "/srv/git/acme/tools/", "--dry-run"});
  EXPECT_EQ(dry.exit_code, 0);
  EXPECT_EQ(dry.out, "Dry run\nRegistry would be added\nsource: /srv/git/acme/tools\n");
  EXPECT_FALSE(fs::exists(home.home() / ".config"));
  EXPECT_FALSE(fs::exists(home.home() / ".cache"));
}

TEST_F(RegistryCommand, AFailedAddCleansUpButSparesAnotherRegistrysCache) {
  // Another registry whose manifest id equals the guessed id of the source added next.
  GitRepo other = make_registry(remote("elsewhere/reg"), "acme", "tools", {{"web", {}, {}}});
  ASSERT_EQ(ci({"registry", "add", other.source()}).exit_code, 0);
  const std::string config_before = config_text();
  const std::string state_before = state_text();

  // A leftover folder under the guessed id of a source that no registry has recorded.
  write_file(cache_dir("gone.repo") / "leftover", "x");
  // Nothing was created at `remotes/acme/tools`, so git fails with exit 41. The id guessed from
  // this path is `acme.tools`, the same as the manifest id of the registry added above.
  const RunResult failed = ci({"registry", "add", remote("acme/tools").string()});
  EXPECT_EQ(failed.exit_code, 41);
  EXPECT_NE(failed.err.find("operation: git command failed"), std::string::npos);
  EXPECT_EQ(config_text(), config_before);
  EXPECT_EQ(state_text(), state_before);
  // The other registry's cache survives, even though its folder name matches the guessed id of the
  // failed add.
  EXPECT_TRUE(fs::exists(cache_dir("acme.tools") / "web" / "policy.toml"));

  const RunResult gone = ci({"registry", "add", remote("gone/repo").string()});
  EXPECT_EQ(gone.exit_code, 41);
  // A folder under a guessed id that no registry records is removed once the add fails.
  EXPECT_FALSE(fs::exists(cache_dir("gone.repo")));
}

TEST_F(RegistryCommand, AnAddThatFailsAfterPromotionRemovesItsCacheFolder) {
  GitRepo registry = make_registry(remote("acme/tools"), "acme", "tools", {{"web", {}, {}}});
  // Deleting the templates after creation leaves a registry that clones but fails pack validation.
  registry.remove("web/templates");
  registry.commit("break the pack");
  const RunResult failed = ci({"registry", "add", registry.source()});
  EXPECT_EQ(failed.exit_code, 21);
  // The reported path is inside the final cache folder, so validation runs after the copy has been
  // moved into place. The folder is then deleted, and neither config nor state is written.
  EXPECT_EQ(failed.err, "Policy Pack is missing templates (E4005)\n  path: " +
                            (cache_dir("acme.tools") / "web" / "templates").string() + "\n");
  EXPECT_FALSE(fs::exists(cache_dir("acme.tools")));
  EXPECT_FALSE(fs::exists(home.config_file()));
  EXPECT_FALSE(fs::exists(home.state_file()));
}

TEST_F(RegistryCommand, ListShowsConfiguredNeverSyncedAndStateOnlyRegistries) {
  GitRepo registry = acme_tools();
  ASSERT_EQ(ci({"registry", "add", registry.source()}).exit_code, 0);
  // A registry configured by hand but never synchronised, and one left only in the state.
  write_file(home.config_file(), config_text() + "\n[[registries]]\nsource = \"/srv/b/never\"\n");
  std::string state = state_text();
  // `"registries": {` is 15 characters long, so the orphan entry is inserted right after the
  // opening brace of the registries map.
  state.insert(state.find("\"registries\": {") + 15,
               "\n    \"zz.orphan\": {\"source\": \"/srv/orphan\", \"last_sync_at\": \"7\"},");
  write_file(home.state_file(), state);

  const RunResult listed = ci({"registry", "list"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  // `lines` is the whole stdout as one string, not split into lines.
  const auto lines = listed.out;
  // The default registry comes first and is marked with `*`. Its last_sync value is not asserted.
  EXPECT_TRUE(
      lines.starts_with("Registries\nacme.tools * | enabled=true | status=cached | "
                        "packs=2 | last_sync="));
  EXPECT_NE(lines.find(" | source=" + registry.source() + "\n"), std::string::npos);
  // A hand-written entry gets the id `b.never` from its path. Since it was never synchronised, it
  // has no cache, no packs and no sync time.
  EXPECT_NE(lines.find("b.never | enabled=true | status=not cached | packs=0 | "
                       "last_sync=<never> | source=/srv/b/never\n"),
            std::string::npos);
  // An id found only in the state is listed last, with `<state-only>` in place of an enabled flag
  // and with its stored sync value shown as is.
  EXPECT_TRUE(
      lines.ends_with("zz.orphan | enabled=<state-only> | status=cached | packs=0 | "
                      "last_sync=7 | source=/srv/orphan\n"));

  // --registry moves the mark; `registry` alone lists too; --json keeps only the rows.
  const RunResult marked = ci({"registry", "--registry", "/srv/b/never"});
  // `--registry` takes a source and moves the `*` mark to the matching registry for this run only.
  EXPECT_NE(marked.out.find("acme.tools | "), std::string::npos);
  EXPECT_NE(marked.out.find("b.never * | "), std::string::npos);
  // This run uses `vorla` directly, without `--ci`.
  const RunResult json = vorla({"registry", "list", "--json"});
  EXPECT_FALSE(json.out.starts_with("Registries"));
  // Three newlines mean one line for each of the three registries, with no heading.
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 3);
  // `-q` suppresses the list completely.
  EXPECT_EQ(ci({"registry", "list", "-q"}).out, "");
}

TEST_F(RegistryCommand, ListWithoutRegistriesWarns) {
  const RunResult listed = ci({"registry", "list"});
  EXPECT_EQ(listed.exit_code, 0);
  // Having no registries is not an error: the exit code is 0 and the warning goes to stderr.
  EXPECT_EQ(listed.out, "");
  EXPECT_EQ(listed.err, "No registries configured\n");
}

TEST_F(RegistryCommand, HumanListLayoutFollowsTheTerminalWidth) {
  const std::string source = "/srv/git/a-very-long-organisation-name/registry-of-packs";
  write_file(home.config_file(), "[[registries]]\nsource = \"" + source + "\"\n");
  const std::string id = "a-very-long-organisation-name.registry-of-packs";
  // In the narrower table, the source is cut to its first 39 characters followed by an ellipsis.
  const std::string cut = source.substr(0, 39) + "\u2026";
  struct Case {
    unsigned short columns;
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
  };
  // At 130 columns the full table fits, with the whole source. At 110, the Enabled and Last Sync
  // columns are dropped and the source is cut. At 80, the table gives way to an indented list with
  // no box-drawing characters.
  const Case cases[] = {
      {130,
       {"\u2502 Registry", "\u2502 Enabled \u2502", "\u2502 Last Sync", "\u2502 " + source},
       {cut}},
      {110, {"\u2502 Registry", "\u2502 Status", "\u2502 " + cut}, {"Enabled", "Last Sync"}},
      {80,
       {"- " + id + "\n", "  enabled: true\n", "  status: not cached\n", "  packs: 0\n",
        "  last sync: <never>\n", "  source: " + source + "\n"},
       {"\u2502"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    // A pseudo-terminal of 24 rows by `c.columns` columns, without `--ci`, makes the binary pick
    // its human layout from the terminal width.
    auto child =
        test::PtyProcess::spawn(k_vorla, {"registry", "list"}, home.options(), {24, c.columns});
    EXPECT_EQ(child.wait(), 0);
    const std::string shown = child.plain_output();
    for (const auto& text : c.shown) EXPECT_NE(shown.find(text), std::string::npos) << shown;
    for (const auto& text : c.hidden) EXPECT_EQ(shown.find(text), std::string::npos) << shown;
  }
}

TEST_F(RegistryCommand, RemoveByManifestIdDeletesConfigStateAndCache) {
  GitRepo registry = acme_tools();
  ASSERT_EQ(ci({"registry", "add", registry.source()}).exit_code, 0);

  // Removal is by manifest id here. The dry run lists the cache folder, config and state paths
  // without touching any of them.
  const RunResult dry = ci({"registry", "remove", "acme.tools", "--dry-run", "-v"});
  EXPECT_EQ(dry.exit_code, 0);
  const std::string dir = cache_dir("acme.tools").string();
  EXPECT_EQ(dry.out,
            "Dry run\nRegistry would be removed\nregistry: acme.tools\n"
            "would remove cache dir " +
                dir + "\nwould remove cache dir " + dir + "\nconfig: " +
                home.config_file().string() + "\nstate: " + home.state_file().string() + "\n");

  // Without `--yes`, non-interactive removal is refused as a cancellation with exit code 2, and
  // the cache is kept.
  const RunResult refused = ci({"registry", "remove", "acme.tools"});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.err, "Operation cancelled (E0001)\n");
  EXPECT_TRUE(fs::exists(cache_dir("acme.tools")));

  // With `-vv`, the ids and sources matched for removal are printed before the cache folder is
  // removed.
  const RunResult removed = ci({"registry", "remove", "acme.tools", "--yes", "-vv"});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(removed.out,
            "candidate_ids=[acme.tools]\nheuristic_ids=[acme.tools]\n"
            "candidate_sources=[" +
                registry.source() + "]\nremoved cache dir " + dir +
                "\nRegistry removed\nregistry: acme.tools\n");
  EXPECT_FALSE(fs::exists(cache_dir("acme.tools")));
  // The `[defaults]` table survives, but its `registry` key goes with the removed registry.
  EXPECT_EQ(config_text(), "[defaults]\nnon_interactive = false\n");
  EXPECT_EQ(state_text(), "{\n  \"registries\": {}\n}");

  const RunResult unknown = ci({"registry", "remove", "acme.tools"});
  EXPECT_EQ(unknown.exit_code, 20);
  // A second removal finds nothing and fails with exit code 20.
  EXPECT_EQ(unknown.err, "Registry is unknown (E3001)\n  registry: acme.tools\n");
}

TEST_F(RegistryCommand, RemoveNeverDeletesOutsideTheRegistriesFolder) {
  // A hand-edited state whose id climbs out of the cache.
  write_file(home.config_file(), "[[registries]]\nsource = \"/srv/evil/x\"\n");
  // The id `..` would place this registry's cache folder at `.cache/vorla` itself.
  write_file(home.state_file(), "{\"registries\": {\"..\": {\"source\": \"/srv/evil/x\"}}}");
  write_file(home.home() / ".cache/vorla/registries/keep/file", "kept");
  const RunResult removed = ci({"registry", "remove", "/srv/evil/x", "--yes"});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  // The sibling folder survives the removal, while the state entry is still dropped.
  EXPECT_EQ(read_file_text(home.home() / ".cache/vorla/registries/keep/file"), "kept");
  EXPECT_EQ(state_text(), "{\n  \"registries\": {}\n}");
}

TEST_F(RegistryCommand, RefreshSynchronisesEveryEnabledRegistryOrOnlyTheDefault) {
  GitRepo one = make_registry(remote("a/one"), "a", "one", {{"web", {}, {}}});
  GitRepo two = make_registry(remote("b/two"), "b", "two", {{"api", {}, {}}});
  // The config has no default, so every enabled registry is refreshed. The disabled `/off` entry
  // does not exist, and it never appears in the output.
  write_file(home.config_file(), "[[registries]]\nsource = \"" + one.source() +
                                     "\"\n[[registries]]\nsource = \"" + two.source() +
                                     "\"\n[[registries]]\nenabled = false\nsource = \"/off\"\n");
  const RunResult refreshed = ci({"registry", "refresh"});
  ASSERT_EQ(refreshed.exit_code, 0) << refreshed.err;
  // Each registry's summary is printed in config order, with one blank line between them.
  EXPECT_EQ(refreshed.out,
            "Refreshing registry " + one.source() + "\nRefreshing registry " + two.source() +
                "\nRegistry refreshed\nregistry: a.one\nsource: " + one.source() +
                "\npolicy packs discovered: 1\npolicy packs added: 1\npolicy packs removed: 0\n"
                "policy packs updated: 0\nexternal policy packs updated: 0\n\n"
                "Registry refreshed\nregistry: b.two\nsource: " +
                two.source() +
                "\npolicy packs discovered: 1\npolicy packs added: 1\npolicy packs removed: 0\n"
                "policy packs updated: 0\nexternal policy packs updated: 0\n");
  EXPECT_NE(state_text().find("\"b.two\""), std::string::npos);

  // When the second fails, nothing is saved.
  const std::string state_before = state_text();
  // Registry two now has a manifest that does not parse, and registry one gains a `docs` pack.
  // Registry one comes first, so it is processed before two fails.
  two.write("vorla.toml", "broken = ");
  two.commit("break");
  one.add_pack("docs");
  one.write("vorla.toml", test::manifest_text("a", "one", {{"web", {}, {}}, {"docs", {}, {}}}));
  one.commit("docs");
  const RunResult failed = ci({"registry", "refresh"});
  EXPECT_EQ(failed.exit_code, 20);
  // The state is unchanged, so the result for registry one is not saved when a later registry
  // fails.
  EXPECT_EQ(state_text(), state_before);

  // With a default, only the default is refreshed.
  write_file(home.config_file(), "[defaults]\nregistry = \"a.one\"\n" + config_text());
  const RunResult only = ci({"registry", "refresh"});
  ASSERT_EQ(only.exit_code, 0) << only.err;
  EXPECT_EQ(only.out.find(two.source()), std::string::npos);
  // The docs pack is reported as added again, because the failed refresh above saved nothing.
  EXPECT_NE(only.out.find("policy packs added: 1\n"), std::string::npos);
}

TEST_F(RegistryCommand, RefreshWithoutTargetsOrWithAnUnknownFlagFails) {
  // With no config at all, the refresh fails with exit code 20 and suggests `registry add`.
  const RunResult none = ci({"registry", "refresh"});
  EXPECT_EQ(none.exit_code, 20);
  EXPECT_EQ(none.err,
            "Registry is unknown (E3001)\n  hint: no enabled registries configured; "
            "run `vorla registry add <source>`\n");
  write_file(home.config_file(), "[[registries]]\nsource = \"/srv/a/b\"\n");
  const RunResult unknown = ci({"registry", "refresh", "--registry", "x.y"});
  EXPECT_EQ(unknown.err, "Registry is unknown (E3001)\n  registry: x.y\n");
  const RunResult dry = ci({"registry", "refresh", "--dry-run"});
  // The dry run names the configured source, which does not exist, without touching it.
  EXPECT_EQ(dry.out, "Dry run\nRegistry would be refreshed\nsource: /srv/a/b\n");
}

// A refresh of a commit that breaks a pack fails as before, but the cache keeps the working copy
// the state describes: its commit, its files, and `init` from it.
TEST_F(RegistryCommand, AFailedRefreshKeepsTheWorkingCopyAndInitStillWorks) {
  GitRepo registry = acme_tools();
  ASSERT_EQ(ci({"registry", "add", registry.source()}).exit_code, 0);
  // The head is recorded before the pack is broken, so the cache can be checked against it after
  // the refresh fails.
  const std::string good = registry.head();
  const std::string state_before = state_text();
  registry.remove("web/templates");
  registry.commit("break the pack");

  const RunResult failed = ci({"registry", "refresh"});
  EXPECT_EQ(failed.exit_code, 21);
  EXPECT_EQ(failed.err, "Policy Pack is missing templates (E4005)\n  path: " +
                            (cache_dir("acme.tools") / "web" / "templates").string() + "\n");
  EXPECT_EQ(state_text(), state_before);
  // `git rev-parse` ends its output with a newline, so the expected value appends one.
  EXPECT_EQ(test::git(cache_dir("acme.tools"), {"rev-parse", "HEAD"}), good + "\n");
  // The staging folder used by the failed refresh is gone.
  EXPECT_TRUE(fs::is_empty(home.home() / ".cache/vorla/tmp"));

  const RunResult listed = ci({"registry", "list"});
  EXPECT_NE(listed.out.find("status=cached"), std::string::npos) << listed.out;
  // `init` with pack `web` still works, reading from the kept copy.
  const RunResult init = ci({"init", "--policy", "web", "proj"});
  EXPECT_EQ(init.exit_code, 0) << init.err;
  EXPECT_NE(init.out.find("Project created successfully."), std::string::npos) << init.out;
}

// Staging folders are named after the run that made them: those of runs that ended are removed by
// the next `registry add`, `registry refresh` or `cache clear`; a running one's never.
TEST_F(RegistryCommand, StagingFoldersOfEndedRunsAreRemovedAndLiveOnesKept) {
  const fs::path tmp = home.home() / ".cache/vorla/tmp";
  // `current_run` describes this test process. The binary sees it as alive, so its folder counts
  // as live.
  const registry::RunId self = registry::current_run();  // this test: a live process
  const fs::path live = tmp / registry::run_folder_name(self);
  // The same pid with a different start value names a run that has ended, as if the pid had been
  // reused.
  const fs::path ended = tmp / registry::run_folder_name({self.pid, self.start + 1});
  GitRepo registry = acme_tools();
  const std::vector<std::vector<std::string>> commands = {
      {"registry", "add", registry.source()},
      {"registry", "refresh"},
      {"--yes", "cache", "clear"},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command[1]);
    // Both staging folders are recreated before each command, because the previous command removed
    // the ended one.
    for (const auto& dir : {live, ended}) write_file(dir / "registry-x-1" / "vorla.toml", "x");
    // `cache list` leaves the ended run's folder in place, so only the commands listed above clean
    // up.
    EXPECT_EQ(ci({"cache", "list"}).exit_code, 0);
    EXPECT_TRUE(fs::exists(ended));

    const RunResult run = ci(command);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_EQ(read_file_text(live / "registry-x-1" / "vorla.toml"), "x");
  }
}

TEST_F(RegistryCommand, ACacheFolderWhoseNameIsNotUtf8IsUsedByteForByte) {
  const fs::path cache = home.root() / "caf\xE9";
  // The cache root is redirected through `XDG_CACHE_HOME` to a folder whose name holds the byte
  // 0xE9 on its own, which is not valid UTF-8.
  const RunOptions latin1{{}, {{"XDG_CACHE_HOME", cache.string()}}};
  GitRepo registry = acme_tools();
  // `refresh` runs second and relies on the registry added in the first pass.
  for (const char* command : {"add", "refresh"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {"--ci", "registry", command};
    if (std::string_view(command) == "add") args.push_back(registry.source());
    const RunResult run = vorla(args, latin1);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(fs::is_regular_file(cache / "vorla/registries/acme.tools/web/policy.toml"));
    EXPECT_TRUE(fs::is_regular_file(cache / "vorla/registries/acme.tools/backend/policy.toml"));
    // No folder named with the UTF-8 replacement character is created, so the name is never
    // converted through a lossy decoding.
    EXPECT_FALSE(fs::exists(home.root() / "caf\xEF\xBF\xBD"));
    EXPECT_TRUE(fs::is_empty(cache / "vorla/tmp"));
  }
}

// `registry refresh` killed with SIGKILL (with its git children) at random moments: the registry
// always keeps a working copy of one of its commits, and the next refresh cleans up after it.
TEST_F(RegistryCommand, RefreshesKilledAtRandomMomentsNeverLeaveTheRegistryWithoutItsCopy) {
  GitRepo registry = make_registry(remote("acme/tools"), "acme", "tools", {{"web", {}, {}}});
  ASSERT_EQ(ci({"registry", "add", registry.source()}).exit_code, 0);
  // `commits` collects every head the registry has had. After each kill, the cached copy must be
  // at one of them.
  std::set<std::string> commits = {registry.head()};
  const auto started = std::chrono::steady_clock::now();
  // The first refresh is timed so that each kill can land anywhere within about one refresh.
  ASSERT_EQ(ci({"registry", "refresh"}).exit_code, 0);
  const auto one_refresh = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);

  std::vector<std::string> argv_text = {k_vorla.string(), "--ci", "registry", "refresh"};
  std::vector<char*> argv;
  // `data()` gives a writable `char*` into each string, so `argv_text` and `env_text` must outlive
  // the spawn.
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = test::child_environment(home.options());
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // The fixed seed makes the kill delays the same on every run.
  std::mt19937 random(20261213);
  // Delays run from 0 up to 1.25 times a measured refresh. For example, a 40000 µs refresh gives
  // delays of 0 to 50000 µs, so some kills come after the refresh has already finished.
  std::uniform_int_distribution<long> delay(0, one_refresh.count() * 5 / 4);
  const fs::path copy = cache_dir("acme.tools");
  for (int i = 0; i < 20; ++i) {
    // Every iteration creates a new commit, so each refresh has a change to apply when it is
    // killed.
    registry.write("web/templates/README.md", std::to_string(i));
    commits.insert(registry.commit());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // With group id 0, the child leads a new group whose id is its own pid. That lets the kill on
    // `-pid` reach git children started by the refresh too.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // its own group, git children too
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    // Stdout and stderr of the killed runs go to `/dev/null`.
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // `posix_spawn` does not search PATH, so `argv[0]` holds the full path to the binary.
    ASSERT_EQ(::posix_spawn(&pid, argv[0], &quiet, &attr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&quiet);
    posix_spawnattr_destroy(&attr);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    ::kill(-pid, SIGKILL);
    // Waiting reaps the killed leader before the cache is inspected. Its exit status is not
    // checked.
    int status = 0;
    ::waitpid(pid, &status, 0);

    ASSERT_TRUE(fs::is_regular_file(copy / "web/policy.toml")) << "after kill " << i;
    const std::string head = test::git(copy, {"rev-parse", "HEAD"});
    // The trailing newline from git is removed before the head is looked up in `commits`.
    ASSERT_TRUE(commits.contains(head.substr(0, head.size() - 1))) << head;
  }
  const RunResult last = ci({"registry", "refresh"});
  EXPECT_EQ(last.exit_code, 0) << last.err;
  // A normal refresh afterwards brings the copy to the latest commit and clears any staging
  // folders the killed runs left behind.
  EXPECT_EQ(test::git(copy, {"rev-parse", "HEAD"}), registry.head() + "\n");
  EXPECT_TRUE(fs::is_empty(home.home() / ".cache/vorla/tmp"));
}

}  // namespace
}  // namespace vorla
