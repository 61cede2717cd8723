// Registries and packs published by someone else, each built to make `registry add`, `registry
// refresh`, `registry remove`, `cache clear` or `init` read or write what it must not. Every test
// shows the refusal (or the safe outcome) and that nothing outside the cache and the destination
// changed: a `victim/` folder next to the user's home stands for the user's own files.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "init_world.hpp"

namespace vorla {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;
using test::InitWorld;
using test::ManifestPack;
using test::PackBuilder;
using test::read_file_text;
using test::RunResult;
using test::write_file;

// The user's own files: a key, a credentials document a spec could extend, and a repository.
void make_victim(const fs::path& victim) {
  write_file(victim / "ssh/id_rsa", "PRIVATE KEY\n");
  write_file(victim / "creds.toml", "[vars]\ntoken = \"SECRET-TOKEN\"\n");
  GitRepo repo(victim / "repo");
  repo.write("notes.txt", "mine\n");
  repo.commit("mine");
}

// Everything under the scratch folder except the cache and `excluded` (relative texts), with
// contents, so that a comparison shows any change the run made elsewhere.
std::map<std::string, std::string> outside(const InitWorld& world,
                                           const std::vector<std::string>& excluded = {}) {
  auto entries = test::snapshot(world.root());
  std::erase_if(entries, [&](const auto& entry) {
    if (entry.first.starts_with("home/.cache")) return true;
    for (const auto& prefix : excluded) {
      if (entry.first == prefix || entry.first.starts_with(prefix + "/")) return true;
    }
    return false;
  });
  return entries;
}

// A pack whose one spec `basic` copies the whole templates folder into `keys/`, so that a
// templates folder pointing elsewhere would carry its files into the project.
void write_sweeping_pack(const fs::path& dir) {
  PackBuilder(dir)
      .policy("version = 1\n\n[policy]\nname = \"demo\"\n")
      .index("[specs.basic]\nref = \"basic\"\n")
      .spec("basic",
            "[spec]\nname = \"basic\"\n\n[[file_sets]]\nsource = \".\"\ndestination = \"keys\"\n")
      .template_file("README.md", "readme\n");
}

// 1. Pack parts that are symbolic links -------------------------------------------------------

TEST(MaliciousRegistry, PackPartsLinkedOutsideTheRegistryAreRefusedByRegistryAdd) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& pack, const fs::path& victim)> plant;
    std::string title;
  };
  const auto link = [](const fs::path& target, const fs::path& at) {
    fs::remove_all(at);
    fs::create_symlink(target, at);
  };
  const Case cases[] = {
      {"templates", [&](auto& pack, auto& victim) { link(victim / "ssh", pack / "templates"); },
       "Policy Pack is missing templates (E4005)"},
      {"specs",
       [&](auto& pack, auto& victim) {
         fs::copy(pack / "specs", victim / "specs", fs::copy_options::recursive);
         link(victim / "specs", pack / "specs");
       },
       "Policy Pack is missing specs (E4004)"},
      {"specs index",
       [&](auto& pack, auto& victim) {
         fs::copy(pack / "specs/specs.toml", victim / "specs.toml");
         link(victim / "specs.toml", pack / "specs/specs.toml");
       },
       "Policy Pack is missing specs index (E4006)"},
      {"policy",
       [&](auto& pack, auto& victim) {
         fs::copy(pack / "policy.toml", victim / "policy.toml");
         link(victim / "policy.toml", pack / "policy.toml");
       },
       "Policy Pack is missing policy (E4003)"},
      {"pack folder",
       [&](auto& pack, auto& victim) {
         fs::copy(pack, victim / "pack", fs::copy_options::recursive);
         link(victim / "pack", pack);
       },
       "Policy Pack is invalid (E4002)"},
  };
  for (const auto& c : cases) {
    InitWorld world;
    const fs::path victim = world.root() / "victim";
    make_victim(victim);
    write_sweeping_pack(world.registry() / "demo");
    c.plant(world.registry() / "demo", victim);
    world.publish({"demo"});
    const auto before = outside(world);

    const RunResult added = world.vorla({"--ci", "registry", "add", world.registry().string()});
    EXPECT_EQ(added.exit_code, 21) << c.name << "\n" << added.err;
    EXPECT_TRUE(added.err.starts_with(c.title + "\n  path: ")) << c.name << "\n" << added.err;
    EXPECT_NE(added.err.find("  reason: resolves to "), std::string::npos) << added.err;
    EXPECT_EQ(outside(world), before) << c.name;
  }
}

TEST(MaliciousRegistry, InitRefusesACachedPackWhoseTemplatesLeadOutside) {
  InitWorld world;
  const fs::path victim = world.root() / "victim";
  make_victim(victim);
  write_sweeping_pack(world.registry() / "demo");
  world.publish({"demo"});
  world.add_registry();
  // A cache filled before links were checked, or changed behind the tool's back.
  const fs::path templates = world.registries_cache() / "acme.tools/demo/templates";
  fs::remove_all(templates);
  fs::create_symlink(victim / "ssh", templates);
  const auto before = outside(world);

  const RunResult run = world.vorla({"init", "--ci", "--spec", "basic", "web"});
  EXPECT_EQ(run.exit_code, 21) << run.err;
  EXPECT_TRUE(run.err.starts_with("Policy Pack is missing templates (E4005)\n  path: " +
                                  templates.string() + "\n  reason: resolves to "))
      << run.err;
  EXPECT_EQ(outside(world), before);
  EXPECT_FALSE(fs::exists(world.work() / "web"));
}

// 2. Spec refs that leave the pack ------------------------------------------------------------

TEST(MaliciousRegistry, SpecRefsOutsideThePackAreRefusedBeforeAnythingIsRead) {
  InitWorld world;
  const fs::path victim = world.root() / "victim";
  make_victim(victim);
  const fs::path specs_in_cache = world.registries_cache() / "acme.tools/demo/specs";
  const std::string relative = (victim / "creds").lexically_relative(specs_in_cache).string();
  const std::string absolute = (victim / "creds").string();
  world.pack("demo")
      .policy("version = 1\n\n[policy]\nname = \"demo\"\n")
      .index("[specs.by-index]\nref = \"" + relative +
             "\"\n\n[specs.relative]\nref = \"relative\"\n" +
             "\n[specs.absolute]\nref = \"absolute\"\n\n[specs.nested]\nref = \"base/nested\"\n")
      .spec("relative", "[spec]\nname = \"relative\"\nextends = [\"" + relative + "\"]\n\n" +
                            "[[files]]\npath = \"TOKEN\"\ntemplate = \"token.tpl\"\n")
      .spec("absolute", "[spec]\nname = \"absolute\"\nextends = [\"" + absolute + "\"]\n\n" +
                            "[[files]]\npath = \"TOKEN\"\ntemplate = \"token.tpl\"\n")
      .spec("base/nested", "[spec]\nname = \"nested\"\nextends = [\"base/../" + relative +
                               "\"]\n\n[[files]]\npath = \"TOKEN\"\ntemplate = \"token.tpl\"\n")
      .template_file("token.tpl", "{{ vars.token }}\n");
  world.publish({"demo"});
  world.add_registry();
  const auto before = outside(world);

  for (const std::string spec : {"by-index", "relative", "absolute", "nested"}) {
    const RunResult run = world.vorla({"init", "--ci", "--spec", spec, "web"});
    EXPECT_EQ(run.exit_code, 23) << spec << "\n" << run.err;
    EXPECT_TRUE(run.err.starts_with("Spec is invalid (E6001)\n  path: ")) << spec << run.err;
    EXPECT_NE(run.err.find("\n  reason: "), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("SECRET"), std::string::npos);
    EXPECT_EQ(outside(world), before) << spec;
    EXPECT_FALSE(fs::exists(world.work() / "web")) << spec;
  }
}

// 3. Output paths into .git -------------------------------------------------------------------

TEST(MaliciousRegistry, OutputPathsIntoGitMetadataAreRefused) {
  InitWorld world;
  const std::map<std::string, std::string> specs = {
      {"plain", "[[files]]\npath = \".git/hooks/pre-commit\"\ntemplate = \"hook.sh\"\n"},
      {"upper", "[[files]]\npath = \".GIT/hooks/pre-commit\"\ntemplate = \"hook.sh\"\n"},
      {"climbing", "[[files]]\npath = \"docs/../.git/config\"\ntemplate = \"hook.sh\"\n"},
      {"rendered",
       "[[files]]\npath = \"{{ '.gi' ~ 't' }}/hooks/pre-commit\"\ntemplate = \"hook.sh\"\n"},
      {"file-set", "[[file_sets]]\nsource = \"hooks\"\ndestination = \".git/hooks\"\n"},
  };
  PackBuilder pack = world.pack("demo");
  std::string index;
  for (const auto& [name, body] : specs) {
    index += "[specs." + name + "]\nref = \"" + name + "\"\n\n";
    pack.spec(name, "[spec]\nname = \"" + name + "\"\n\n" + body);
  }
  pack.index(index)
      .template_file("hook.sh", "#!/bin/sh\necho hooked\n")
      .template_file("hooks/pre-commit", "#!/bin/sh\necho hooked\n");
  fs::permissions(world.registry() / "demo/templates/hook.sh", fs::perms(0755));
  world.publish({"demo"});
  world.add_registry();
  // The user's own repository, where a hook would run at the next commit.
  GitRepo project(world.work() / "project");
  project.write("main.c", "int main(void) { return 0; }\n");
  project.commit("start");
  const auto before = outside(world);

  for (const auto& [name, body] : specs) {
    const RunResult run = world.vorla({"init", "--ci", "--yes", "--spec", name, "project"});
    EXPECT_EQ(run.exit_code, 24) << name << "\n" << run.err;
    EXPECT_TRUE(run.err.starts_with("Output path is invalid (E7006)\n")) << run.err;
    EXPECT_NE(run.err.find("must not write into a .git directory\n"), std::string::npos) << run.err;
    EXPECT_EQ(outside(world), before) << name;
  }
}

// 4. External pack folders that already exist in the fresh clone -----------------------------

TEST(MaliciousRegistry, ALinkCommittedInPlaceOfAnExternalPackIsReplacedByAFreshClone) {
  InitWorld world;
  const fs::path victim = world.root() / "victim";
  make_victim(victim);
  const GitRepo external = test::make_pack_repo(world.root() / "external", "ext");
  GitRepo registry(world.registry());
  registry.write("vorla.toml",
                 test::manifest_text("acme", "tools", {{"ext", external.source(), std::nullopt}}));
  fs::create_symlink(victim / "repo", world.registry() / "ext");
  registry.commit("registry");
  const auto before = outside(world);

  const RunResult added = world.vorla({"--ci", "registry", "add", world.registry().string()});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  const fs::path cached = world.registries_cache() / "acme.tools/ext";
  EXPECT_FALSE(fs::is_symlink(cached));
  EXPECT_EQ(test::git(cached, {"rev-parse", "HEAD"}), external.head() + "\n");
  const RunResult refreshed = world.vorla({"--ci", "registry", "refresh"});
  EXPECT_EQ(refreshed.exit_code, 0) << refreshed.err;
  // The configuration gained the registry; nothing else outside the cache changed.
  EXPECT_EQ(outside(world, {"home/.config"}), before);
}

// 5. Git's environment ------------------------------------------------------------------------

TEST(MaliciousRegistry, GitVariablesThatLocateARepositoryDoNotReachTheUsersOwn) {
  InitWorld world;
  const fs::path victim = world.root() / "victim";
  make_victim(victim);
  const GitRepo external = test::make_pack_repo(world.root() / "external", "ext");
  test::write_pack(world.registry() / "demo", "demo");
  write_file(world.registry() / "vorla.toml",
             test::manifest_text(
                 "acme", "tools",
                 {{"demo", std::nullopt, std::nullopt}, {"ext", external.source(), std::nullopt}}));
  world.commit_registry();
  const fs::path git_dir = victim / "repo/.git";
  // As when vorla runs from a hook of the user's repository.
  const test::RunOptions hook_env{
      {},
      {{"GIT_DIR", git_dir.string()},
       {"GIT_WORK_TREE", (victim / "repo").string()},
       {"GIT_INDEX_FILE", (git_dir / "index").string()},
       {"GIT_OBJECT_DIRECTORY", (git_dir / "objects").string()},
       {"GIT_ALTERNATE_OBJECT_DIRECTORIES", (git_dir / "objects").string()},
       {"GIT_COMMON_DIR", git_dir.string()},
       {"GIT_NAMESPACE", "hijacked"}}};
  const auto before = outside(world);

  const RunResult added =
      world.vorla({"--ci", "registry", "add", world.registry().string()}, hook_env);
  ASSERT_EQ(added.exit_code, 0) << added.err;
  const RunResult refreshed = world.vorla({"--ci", "registry", "refresh"}, hook_env);
  EXPECT_EQ(refreshed.exit_code, 0) << refreshed.err;
  const fs::path cache = world.registries_cache() / "acme.tools";
  EXPECT_EQ(read_file_text(cache / "vorla.toml"), read_file_text(world.registry() / "vorla.toml"));
  EXPECT_EQ(test::git(cache / "ext", {"rev-parse", "HEAD"}), external.head() + "\n");
  EXPECT_EQ(outside(world, {"home/.config"}), before);
}

// 6. Registry ids read back from the cache state ----------------------------------------------

TEST(MaliciousRegistry, IdsFromTheCacheStateNeverTurnIntoPathsOutsideTheCache) {
  struct Case {
    std::string name;
    std::vector<std::string> args;  // "{source}" and "{id}" are replaced
  };
  const Case cases[] = {
      {"cache clear", {"--ci", "--yes", "--registry", "{source}", "cache", "clear"}},
      {"registry remove", {"--ci", "--yes", "registry", "remove", "{id}"}},
  };
  for (const std::string id : {"..", "../../../../victim"}) {
    for (const auto& c : cases) {
      InitWorld world;
      make_victim(world.root() / "victim");
      test::write_pack(world.registry() / "demo", "demo");
      world.publish({"demo"});
      world.add_registry();
      // The state file names the registry by a crafted id instead of its manifest's.
      std::string state = read_file_text(world.home.state_file());
      const auto at = state.find("\"acme.tools\": {");
      ASSERT_NE(at, std::string::npos) << state;
      state.replace(at, std::string("\"acme.tools\"").size(), "\"" + id + "\"");
      write_file(world.home.state_file(), state);
      const auto before = outside(world, {"home/.config"});

      std::vector<std::string> args;
      for (const auto& arg : c.args) {
        args.push_back(arg == "{source}" ? world.registry().string() : arg == "{id}" ? id : arg);
      }
      const RunResult run = world.vorla(args);
      EXPECT_EQ(run.exit_code, 0) << c.name << " " << id << "\n" << run.err;
      EXPECT_EQ(outside(world, {"home/.config"}), before) << c.name << " " << id;
      // The registry's real folder is not what the crafted id names, so it stays.
      EXPECT_TRUE(fs::exists(world.registries_cache() / "acme.tools/demo/policy.toml"))
          << c.name << " " << id;
      EXPECT_TRUE(fs::exists(world.home.state_file())) << c.name << " " << id;
    }
  }
}

TEST(MaliciousRegistry, CleanUpAfterAFailedAddSparesPathsFromACraftedStateEntry) {
  InitWorld world;
  make_victim(world.root() / "victim");
  // A registry that fails to synchronise, and a state entry for it under a crafted id.
  world.pack("demo");
  write_file(world.registry() / "vorla.toml", "org = [\n");
  world.commit_registry();
  write_file(world.home.state_file(),
             "{\n  \"registries\": {\n    \"../../../../victim\": {\n"
             "      \"source\": \"" +
                 world.registry().string() + "\"\n    }\n  }\n}\n");
  const auto before = outside(world);

  const RunResult added = world.vorla({"--ci", "registry", "add", world.registry().string()});
  EXPECT_EQ(added.exit_code, 20) << added.err;
  EXPECT_TRUE(added.err.starts_with("Registry manifest is invalid (E3002)\n")) << added.err;
  EXPECT_EQ(outside(world), before);
}

// 7. Template files that are not regular files ------------------------------------------------

TEST(MaliciousRegistry, TemplatesThatAreNotRegularFilesAreRefusedWithoutBlocking) {
  InitWorld world;
  // Sources with template syntax skip the pre-render check, so only plan building guards them.
  world.pack("demo")
      .index(
          "[specs.fifo-template]\nref = \"fifo-template\"\n\n"
          "[specs.fifo-copy]\nref = \"fifo-copy\"\n\n"
          "[specs.device]\nref = \"device\"\n")
      .spec("fifo-template", "[[files]]\npath = \"a\"\ntemplate = \"{{pipe}}.tpl\"\n")
      .spec("fifo-copy", "[[files]]\npath = \"a\"\ntemplate = \"{{pipe}}\"\n")
      .spec("device", "[[files]]\npath = \"a\"\ntemplate = \"{{zero}}\"\n")
      .template_file("{{pipe}}.tpl", "placeholder\n")
      .template_file("{{pipe}}", "placeholder\n");
  // git carries a link to a device, but not a FIFO: those are planted in the cache below.
  fs::create_symlink("/dev/zero", world.registry() / "demo/templates/{{zero}}");
  world.publish({"demo"});
  world.add_registry();
  const fs::path templates = world.registries_cache() / "acme.tools/demo/templates";
  for (const char* name : {"{{pipe}}.tpl", "{{pipe}}"}) {
    fs::remove(templates / name);
    ASSERT_EQ(::mkfifo((templates / name).c_str(), 0644), 0);
  }
  const auto before = outside(world);

  struct Case {
    std::string spec;
    int status;
    std::string title;
  };
  const Case cases[] = {
      {"fifo-template", 25, "Missing template (E8002)\n"},
      {"fifo-copy", 25, "Missing template (E8002)\n"},
      {"device", 24, "Path escape detected (E7005)\n"},
  };
  for (const auto& c : cases) {
    // A run that blocks on the FIFO is ended by `timeout` (status 124) instead of hanging.
    const RunResult run = test::run_binary(
        "/usr/bin/timeout", {"20", test::k_vorla.string(), "init", "--ci", "--spec", c.spec, "web"},
        world.home.options());
    EXPECT_EQ(run.exit_code, c.status) << c.spec << "\n" << run.err;
    EXPECT_TRUE(run.err.starts_with(c.title)) << c.spec << "\n" << run.err;
    EXPECT_EQ(outside(world), before) << c.spec;
    EXPECT_FALSE(fs::exists(world.work() / "web")) << c.spec;
  }
}

// Templates built to exhaust memory or time end with the template error, exit status 25, and
// nothing written.
TEST(MaliciousRegistry, TemplatesThatWouldExhaustMemoryOrTimeEndWithTheTemplateError) {
  InitWorld world;
  const std::string doubling =
      "{% set ns = namespace(l=[1]) %}{% for i in range(64) %}{% set ns.l = ns.l + ns.l %}"
      "{% endfor %}{{ ns.l|length }}";
  std::string tags;
  for (int i = 0; i < 2'600'000; ++i) tags += "{{1}}";
  world.pack("demo")
      .index(
          "[specs.doubling]\nref = \"doubling\"\n\n[specs.path]\nref = \"path\"\n\n"
          "[specs.huge]\nref = \"huge\"\n\n[specs.tree]\nref = \"tree\"\n")
      .spec("doubling", "[[files]]\npath = \"a\"\ntemplate = \"doubling.tpl\"\n")
      .spec("path", "[[files]]\npath = \"" + doubling + "\"\ntemplate = \"a.tpl\"\n")
      .spec("huge", "[[files]]\npath = \"a\"\ntemplate = \"huge.tpl\"\n")
      .spec("tree", "[[files]]\npath = \"a\"\ntemplate = \"tree.tpl\"\n")
      .template_file("doubling.tpl", doubling)
      .template_file("a.tpl", "a\n")
      .template_file("huge.tpl", std::string((16u << 20) + 1, 'x') + "{{ 1 }}")
      .template_file("tree.tpl", tags);
  world.publish({"demo"});
  world.add_registry();
  const auto before = outside(world);
  const std::pair<std::string, std::string> cases[] = {
      {"doubling", "  error: list would be too large\n"},
      {"path", "  error: list would be too large (output path `"},
      {"huge",
       "  error: template source too large (16777224 bytes; at most 16777216 are "
       "accepted)\n"},
      {"tree",
       "  error: template too large to compile (its tree would take more than 256 "
       "MiB)\n"},
  };
  for (const auto& [spec, error] : cases) {
    const RunResult run = world.vorla({"init", "--ci", "--spec", spec, "web"});
    EXPECT_EQ(run.exit_code, 25) << spec << "\n" << run.err;
    EXPECT_TRUE(run.err.starts_with("Template runtime violation (E8003)\n")) << spec << run.err;
    EXPECT_NE(run.err.find(error), std::string::npos) << spec << "\n" << run.err;
    EXPECT_EQ(outside(world), before) << spec;
  }
}

// The protections built with the registry and generation work, together --------------------

TEST(MaliciousRegistry, ManifestIdsPackNamesAndGitOptionsCannotSteerTheCacheOrGit) {
  struct Case {
    std::string name;
    std::string manifest;  // "{marker}" is replaced by a file that an injected option would create
    int status;
    std::string title;
  };
  const Case cases[] = {
      {"id with a path", "org = \"../../../../victim\"\nname = \"x\"\nregistries_api = 1\n", 20,
       "Registry manifest is invalid (E3002)\n"},
      {"empty id", "org = \"\"\nname = \"\"\nregistries_api = 1\n", 20,
       "Registry manifest is invalid (E3002)\n"},
      {"pack name ..",
       "org = \"acme\"\nname = \"tools\"\nregistries_api = 1\n\n[pack.\"..\"]\ntype = "
       "\"embedded\"\n",
       20, "Registry manifest is invalid (E3002)\n"},
      {"pack name with a path",
       "org = \"acme\"\nname = \"tools\"\nregistries_api = 1\n\n"
       "[pack.\"../../../victim\"]\ntype = \"embedded\"\n",
       20, "Registry manifest is invalid (E3002)\n"},
      {"url that is an option",
       "org = \"acme\"\nname = \"tools\"\nregistries_api = 1\n\n[pack.ext]\ntype = \"external\"\n"
       "url = \"--upload-pack=touch {marker}\"\n",
       41, "Process failure (E11001)\n"},
      {"ref that is an option",
       "org = \"acme\"\nname = \"tools\"\nregistries_api = 1\n\n[pack.ext]\ntype = \"external\"\n"
       "url = \"{external}\"\nref = \"--upload-pack=touch {marker}\"\n",
       2, "Invalid argument (E0003)\n"},
  };
  for (const auto& c : cases) {
    InitWorld world;
    make_victim(world.root() / "victim");
    const GitRepo external = test::make_pack_repo(world.root() / "external", "ext");
    const fs::path marker = world.root() / "injected";
    std::string manifest = c.manifest;
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"{marker}", marker.string()},
                                   {"{external}", external.source()}}) {
      if (const auto at = manifest.find(from); at != std::string::npos) {
        manifest.replace(at, from.size(), to);
      }
    }
    write_file(world.registry() / "vorla.toml", manifest);
    world.commit_registry();
    const auto before = outside(world);

    const RunResult added = world.vorla({"--ci", "registry", "add", world.registry().string()});
    EXPECT_EQ(added.exit_code, c.status) << c.name << "\n" << added.err;
    EXPECT_TRUE(added.err.starts_with(c.title)) << c.name << "\n" << added.err;
    EXPECT_FALSE(fs::exists(marker)) << c.name;
    EXPECT_EQ(outside(world), before) << c.name;
  }
}

// The manifest must be the clone's own bounded regular file, and its id plain text: otherwise it is
// refused with the rule it broke, nothing of its content is shown, and nothing is cached.
TEST(MaliciousRegistry, TheManifestIsTheClonesOwnFileAndItsIdPlainText) {
  struct Case {
    std::string name;
    std::function<void(const InitWorld&)> publish;
    std::string reason;
  };
  const Case cases[] = {
      {"link to the user's credentials",
       [](const InitWorld& world) {
         fs::create_symlink(world.root() / "victim/creds.toml", world.registry() / "vorla.toml");
       },
       "manifest is a symbolic link, not a regular file"},
      {"link to an endless device",
       [](const InitWorld& world) {
         fs::create_symlink("/dev/zero", world.registry() / "vorla.toml");
       },
       "manifest is a symbolic link, not a regular file"},
      {"larger than 1 MiB",
       [](const InitWorld& world) {
         write_file(world.registry() / "vorla.toml",
                    "org = \"acme\"\nname = \"tools\"\n#" + std::string(1 << 20, 'x') + "\n");
       },
       "manifest is larger than 1048576 bytes"},
      {"terminal controls in the id",
       [](const InitWorld& world) {
         write_file(world.registry() / "vorla.toml",
                    "org = \"acme\\u001b]0;owned\\u0007\"\nname = \"tools\"\n");
       },
       "registry id contains a control character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InitWorld world;
    make_victim(world.root() / "victim");
    c.publish(world);
    world.commit_registry();
    const auto before = outside(world);

    const RunResult added = world.vorla({"--ci", "registry", "add", world.registry().string()});
    EXPECT_EQ(added.exit_code, 20) << added.err;
    EXPECT_TRUE(added.err.starts_with("Registry manifest is invalid (E3002)\n  path: "))
        << added.err;
    EXPECT_TRUE(added.err.ends_with("/vorla.toml\n  reason: " + c.reason + "\n")) << added.err;
    EXPECT_EQ(added.err.find("SECRET-TOKEN"), std::string::npos);
    EXPECT_EQ(added.err.find('\x1b'), std::string::npos);
    EXPECT_FALSE(fs::exists(world.registries_cache()));
    EXPECT_TRUE(fs::is_empty(world.root() / "home/.cache/vorla/tmp"));
    EXPECT_EQ(outside(world), before);
  }
}

TEST(MaliciousRegistry, PacksCannotWriteOutsideTheProjectReadOutsideThePackOrSeeTheEnvironment) {
  InitWorld world;
  make_victim(world.root() / "victim");
  const std::map<std::string, std::string> specs = {
      {"output-escape", "[[files]]\npath = \"../outside.txt\"\ntemplate = \"a.tpl\"\n"},
      {"rendered-escape", "[[files]]\npath = \"{{ '..' }}/outside.txt\"\ntemplate = \"a.tpl\"\n"},
      {"source-escape",
       "[[files]]\npath = \"key\"\ntemplate = \"../../../../../../../victim/ssh/id_rsa\"\n"},
      {"file-set-escape",
       "[[file_sets]]\nsource = \"../../../../../../../victim\"\n"
       "destination = \"stolen\"\n"},
  };
  PackBuilder pack = world.pack("demo");
  std::string index;
  for (const auto& [name, body] : specs) {
    index += "[specs." + name + "]\nref = \"" + name + "\"\n\n";
    pack.spec(name, body);
  }
  pack.index(index).template_file("a.tpl", "a\n");
  // Another pack that asks for the unsafe template mode, and one that may read one variable.
  PackBuilder(world.registry() / "unsafe")
      .policy(
          "version = 1\n\n[policy]\nname = \"unsafe\"\n\n[template.runtime]\nmode = \"unsafe\"\n")
      .index("[specs.basic]\nref = \"basic\"\n")
      .spec("basic", "[[files]]\npath = \"a\"\ntemplate = \"a.tpl\"\n")
      .template_file("a.tpl", "{{ env.SECRET_TOKEN }}\n");
  PackBuilder(world.registry() / "env")
      .policy(
          "version = 1\n\n[policy]\nname = \"env\"\n\n[template.runtime]\n"
          "mode = \"restricted-env\"\nenv = { allow = [\"SHOWN\"] }\n")
      .index("[specs.basic]\nref = \"basic\"\n")
      .spec("basic", "[[files]]\npath = \"env.txt\"\ntemplate = \"env.tpl\"\n")
      .template_file("env.tpl", "{% for name in env %}{{ name }}={{ env[name] }};{% endfor %}\n");
  world.publish({"demo", "env", "unsafe"});
  world.add_registry();
  const auto before = outside(world);

  struct Case {
    std::string policy;
    std::string spec;
    int status;
    std::string title;
  };
  const Case cases[] = {
      {"demo", "output-escape", 24, "Path escape detected (E7005)\n"},
      {"demo", "rendered-escape", 24, "Path escape detected (E7005)\n"},
      {"demo", "source-escape", 24, "Path escape detected (E7005)\n"},
      {"demo", "file-set-escape", 24, "File set is invalid (E7007)\n"},
      {"unsafe", "basic", 25, "Template unsafe mode is disabled (E8004)\n  mode: unsafe\n"},
  };
  const test::RunOptions secret_env{{}, {{"SECRET_TOKEN", "s3cr3t"}, {"SHOWN", "visible"}}};
  for (const auto& c : cases) {
    const RunResult run =
        world.vorla({"init", "--ci", "--policy", c.policy, "--spec", c.spec, "web"}, secret_env);
    EXPECT_EQ(run.exit_code, c.status) << c.spec << "\n" << run.err;
    EXPECT_TRUE(run.err.starts_with(c.title)) << c.spec << "\n" << run.err;
    EXPECT_EQ(outside(world), before) << c.spec;
  }

  const RunResult filtered =
      world.vorla({"init", "--ci", "--policy", "env", "--spec", "basic", "web"}, secret_env);
  ASSERT_EQ(filtered.exit_code, 0) << filtered.err;
  EXPECT_EQ(read_file_text(world.work() / "web/env.txt"), "SHOWN=visible;");
  EXPECT_EQ(outside(world, {"work/web"}), before);
}

// 8. Paths cut short by a NUL, and control characters ----------------------------------------

TEST(MaliciousRegistry, NulAndControlCharactersInPathsAreRefusedBeforeAnythingIsWritten) {
  InitWorld world;
  make_victim(world.root() / "victim");
  // TOML spells a NUL as \u0000; the system would read each path only up to it, so "..\0x/y"
  // would land beside the project and ".git\0x" would become the project's .git.
  const std::string invalid = "Output path is invalid (E7006)\n";
  const std::string control = "output path contains a control character";
  struct Case {
    std::string spec;
    std::string body;
    int status;
    std::string expected;  // the start of standard error
  };
  const Case cases[] = {
      {"file-parent", "[[files]]\npath = \"..\\u0000x/y.txt\"\ntemplate = \"a.tpl\"\n", 24,
       invalid + "  path: ..\\x00x/y.txt\n  issue: " + control + "\n"},
      {"file-git", "[[files]]\npath = \".git\\u0000x\"\ntemplate = \"gitdir.txt\"\n", 24,
       invalid + "  path: .git\\x00x\n  issue: " + control + "\n"},
      {"file-escape", "[[files]]\npath = \"title\\u001b]0;x\\u0007\"\ntemplate = \"a.tpl\"\n", 24,
       invalid + "  path: title\\x1b]0;x\\x07\n  issue: " + control + "\n"},
      {"rendered",
       "[vars]\nup = \"..\\u0000x\"\n\n[[files]]\npath = \"{{ vars.up }}/y.txt\"\n"
       "template = \"a.tpl\"\n",
       24, invalid + "  issue: rendered " + control + "\n  path: ..\\x00x/y.txt\n"},
      {"set-destination", "[[file_sets]]\nsource = \"set\"\ndestination = \".git\\u0000x\"\n", 24,
       invalid + "  path: .git\\x00x/config\n  issue: " + control + "\n"},
      {"walked-name", "[[file_sets]]\nsource = \"named\"\ndestination = \"docs\"\n", 24,
       invalid + "  path: docs/bell\\x07.txt\n  issue: " + control + "\n"},
      {"template-source",
       "[[files]]\npath = \"key\"\ntemplate = "
       "\"a.tpl\\u0000/../../../../../../victim/ssh/id_rsa\"\n",
       25, "Missing template (E8002)\n  template: "},
      {"licence", "[vars]\nlicense = \"MIT\"\n", 25, "Missing template (E8002)\n  template: "},
      {"set-source", "[[file_sets]]\nsource = \"set\\u0000/../..\"\ndestination = \"x\"\n", 24,
       "File set is invalid (E7007)\n  operation: canonicalize source_root\n"},
      {"ref", "", 23, "Spec is invalid (E6001)\n"},
  };
  PackBuilder pack = world.pack("demo");
  std::string index =
      "[licenses.MIT]\ntemplate = \"a.tpl\\u0000/../../../../../../victim/ssh/id_rsa\"\n\n";
  for (const auto& c : cases) {
    const std::string ref = c.spec == "ref" ? "ref\\u0000/../../../../victim/creds" : c.spec;
    index += "[specs." + c.spec + "]\nref = \"" + ref + "\"\n\n";
    pack.spec(c.spec, "[spec]\nname = \"" + c.spec + "\"\n\n" + c.body);
  }
  pack.index(index)
      .template_file("a.tpl", "a\n")
      .template_file("gitdir.txt", "gitdir: ../victim/repo/.git\n")
      .template_file("set/config", "[core]\n")
      .template_file("named/bell\x07.txt", "ding\n");
  world.publish({"demo"});
  world.add_registry();
  const auto before = outside(world);

  for (const auto& c : cases) {
    const RunResult run = world.vorla({"init", "--ci", "--yes", "--spec", c.spec, "web"});
    EXPECT_EQ(run.exit_code, c.status) << c.spec << "\n" << run.err;
    EXPECT_TRUE(run.err.starts_with(c.expected)) << c.spec << "\n" << run.err;
    EXPECT_EQ(run.err.find('\0'), std::string::npos) << c.spec;
    EXPECT_EQ(outside(world), before) << c.spec;
    EXPECT_FALSE(fs::exists(world.work() / "web")) << c.spec;
    EXPECT_FALSE(fs::exists(world.work() / ".git")) << c.spec;
  }
}

// 9. ".." after a link the destination holds -------------------------------------------------

TEST(MaliciousRegistry, DotDotAfterALinkInTheDestinationIsWrittenInsideIt) {
  InitWorld world;
  const fs::path victim = world.root() / "victim";
  make_victim(victim);
  world.pack("demo")
      .index("[specs.basic]\nref = \"basic\"\n\n[specs.git]\nref = \"git\"\n")
      .spec("basic",
            "[spec]\nname = \"basic\"\n\n"
            "[[files]]\npath = \"lnk/../escaped.txt\"\ntemplate = \"a.tpl\"\n")
      .spec("git",
            "[spec]\nname = \"git\"\n\n"
            "[[files]]\npath = \"lnk/../.git/config\"\ntemplate = \"a.tpl\"\n")
      .template_file("a.tpl", "written\n");
  world.publish({"demo"});
  world.add_registry();
  // The user's destination already holds a link into their own repository.
  const fs::path project = world.work() / "project";
  fs::create_directories(project);
  fs::create_directory_symlink(victim / "repo/.git", project / "lnk");
  const auto before = outside(world, {"work/project"});

  // The .git guard sees the path as written, so this plan is refused before anything is written.
  const RunResult refused = world.vorla({"init", "--ci", "--yes", "--spec", "git", "project"});
  EXPECT_EQ(refused.exit_code, 24) << refused.err;
  EXPECT_TRUE(
      refused.err.starts_with("Output path is invalid (E7006)\n  path: lnk/../.git/config\n"))
      << refused.err;

  const RunResult dry = world.vorla({"init", "--ci", "--dry-run", "--spec", "basic", "project"});
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_NE(dry.out.find("lnk/../escaped.txt"), std::string::npos) << dry.out;

  const RunResult run = world.vorla({"init", "--ci", "--yes", "--spec", "basic", "project"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("Created lnk/../escaped.txt"), std::string::npos) << run.out;
  EXPECT_EQ(read_file_text(project / "escaped.txt"), "written\n");
  EXPECT_FALSE(fs::exists(victim / "repo/escaped.txt"));
  EXPECT_EQ(outside(world, {"work/project"}), before);
}

}  // namespace
}  // namespace vorla
