// `vorla init`: the destination and name rules, the confirmations and the reports in-process;
// then whole runs of the built binary against real git registries added with `registry add`,
// every spec of the bundled example registry, and the demo script.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/init/confirm.hpp"
#include "cli/init/destination.hpp"
#include "cli/init/report.hpp"
#include "init_world.hpp"

namespace vorla {
namespace {

namespace fs = std::filesystem;
using cli::init::Destination;
using test::files_under;
using test::InitWorld;
using test::read_file_text;
using test::RunResult;
using test::write_file;

// A plain-mode Ui whose output the test reads back.
struct Captured {
  // Keeping stdout and stderr separate lets the tests check which stream each line went to.
  std::ostringstream out;
  std::ostringstream err;

  // The returned Ui points at this object's streams, so the Captured must outlive it. Plain mode
  // with styling off makes the text exact, and `interactive` decides whether prompts may be asked.
  ui::Ui make(bool interactive) {
    ui::Ui ui;
    ui.interactive = interactive;
    ui.mode = ui::Mode::plain;
    ui.output = {&out, &err, ui::Styling::off};
    return ui;
  }
};

// ---------------------------------------------------------------------------------------------
// Destination and project name

TEST(ResolveDestination, FollowsTheNamePathAndCdRules) {
  struct Case {
    fs::path cwd;
    std::optional<fs::path> path;
    std::optional<std::string> name;
    fs::path destination;
    bool show_cd;
  };
  // A name is trimmed for the destination, and a blank name falls back to my-project. With neither
  // path nor name, the cwd's last component is used: "/srv/app" gives /srv/app/app, while
  // "/srv/.." and "/" give my-project. A PATH wins over the name ("ignored") and is joined to the
  // cwd as written. "/srv/./app" drops the cd hint, yet "../app" keeps it.
  const Case cases[] = {
      {".", std::nullopt, std::nullopt, "./my-project", true},
      {".", std::nullopt, "web", "./web", true},
      {".", std::nullopt, "  demo  ", "./demo", true},
      {".", std::nullopt, " \t ", "./my-project", true},
      {"/srv/app", std::nullopt, std::nullopt, "/srv/app/app", true},
      {"/srv/app/.", std::nullopt, std::nullopt, "/srv/app/./app", true},
      {"/srv/..", std::nullopt, std::nullopt, "/srv/../my-project", true},
      {"/", std::nullopt, std::nullopt, "/my-project", true},
      {".", ".", std::nullopt, ".", false},
      {".", "./", "web", ".", false},
      {"/srv/app", ".", std::nullopt, "/srv/app", false},
      {"/srv/app", "/srv/app/", std::nullopt, "/srv/app/", false},
      {"/srv/app", "/srv/./app", std::nullopt, "/srv/./app", false},
      {"/srv/app", "/opt/site", "ignored", "/opt/site", true},
      {"/srv/app", "sub/dir", std::nullopt, "/srv/app/sub/dir", true},
      {"/srv/app", "../app", std::nullopt, "/srv/app/../app", true},
  };
  for (const auto& c : cases) {
    const Destination got = cli::init::resolve_destination(c.cwd, c.path, c.name);
    EXPECT_EQ(got.path, c.destination) << c.cwd << " " << c.path.value_or("<none>");
    EXPECT_EQ(got.show_cd_hint, c.show_cd) << c.cwd << " " << c.path.value_or("<none>");
  }
}

// `missing` is true whenever the path's metadata cannot be read. That covers both an absent name
// and a symlink whose target does not exist. A destination derived from the name "there", which
// exists, is not missing.
TEST(ResolveDestination, MissingMeansItsMetadataCannotBeRead) {
  test::ScratchDir dir;
  fs::create_directories(dir / "there");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  EXPECT_FALSE(cli::init::resolve_destination(dir.path(), fs::path("there"), {}).missing);
  EXPECT_TRUE(cli::init::resolve_destination(dir.path(), fs::path("absent"), {}).missing);
  EXPECT_TRUE(cli::init::resolve_destination(dir.path(), fs::path("dangling"), {}).missing);
  EXPECT_FALSE(cli::init::resolve_destination(dir.path(), std::nullopt, "there").missing);
}

// Without prompts, a non-blank name is returned untrimmed ("  demo  "). Otherwise the name comes
// from the destination: a trailing slash still yields "app", while ".", "/" and "/srv/app/.." fall
// back to my-project.
TEST(ResolveProjectName, WithoutPromptsUsesTheUntrimmedNameOrTheDestinationsLastName) {
  Captured captured;
  const ui::Ui ui = captured.make(false);
  struct Case {
    std::optional<std::string> name;
    fs::path destination;
    std::string expected;
  };
  const Case cases[] = {
      {"  demo  ", "./demo", "  demo  "},
      {std::nullopt, "./web", "web"},
      {"   ", "./web", "web"},
      {std::nullopt, ".", "my-project"},
      {std::nullopt, "/srv/app/", "app"},
      {std::nullopt, "/srv/app/..", "my-project"},
      {std::nullopt, "/", "my-project"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cli::init::resolve_project_name(c.name, c.destination, ui).value(), c.expected)
        << c.destination;
  }
  // Resolving the name without prompts prints nothing.
  EXPECT_EQ(captured.out.str(), "");
}

// ---------------------------------------------------------------------------------------------
// Confirmations and reports

std::vector<std::string> numbered_paths(int count) {
  std::vector<std::string> paths;
  for (int i = 1; i <= count; ++i) paths.push_back("f" + std::to_string(i));
  return paths;
}

// Zero existing entries and no conflicts return true before any warning or question.
TEST(ConfirmDestination, EmptyOrMissingDestinationAsksNothing) {
  Captured captured;
  EXPECT_TRUE(
      cli::init::confirm_destination(captured.make(false), "./web", 0, {}, ui::AssumeYes::no));
  EXPECT_EQ(captured.out.str() + captured.err.str(), "");
}

// Without a terminal and without --yes, the E0002 error is returned before anything is printed, so
// the user sees only the error.
TEST(ConfirmDestination, WithoutPromptsAndWithoutYesFailsBeforeWarning) {
  Captured captured;
  const auto result =
      cli::init::confirm_destination(captured.make(false), "./web", 2, {"a"}, ui::AssumeYes::no);
  ASSERT_FALSE(result);
  EXPECT_EQ(errors::render(result.error()),
            "Interactive input required (E0002)\n"
            "  reason: destination directory is not empty\n"
            "  path: ./web\n"
            "  hint: rerun with --yes to proceed without prompts, or use an empty directory\n");
  EXPECT_EQ(captured.out.str() + captured.err.str(), "");
}

// With --yes, the counts go to stderr and the conflict bullets go to stdout. At most ten conflicts
// are listed, then a count of the rest: 12 conflicts show f1 through f10, then "... and 2 more".
// With 0 conflicts, only the not-empty line appears.
TEST(ConfirmDestination, WithYesWarnsAndListsTenConflictsThenTheRest) {
  const auto bullets = [](int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "- f" + std::to_string(i) + "\n";
    return text;
  };
  struct Case {
    int conflicts;
    std::string err;
    std::string out;
  };
  const std::string not_empty = "Destination is not empty: 3 existing entries\n";
  const Case cases[] = {
      {0, not_empty, ""},
      {10, not_empty + "10 generated files would overwrite existing files\n", bullets(10)},
      {12, not_empty + "12 generated files would overwrite existing files\n",
       bullets(10) + "- ... and 2 more\n"},
  };
  for (const auto& c : cases) {
    Captured captured;
    EXPECT_TRUE(cli::init::confirm_destination(captured.make(false), "./web", 3,
                                               numbered_paths(c.conflicts), ui::AssumeYes::yes));
    EXPECT_EQ(captured.err.str(), c.err) << c.conflicts;
    EXPECT_EQ(captured.out.str(), c.out) << c.conflicts;
  }
}

// Without prompts and without --yes, the plan confirmation returns true and prints no summary at
// all.
TEST(ConfirmPlan, IsSkippedEntirelyWithoutPrompts) {
  Captured captured;
  EXPECT_TRUE(cli::init::confirm_plan(captured.make(false), std::nullopt, "web", "./web", {4, 2, 1},
                                      std::nullopt, {}, ui::AssumeYes::no));
  EXPECT_EQ(captured.out.str() + captured.err.str(), "");
}

// With no spec chosen, the summary shows "auto (selector)". The project name is printed untrimmed.
// The pack line and then the variables follow the conflicts line, in the order given.
TEST(ConfirmPlan, SummaryNamesTheSelectorsWhenNoSpecWasChosenAndEndsWithTheUsersValues) {
  struct Case {
    std::optional<std::string> choice;
    std::string shown;
    std::optional<fs::path> pack;
    std::vector<ui::Field> vars;
    std::string extra_lines;
  };
  const Case cases[] = {
      {std::nullopt, "auto (selector)", std::nullopt, {}, ""},
      {"app", "app", std::nullopt, {}, ""},
      {"app",
       "app",
       fs::path("/packs/svc"),
       {{"var.port", "9000"}, {"var.team", "Core"}},
       "pack: /packs/svc\nvar.port: 9000\nvar.team: Core\n"},
  };
  for (const auto& c : cases) {
    Captured captured;
    // --yes answers without a terminal, so the summary shows without a prompt.
    EXPECT_TRUE(cli::init::confirm_plan(captured.make(true), c.choice, "  demo  ", "./demo",
                                        {4, 2, 1}, c.pack, c.vars, ui::AssumeYes::yes));
    // The three numbers {4, 2, 1} appear as files, existing_entries and conflicts, and the summary
    // opens with a blank line.
    EXPECT_EQ(captured.out.str(),
              "\nSummary\nspec: " + c.shown +
                  "\nproject:   demo  \ndestination: ./demo\nfiles: 4\nexisting_entries: 2\n"
                  "conflicts: 1\n" +
                  c.extra_lines);
  }
}

// A relative pack path is printed exactly as given, not resolved.
TEST(ConfirmPlan, SummaryOfAPackFolderEndsWithThePackLine) {
  Captured captured;
  EXPECT_TRUE(cli::init::confirm_plan(captured.make(true), std::string("app"), "demo", "./demo",
                                      {4, 0, 0}, std::filesystem::path("../my-pack"), {},
                                      ui::AssumeYes::yes));
  EXPECT_EQ(captured.out.str(),
            "\nSummary\nspec: app\nproject: demo\ndestination: ./demo\nfiles: 4\n"
            "existing_entries: 0\nconflicts: 0\npack: ../my-pack\n");
}

// Builds a copied file with the given path and action; only those two values matter to the reports
// tested below.
generate::PlannedFile planned(std::string path, policy::FileAction action) {
  return {std::move(path), {}, generate::CopyContent{}, action};
}

// The first plan has no spec, no existing entries and no conflicts, so it prints no resolved_spec
// line and no Destination or Would overwrite section. Skip entries such as src/a.py are still
// listed. Setting the spec, three entries and one conflict brings all of those in, along with the
// pack and variable lines.
TEST(InitReport, DryRunShowsThePlanAndOnlyTheSectionsThatApply) {
  generate::GenerationPlan plan;
  plan.project_name = "web";
  plan.destination = "./web";
  plan.files_to_create = {planned("README.md", policy::FileAction::create),
                          planned("src/a.py", policy::FileAction::skip)};
  {
    Captured captured;
    cli::init::show_dry_run(captured.make(false), plan);
    EXPECT_EQ(captured.out.str(),
              "\nPlan\nproject_name: web\ndestination: ./web\nfiles_to_create: 2\n"
              "existing_entries: 0\nconflicts: 0\n- README.md\n- src/a.py\n\nDry run complete\n");
  }
  plan.resolved_spec = "app";
  plan.existing_entries = 3;
  plan.conflicts = {"README.md"};
  Captured captured;
  cli::init::show_dry_run(captured.make(false), plan, fs::path("/packs/svc"), {{"var.ci", "true"}});
  EXPECT_EQ(captured.out.str(),
            "\nPlan\nproject_name: web\ndestination: ./web\nresolved_spec: app\n"
            "files_to_create: 2\nexisting_entries: 3\nconflicts: 1\npack: /packs/svc\n"
            "var.ci: true\n"
            "- README.md\n- src/a.py\n"
            "\nDestination\nstatus: non-empty\n\nWould overwrite\n- README.md\n"
            "\nDry run complete\n");
}

// A skip entry is reported as "Skipped", while both create_or_replace and replace are reported as
// "Created". The third field of the destination decides whether the cd step is printed, and an
// empty list still prints the success block.
TEST(InitReport, SaysSkippedForSkipEntriesAndCdOnlyWhenAsked) {
  const std::vector<generate::PlannedFile> written = {
      planned("NOTES.txt", policy::FileAction::skip),
      planned("README.md", policy::FileAction::create_or_replace),
      planned("x", policy::FileAction::replace)};
  Captured with_cd;
  cli::init::report_written(with_cd.make(false), written, {"./web", false, true});
  EXPECT_EQ(with_cd.out.str(),
            "Skipped NOTES.txt\nCreated README.md\nCreated x\n\nProject created successfully.\n"
            "\nNext steps:\n- cd ./web\n- vorla setup\n");
  Captured without_cd;
  cli::init::report_written(without_cd.make(false), {}, {".", false, false});
  EXPECT_EQ(without_cd.out.str(),
            "\nProject created successfully.\n\nNext steps:\n- vorla setup\n");
}

// ---------------------------------------------------------------------------------------------
// Whole runs of the binary

class InitCommand : public ::testing::Test {
 protected:
  // With demo as the only published pack, runs without --policy resolve to demo, as k_preamble
  // shows.
  void SetUp() override {
    test::write_demo_pack(world, "demo");
    world.publish({"demo"});
    world.add_registry();
  }

  RunResult init(std::vector<std::string> args, const test::RunOptions& extra = {}) const {
    args.insert(args.begin(), "init");
    return world.vorla(args, extra);
  }

  InitWorld world;
};

// These are the progress lines printed to stdout before generation starts. Failing runs stop
// partway through them.
constexpr std::string_view k_preamble =
    "Resolving registry\nResolving policy demo\nPreparing generation plan\n";

// NOTES.txt is reported as skipped but never written, so only three files exist. The script keeps
// its 0755 mode.
TEST_F(InitCommand, GeneratesTheSpecAndReportsEveryEntry) {
  const RunResult run = init({"--ci", "--spec", "app", "web"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, std::string(k_preamble) +
                         "\nGenerating project\nSkipped NOTES.txt\nCreated README.md\n"
                         "Created src/main.py\nCreated src/run.sh\n\n"
                         "Project created successfully.\n\nNext steps:\n- cd ./web\n"
                         "- vorla setup\n");
  EXPECT_EQ(run.err, "");
  const fs::path web = world.work() / "web";
  EXPECT_EQ(files_under(web), (std::vector<std::string>{"README.md", "src/main.py", "src/run.sh"}));
  EXPECT_EQ(read_file_text(web / "README.md"), "# [web]\n");
  EXPECT_EQ(read_file_text(web / "src/main.py"), "print('web')\n");
  EXPECT_EQ(test::mode_bits(web / "src/run.sh"), 0755);
}

// --json silences both streams, but the project is still written.
TEST_F(InitCommand, JsonModePrintsNothingButStillWrites) {
  const RunResult run = init({"--ci", "--json", "--spec", "app", "web"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_TRUE(fs::exists(world.work() / "web/README.md"));
}

// `--type app` is enough for the selectors to pick a spec. With no project fields at all, the run
// exits 2 with E0002 and creates nothing.
TEST_F(InitCommand, SelectorsDecideFromTheProjectInputs) {
  const RunResult chosen = init({"--ci", "--type", "app", "web"});
  ASSERT_EQ(chosen.exit_code, 0) << chosen.err;
  EXPECT_TRUE(fs::exists(world.work() / "web/README.md"));

  const RunResult undecided = init({"--ci", "other"});
  EXPECT_EQ(undecided.exit_code, 2);
  EXPECT_EQ(undecided.err,
            "Interactive input required (E0002)\n"
            "  reason: spec could not be resolved from selectors\n"
            "  hint: provide --spec <spec> or more project fields\n");
  EXPECT_FALSE(fs::exists(world.work() / "other"));
}

// The project name comes from the path's last component, and the destination is shown with "./" in
// front. The skipped NOTES.txt still counts among the four planned files. Not even the parent
// directories a/b get created.
TEST_F(InitCommand, DryRunCreatesNothingNotEvenTheDestination) {
  const RunResult run = init({"--ci", "--dry-run", "--spec", "app", "a/b/web"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, std::string(k_preamble) +
                         "\nPlan\nproject_name: web\ndestination: ./a/b/web\nresolved_spec: app\n"
                         "files_to_create: 4\nexisting_entries: 0\nconflicts: 0\n"
                         "- NOTES.txt\n- README.md\n- src/main.py\n- src/run.sh\n"
                         "\nDry run complete\n");
  EXPECT_FALSE(fs::exists(world.work() / "a"));
  EXPECT_TRUE(fs::is_empty(world.work()));
}

// The two existing entries are README.md and the .git directory. Only README.md conflicts, because
// nothing is generated under .git. The user's file is left unchanged.
TEST_F(InitCommand, DryRunOverAnEarlierResultShowsTheDestinationAndOverwrites) {
  write_file(world.work() / "web/README.md", "mine\n");
  write_file(world.work() / "web/.git/HEAD", "ref: refs/heads/main\n");
  const RunResult run = init({"--ci", "--dry-run", "--spec", "app", "web"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(run.out.ends_with(
      "existing_entries: 2\nconflicts: 1\n- NOTES.txt\n- README.md\n- src/main.py\n- src/run.sh\n"
      "\nDestination\nstatus: non-empty\n\nWould overwrite\n- README.md\n\nDry run complete\n"))
      << run.out;
  EXPECT_EQ(read_file_text(world.work() / "web/README.md"), "mine\n");
}

// --ci and --non-interactive both refuse after the preamble, without writing. With --yes, the
// counts go to stderr and the conflict list to stdout before generation. The count includes
// NOTES.txt even though its entry is skip.
TEST_F(InitCommand, NonEmptyDestinationNeedsYesWithoutPrompts) {
  write_file(world.work() / "web/README.md", "mine\n");
  write_file(world.work() / "web/NOTES.txt", "my notes\n");
  for (const auto* flag : {"--ci", "--non-interactive"}) {
    const RunResult refused = init({flag, "--spec", "app", "web"});
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.out, k_preamble);
    EXPECT_EQ(refused.err,
              "Interactive input required (E0002)\n"
              "  reason: destination directory is not empty\n"
              "  path: ./web\n"
              "  hint: rerun with --yes to proceed without prompts, or use an empty directory\n");
    EXPECT_EQ(read_file_text(world.work() / "web/README.md"), "mine\n");
    EXPECT_FALSE(fs::exists(world.work() / "web/src"));
  }

  const RunResult accepted = init({"--ci", "--yes", "--spec", "app", "web"});
  ASSERT_EQ(accepted.exit_code, 0) << accepted.err;
  EXPECT_EQ(accepted.err,
            "Destination is not empty: 2 existing entries\n"
            "2 generated files would overwrite existing files\n");
  EXPECT_TRUE(accepted.out.starts_with(std::string(k_preamble) +
                                       "- NOTES.txt\n- README.md\n\nGenerating project\n"))
      << accepted.out;
  EXPECT_EQ(read_file_text(world.work() / "web/README.md"), "# [web]\n");
  // The skip entry leaves the user's file alone even though it was listed as a conflict.
  EXPECT_EQ(read_file_text(world.work() / "web/NOTES.txt"), "my notes\n");
}

// Zero-padding to f01…f12 makes the first ten conflicts in the listing f01 through f10. Only the
// "many" directory exists beforehand, hence "1 existing entries". The last file is overwritten
// with its rendered content.
TEST_F(InitCommand, TwelveConflictsListTenThenTheCount) {
  for (int i = 1; i <= 12; ++i) {
    const std::string file = (i < 10 ? "f0" : "f") + std::to_string(i) + ".txt";
    write_file(world.work() / "web/many" / file, "old\n");
  }
  const RunResult run = init({"--ci", "--yes", "--spec", "many", "web"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err,
            "Destination is not empty: 1 existing entries\n"
            "12 generated files would overwrite existing files\n");
  std::string listed;
  for (int i = 1; i <= 10; ++i) {
    listed += "- many/" + std::string(i < 10 ? "f0" : "f") + std::to_string(i) + ".txt\n";
  }
  EXPECT_NE(run.out.find(listed + "- ... and 2 more\n\nGenerating project\n"), std::string::npos)
      << run.out;
  EXPECT_EQ(read_file_text(world.work() / "web/many/f12.txt"), "f12.txt\n");
}

// The README keeps the spaces in the name, while the destination and the cd hint use the trimmed
// "demo".
TEST_F(InitCommand, NameWithSpacesKeepsThemWhileTheDestinationIsTrimmed) {
  const RunResult run = init({"--ci", "--spec", "app", "--project-name", "  demo  "});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(read_file_text(world.work() / "demo/README.md"), "# [  demo  ]\n");
  EXPECT_TRUE(run.out.ends_with("- cd ./demo\n- vorla setup\n")) << run.out;
}

TEST_F(InitCommand, WithoutPathOrNameGeneratesIntoMyProject) {
  const RunResult run = init({"--ci", "--spec", "app"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(read_file_text(world.work() / "my-project/README.md"), "# [my-project]\n");
  EXPECT_TRUE(run.out.ends_with("- cd ./my-project\n- vorla setup\n")) << run.out;
}

// "." writes into the working directory, named my-project, with no cd step.
TEST_F(InitCommand, DotGeneratesIntoTheWorkingDirectoryWithoutCd) {
  const RunResult run = init({"--ci", "--spec", "app", "."});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(read_file_text(world.work() / "README.md"), "# [my-project]\n");
  EXPECT_TRUE(run.out.ends_with("\nNext steps:\n- vorla setup\n")) << run.out;

  // With --cwd the name comes from its last component, and a missing directory is created.
  const fs::path app = world.root() / "srv/app";
  // -C points at a directory that does not exist yet. The run creates it and takes "app" as the
  // name.
  const RunResult elsewhere = init({"--ci", "--spec", "app", "-C", app.string(), "."});
  ASSERT_EQ(elsewhere.exit_code, 0) << elsewhere.err;
  EXPECT_EQ(read_file_text(app / "README.md"), "# [app]\n");
  EXPECT_TRUE(elsewhere.out.ends_with("\nNext steps:\n- vorla setup\n")) << elsewhere.out;
}

// An unknown registry stops with exit 20 after the first progress line. A world with no registry
// added exits 20 too, with a hint to add one, and creates nothing.
TEST_F(InitCommand, UnknownOrMissingRegistryFailsAfterTheFirstLine) {
  const RunResult unknown = init({"--ci", "--registry", "nope", "--spec", "app", "web"});
  EXPECT_EQ(unknown.exit_code, 20);
  EXPECT_EQ(unknown.out, "Resolving registry\n");
  EXPECT_EQ(unknown.err, "Registry is unknown (E3001)\n  registry: nope\n");

  InitWorld fresh;
  const RunResult none = fresh.vorla({"init", "--ci", "web"});
  EXPECT_EQ(none.exit_code, 20);
  EXPECT_EQ(none.err,
            "Registry is unknown (E3001)\n  hint: run `vorla registry add <source>` first\n");
  EXPECT_FALSE(fs::exists(fresh.work() / "web"));
}

// A policy name with no pack behind it exits 21 with E4003, after the policy progress line.
TEST_F(InitCommand, PolicyThatIsNotAPackFailsTheLayoutCheck) {
  const RunResult run = init({"--ci", "--policy", "absent", "--spec", "app", "web"});
  EXPECT_EQ(run.exit_code, 21);
  EXPECT_EQ(run.out, "Resolving registry\nResolving policy absent\n");
  EXPECT_TRUE(run.err.starts_with("Policy Pack is missing policy (E4003)\n  path: ")) << run.err;
  EXPECT_FALSE(fs::exists(world.work() / "web"));
}

// The broken spec fails while rendering and exits 25, and no file or directory is left behind.
TEST_F(InitCommand, APlanThatFailsToRenderWritesNothing) {
  const RunResult run = init({"--ci", "--spec", "broken", "web"});
  EXPECT_EQ(run.exit_code, 25);
  EXPECT_TRUE(run.err.starts_with("Template runtime violation (E8003)\n  operation: render\n"))
      << run.err;
  EXPECT_FALSE(fs::exists(world.work() / "web"));
}

// ---------------------------------------------------------------------------------------------
// The bundled example registry: every spec of every pack generates, chosen by name and by the
// selectors, exactly the files its README lists.

TEST(ExampleRegistry, EverySpecOfEveryPackGenerates) {
  // The example registry is copied over the world's registry, committed, and then added, so the
  // runs see it like any published registry.
  InitWorld world;
  fs::copy(fs::path(VORLA_SOURCE_DIR) / "examples/registry", world.registry(),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  world.commit_registry();
  world.add_registry();

  struct Case {
    std::string pack;
    std::string spec;
    std::vector<std::string> selector_flags;
    std::vector<std::string> files;
  };
  // These are the files every service spec shares; `with` adds the files specific to one spec.
  const std::vector<std::string> service_common = {
      ".editorconfig", ".github/CODEOWNERS", ".github/workflows/ci.yml", ".gitignore", ".mise.toml",
      "LICENSE",       "README.md",          "scripts/check.sh"};
  // Appends the extra files and sorts the result, so the expected lists stay sorted like the
  // literal static-site list.
  auto with = [](std::vector<std::string> files, const std::vector<std::string>& more) {
    files.insert(files.end(), more.begin(), more.end());
    std::sort(files.begin(), files.end());
    return files;
  };
  const std::vector<std::string> container = {
      ".dockerignore", "Dockerfile", "deploy/kubernetes/deployment.yaml",
      "deploy/kubernetes/kustomization.yaml", "deploy/kubernetes/service.yaml"};
  const Case cases[] = {
      {"service",
       "python-service",
       {"--type", "service", "--lang", "python"},
       with(with(service_common, container),
            {"pyproject.toml", "src/demo_app/__init__.py", "src/demo_app/app.py",
             "src/demo_app/py.typed", "tests/test_app.py", "tests/test_package.py"})},
      {"service",
       "python-library",
       {"--type", "library"},
       with(service_common, {"docs/index.md", "pyproject.toml", "src/demo_app/__init__.py",
                             "src/demo_app/py.typed", "tests/test_package.py"})},
      {"service",
       "go-service",
       {"--type", "service", "--lang", "go"},
       with(with(service_common, container), {"go.mod", "main.go", "main_test.go"})},
      {"web",
       "static-site",
       {},
       {"README.md", "public/about.html", "public/favicon.svg", "public/index.html",
        "public/style.css"}},
  };
  for (const auto& c : cases) {
    // Each spec and each route gets its own directory, which ends in demo-app and so gives the
    // project its name. Without that, the second run would meet the first run's files.
    const fs::path by_name = world.root() / "by-name" / c.spec / "demo-app";
    const fs::path by_selector = world.root() / "by-selector" / c.spec / "demo-app";
    std::vector<std::string> selected = {"init", "--ci", "--policy", c.pack};
    selected.insert(selected.end(), c.selector_flags.begin(), c.selector_flags.end());
    selected.push_back(by_selector.string());
    // The same spec is generated twice, once by name and once through the selector flags. Both
    // runs must produce the identical file list. static-site needs no selector flags at all.
    for (const auto& [dir, args] :
         {std::pair{by_name, std::vector<std::string>{"init", "--ci", "--policy", c.pack, "--spec",
                                                      c.spec, by_name.string()}},
          std::pair{by_selector, selected}}) {
      const RunResult run = world.vorla(args);
      ASSERT_EQ(run.exit_code, 0) << c.spec << "\n" << run.out << run.err;
      EXPECT_EQ(files_under(dir), c.files) << c.spec;
      // A destination given as an absolute path appears in the cd step exactly as passed.
      EXPECT_TRUE(run.out.ends_with("Project created successfully.\n\nNext steps:\n- cd " +
                                    dir.string() + "\n- vorla setup\n"))
          << run.out;
    }
    // Only the service pack ships scripts/check.sh, so only its specs check that mode.
    if (c.pack == "service") {
      EXPECT_EQ(test::mode_bits(by_name / "scripts/check.sh"), 0755) << c.spec;
    }
  }
}

// The README's first command, with the binary already built: it publishes the example registry,
// registers it under a throwaway home and generates a project, all inside TMPDIR.
TEST(DemoScript, GeneratesTheExampleProjectAndListsIt) {
  test::ScratchDir tmp;
  // The script runs the already built binary through VORLA_BIN and places everything under the
  // scratch TMPDIR.
  const RunResult run = test::run_binary(
      fs::path(VORLA_SOURCE_DIR) / "scripts/demo", {},
      {{}, {{"VORLA_BIN", test::k_vorla.string()}, {"TMPDIR", tmp.path().string()}}});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Project created successfully."), std::string::npos) << run.out;
  // The listing shows each file's mode in octal before its path, so 755 and 644 confirm the modes
  // survived.
  EXPECT_NE(run.out.find("\n755 scripts/check.sh\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n644 src/demo_app/app.py\n"), std::string::npos) << run.out;
  // The home, registry and project all live in one demo folder under TMPDIR.
  const std::vector<std::string> made = files_under(tmp.path());
  ASSERT_FALSE(made.empty());
  EXPECT_TRUE(made.front().starts_with("vorla-demo-")) << made.front();
  // The folder is the text before the first '/' of the first file. Every file must then begin with
  // that same folder.
  const std::string folder = made.front().substr(0, made.front().find('/'));
  for (const auto& file : made) EXPECT_TRUE(file.starts_with(folder + "/")) << file;
  EXPECT_TRUE(fs::exists(tmp.path() / folder / "demo-app/pyproject.toml"));
}

}  // namespace
}  // namespace vorla
