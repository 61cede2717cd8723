// `vorla init --pack-dir DIR`: generating straight from a pack folder as it is on disk, with the
// folder as the boundary no link may lead out of, and the warnings for mistakes the documents
// ignore. Whole runs of the built binary in a temporary home.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "init_world.hpp"

namespace vorla {
namespace {

namespace fs = std::filesystem;
using test::InitWorld;
using test::PackBuilder;
using test::read_file_text;
using test::RunResult;
using test::write_file;

// A pack with the mistakes a new author makes, each of which the documents' formats let pass:
// a misspelt `extends`, `[command.test]`, `[[file_set]]`, `when` conditions written as another
// language would read them, and misspelt keys in the policy and the index.
void write_mistaken_pack(const PackBuilder& pack) {
  PackBuilder(pack)
      .policy(
          "version = 1\n"
          "\n"
          "[policy]\n"
          "name = \"authoring\"\n"
          "\n"
          "[vars_schema.ci]\n"
          "type = \"bool\"\n"
          "default = true\n"
          "\n"
          "[validation]\n"
          "missing_template = \"warn\"\n")
      .index("[specs.py-cli]\nref = \"py-cli\"\ndisplayname = \"Python CLI\"\n")
      .spec("base",
            "[spec]\nname = \"base\"\n\n[[files]]\npath = \"BASE.md\"\ntemplate = "
            "\"base.md\"\n")
      .spec("py-cli",
            "[spec]\n"                                             // 1
            "name = \"py-cli\"\n"                                  // 2
            "extend = [\"base\"]\n"                                // 3
            "\n"                                                   // 4
            "[vars]\n"                                             // 5
            "docker = false\n"                                     // 6
            "\n"                                                   // 7
            "[[files]]\n"                                          // 8
            "path = \"main.py\"\n"                                 // 9
            "template = \"main.py\"\n"                             // 10
            "# the command line needs click, and CI\n"             // 11
            "when = \"project.framework == click and vars.ci\"\n"  // 12
            "\n"                                                   // 13
            "[[files]]\n"                                          // 14
            "path = \"README.md\"\n"                               // 15
            "template = \"README.md.tpl\"\n"                       // 16
            "when = \"project.framework = click\"\n"               // 17
            "\n"                                                   // 18
            "[[files]]\n"                                          // 19
            "path = \"ci.yml\"\n"                                  // 20
            "template = \"ci.yml\"\n"                              // 21
            "when = \"vars.ci and vars.docker\"\n"                 // 22
            "\n"                                                   // 23
            "[[files]]\n"                                          // 24
            "path = \"cli.py\"\n"                                  // 25
            "template = \"cli.py.tpl\"\n"                          // 26
            "when = \"vars.cii\"\n"                                // 27
            "\n"                                                   // 28
            "[command.test]\n"                                     // 29
            "kind = \"exec\"\n"                                    // 30
            "run = \"pytest\"\n"                                   // 31
            "\n"                                                   // 32
            "[[file_set]]\n"                                       // 33
            "source = \"src\"\n"                                   // 34
            "destination = \"src\"\n"                              // 35
            "\n"                                                   // 36
            "[[files]]\n"                                          // 37
            "path = \"pyproject.toml\"\n"                          // 38
            "template = \"pyproject.toml.tpl\"\n")                 // 39
      .template_file("main.py", "import click\n")
      .template_file("README.md.tpl", "# {{ project.name }}\n")
      .template_file("ci.yml", "on: push\n")
      .template_file("cli.py.tpl", "# cli\n")
      .template_file("base.md", "base\n")
      .template_file("src/app.py", "app\n")
      .template_file("pyproject.toml.tpl", "[project]\nname = \"{{ project.name }}\"\n");
}

// This is the exact standard error a run over this pack must give. The unknown keys come first,
// file by file (policy.toml, the index, then the spec), each in line order. The `when` problems
// follow in line order, and the templates nothing refers to come last.
constexpr std::string_view k_warnings =
    "unknown key `missing_template` in policy.toml line 11; did you mean `missing_templates`?\n"
    "unknown key `displayname` in specs/specs.toml line 3; did you mean `display_name`?\n"
    "unknown key `extend` in specs/py-cli.toml line 3; did you mean `extends`?\n"
    "unknown key `command` in specs/py-cli.toml line 29; did you mean `commands`?\n"
    "unknown key `file_set` in specs/py-cli.toml line 33; did you mean `file_sets`?\n"
    "`when` in specs/py-cli.toml line 12 compares project.framework with the text `click and "
    "vars.ci`: conditions have no `and`\n"
    "`when` in specs/py-cli.toml line 17 reads `project.framework = click` as one name to test: "
    "comparisons are written `==` and `!=`\n"
    "`when` in specs/py-cli.toml line 22 reads `vars.ci and vars.docker` as one name: conditions "
    "have no `and`\n"
    "`when` in specs/py-cli.toml line 27 reads vars.cii, which neither the spec's vars nor "
    "vars_schema define\n"
    "template templates/base.md is not used by any file entry, file set or licence\n"
    "template templates/src/app.py is not used by any file entry, file set or licence\n";

// The registry's working copy holds the pack `authoring`, committed and added as a registry.
class PackDir : public ::testing::Test {
 protected:
  // publish runs before add_registry, and later writes into pack_dir() change only the working
  // copy, not what was committed.
  void SetUp() override {
    write_mistaken_pack(world.pack("authoring"));
    world.publish({"authoring"});
    world.add_registry();
  }

  // The pack inside the registry's working copy; tests write here to change the pack without
  // committing.
  fs::path pack_dir() const { return world.registry() / "authoring"; }

  // Prepends the init subcommand; extra carries per-run overrides such as the working directory
  // and the environment.
  RunResult init(std::vector<std::string> args, const test::RunOptions& extra = {}) const {
    args.insert(args.begin(), "init");
    return world.vorla(args, extra);
  }

  InitWorld world;
};

// The folder is edited after publishing, the state file is corrupted, and PATH points nowhere, so
// no git can be found. The run must still succeed, render the edited template, leave the cache as
// it was, and print the full warnings without -v.
TEST_F(PackDir, GeneratesUncommittedEditsWithoutCacheStateOrGit) {
  write_file(pack_dir() / "templates/pyproject.toml.tpl",
             "[project]\nname = \"{{ project.name }}\"\nedited = true\n");
  // A state file that cannot be read fails every run that reads it.
  write_file(world.home.state_file(), "{ not json");
  const auto cache_before = test::snapshot(world.home.home() / ".cache");

  // The folder is given relative to the working directory and is echoed as given in the first
  // output line.
  const RunResult run = init({"--ci", "-s", "py-cli", "--pack-dir", "../registry/authoring", "web"},
                             {.cwd = {}, .env = {{"PATH", "/nonexistent"}}});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(read_file_text(world.work() / "web/pyproject.toml"),
            "[project]\nname = \"web\"\nedited = true\n");
  EXPECT_EQ(test::snapshot(world.home.home() / ".cache"), cache_before);
  EXPECT_EQ(run.err, k_warnings);
  EXPECT_TRUE(
      run.out.starts_with("Using policy pack folder ../registry/authoring\n"
                          "Preparing generation plan\n\nGenerating project\n"))
      << run.out;

  // The registry's cached copy still holds what was committed.
  const RunResult cached = init({"--ci", "-s", "py-cli", "web"});
  // The same run through the registry reads the state file and fails, while the pack-folder run
  // above succeeded with that file in place.
  EXPECT_NE(cached.exit_code, 0);
  EXPECT_TRUE(cached.err.starts_with("State is invalid")) << cached.err;
}

TEST_F(PackDir, DryRunShowsThePackAndWarningsButJsonShowsNothing) {
  // Even with -f click, only pyproject.toml is planned, since no other file's `when`, read as
  // k_warnings describes, holds. The pack line appears only in pack-folder runs.
  const std::string plan =
      "\nPlan\nproject_name: web\ndestination: ./web\nresolved_spec: py-cli\nfiles_to_create: 1\n"
      "existing_entries: 0\nconflicts: 0\npack: ../registry/authoring\n- pyproject.toml\n"
      "\nDry run complete\n";
  const RunResult run = init({"--ci", "--dry-run", "-s", "py-cli", "-f", "click", "--pack-dir",
                              "../registry/authoring", "web"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "Using policy pack folder ../registry/authoring\nPreparing generation plan\n" + plan);
  EXPECT_EQ(run.err, k_warnings);

  // A relative folder is taken from the working directory, as the destination is.
  const RunResult moved = world.vorla({"-C", "../registry", "--ci", "--dry-run", "init", "-s",
                                       "py-cli", "--pack-dir", "authoring"});
  ASSERT_EQ(moved.exit_code, 0) << moved.err;
  EXPECT_NE(moved.out.find("\npack: ../registry/authoring\n"), std::string::npos) << moved.out;

  // With --json and an absolute folder, a dry run prints nothing on either stream, the warnings
  // included.
  const RunResult json = init(
      {"--ci", "--json", "--dry-run", "-s", "py-cli", "--pack-dir", pack_dir().string(), "web"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.out + json.err, "");
}

// Without --pack-dir, the registry run prints its usual progress and plan, with no pack line and
// no warnings. -v brings the same warnings, still without a pack line.
TEST_F(PackDir, ARegistryRunBelowVerboseIsUnchangedAndShowsTheWarningsFromVerboseOn) {
  const RunResult run = init({"--ci", "--dry-run", "-s", "py-cli", "-f", "click", "web"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "Resolving registry\nResolving policy authoring\nPreparing generation plan\n"
            "\nPlan\nproject_name: web\ndestination: ./web\nresolved_spec: py-cli\n"
            "files_to_create: 1\nexisting_entries: 0\nconflicts: 0\n- pyproject.toml\n"
            "\nDry run complete\n");
  EXPECT_EQ(run.err, "");

  const RunResult verbose = init({"--ci", "-v", "--dry-run", "-s", "py-cli", "-f", "click", "web"});
  ASSERT_EQ(verbose.exit_code, 0) << verbose.err;
  EXPECT_EQ(verbose.err, k_warnings);
  EXPECT_EQ(verbose.out.find("pack:"), std::string::npos);
}

// The rewritten policy requires a command test, which the misspelt [command.test] does not
// provide, so the run fails with status 24. The policy's own warning is gone, so the index warning
// comes first. The error closes standard error after all the warnings, and no destination is made.
TEST_F(PackDir, WarningsComeBeforeTheErrorTheyExplain) {
  write_file(pack_dir() / "policy.toml",
             "version = 1\n[policy]\nname = \"authoring\"\n[commands]\nrequired = [\"test\"]\n");
  const RunResult run = init({"--ci", "-s", "py-cli", "--pack-dir", pack_dir().string(), "web"});
  EXPECT_EQ(run.exit_code, 24) << run.err;
  EXPECT_TRUE(run.err.starts_with(
      "unknown key `displayname` in specs/specs.toml line 3; did you mean `display_name`?\n"))
      << run.err;
  EXPECT_NE(run.err.find("unknown key `command` in specs/py-cli.toml line 29; did you mean "
                         "`commands`?\nunknown key `file_set`"),
            std::string::npos);
  EXPECT_TRUE(run.err.ends_with("Missing required command (E7008)\n  command: test\n")) << run.err;
  EXPECT_FALSE(fs::exists(world.work() / "web"));
}

// Through the built binary, the clash is found whichever option comes first, and also when both
// are given. The run ends with status 2 and writes only to standard error. words[0] identifies the
// line in failure messages.
TEST_F(PackDir, RegistryAndPolicyWithAPackFolderAreUsageErrors) {
  const std::vector<std::vector<std::string>> lines = {
      {"init", "--pack-dir", "p", "--registry", "acme.tools"},
      {"--policy", "authoring", "init", "--pack-dir", "p"},
      {"--registry", "acme.tools", "init", "--policy", "authoring", "--pack-dir", "p"},
  };
  for (const auto& words : lines) {
    const RunResult run = world.vorla(words);
    EXPECT_EQ(run.exit_code, 2) << words[0];
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("error: --pack-dir excludes --")) << run.err;
    EXPECT_NE(run.err.find("Usage: vorla init"), std::string::npos) << run.err;
  }
}

// A missing folder and a plain file both fail as a pack without policy.toml, and a pack whose
// specs folder was removed fails as missing specs. Each run exits 21, standard error holds only
// the error with the path built from the folder as given, and no destination is made.
TEST(PackDirLayout, AMissingFolderOrAFileFailsWithTheLayoutErrorOfItsPolicyFile) {
  InitWorld world;
  write_file(world.root() / "file", "not a folder\n");
  PackBuilder(world.root() / "no-specs").policy(test::k_minimal_policy);
  fs::remove_all(world.root() / "no-specs/specs");
  struct Case {
    std::string dir;
    std::string err;
  };
  const Case cases[] = {
      {"missing", "Policy Pack is missing policy (E4003)\n  path: ../missing/policy.toml\n"},
      {"file", "Policy Pack is missing policy (E4003)\n  path: ../file/policy.toml\n"},
      {"no-specs", "Policy Pack is missing specs (E4004)\n  path: ../no-specs/specs\n"},
  };
  for (const auto& c : cases) {
    const RunResult run = world.vorla({"--ci", "init", "--pack-dir", "../" + c.dir, "web"});
    EXPECT_EQ(run.exit_code, 21) << c.dir;
    EXPECT_EQ(run.err, c.err);
    EXPECT_FALSE(fs::exists(world.work() / "web"));
  }
}

// Each case starts a fresh world with a valid pack and an outside folder whose files contain
// SECRET. It then replaces one part of the pack with a symbolic link, or a ref, that leads out.
// Every run must fail with the case's error, print SECRET on neither stream, and create no
// destination.
TEST(PackDirConfinement, LinksAndRefsOutOfTheFolderAreRefused) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& pack, const fs::path& outside)> setup;
    std::string title;
  };
  const Case cases[] = {
      {"policy file",
       [](const fs::path& pack, const fs::path& outside) {
         // A policy.toml linked out of the folder is reported as missing, like an absent file.
         fs::remove(pack / "policy.toml");
         fs::create_symlink(outside / "policy.toml", pack / "policy.toml");
       },
       "Policy Pack is missing policy (E4003)"},
      {"templates folder",
       [](const fs::path& pack, const fs::path& outside) {
         // A templates folder linked out is reported as missing templates.
         fs::remove_all(pack / "templates");
         fs::create_symlink(outside, pack / "templates");
       },
       "Policy Pack is missing templates (E4005)"},
      {"template file",
       [](const fs::path& pack, const fs::path& outside) {
         fs::remove(pack / "templates/notes.txt");
         fs::create_symlink(outside / "secret.txt", pack / "templates/notes.txt");
       },
       "Path escape detected (E7005)\n  template: notes.txt\n"},
      {"file set source",
       [](const fs::path& pack, const fs::path& outside) {
         // The folder link "all" inside templates is refused as a file set source.
         fs::create_symlink(outside, pack / "templates/all");
         write_file(pack / "specs/app.toml",
                    "[[file_sets]]\nsource = \"all\"\ndestination = \"all\"\n");
       },
       "File set is invalid (E7007)\n  reason: file set source escapes templates directory"},
      {"licence template",
       [](const fs::path& pack, const fs::path& outside) {
         // specs.toml maps the licence MIT to the template MIT, which links out, and app.toml
         // selects it through vars.license.
         fs::create_symlink(outside / "secret.txt", pack / "templates/MIT");
         write_file(pack / "specs/specs.toml",
                    "[specs.app]\nref = \"app\"\n[licenses.MIT]\ntemplate = \"MIT\"\n");
         write_file(pack / "specs/app.toml", "[vars]\nlicense = \"MIT\"\n");
       },
       "Path escape detected (E7005)\n  template: MIT\n"},
      {"spec ref",
       [](const fs::path& pack, const fs::path&) {
         // Here the ref climbs out of specs with "../" instead of a link, and fails as an invalid
         // spec.
         write_file(pack / "specs/app.toml", "[spec]\nextends = [\"../../outside/creds\"]\n");
       },
       "Spec is invalid (E6001)"},
  };
  for (const auto& c : cases) {
    // A fresh world per case keeps the links of one case out of the next.
    InitWorld world;
    const fs::path outside = world.root() / "outside";
    write_file(outside / "secret.txt", "SECRET\n");
    write_file(outside / "creds.toml", "[vars]\ntoken = \"SECRET\"\n");
    write_file(outside / "policy.toml", "version = 1\n[policy]\nname = \"x\"\n");
    const fs::path pack = world.root() / "pack";
    PackBuilder(pack)
        .index("[specs.app]\nref = \"app\"\n")
        .spec("app", "[[files]]\npath = \"NOTES.txt\"\ntemplate = \"notes.txt\"\n")
        .template_file("notes.txt", "notes\n");
    // setup runs after the builder, so it replaces or adds to parts that already exist, e.g.
    // removing templates/notes.txt before linking that name out.
    c.setup(pack, outside);

    const RunResult run = world.vorla({"--ci", "init", "--pack-dir", pack.string(), "web"});
    EXPECT_NE(run.exit_code, 0) << c.name;
    EXPECT_NE(run.err.find(c.title), std::string::npos) << c.name << "\n" << run.err;
    EXPECT_EQ((run.out + run.err).find("SECRET"), std::string::npos) << c.name;
    EXPECT_FALSE(fs::exists(world.work() / "web")) << c.name;
  }
}

}  // namespace
}  // namespace vorla
