// `vorla init` with the user's own values: `--var`, `--vars-file` and the questions a pack asks
// for its variables, on a real registry, in scripted runs and in a pseudo-terminal.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "init_world.hpp"
#include "support/pty.hpp"

namespace vorla {
namespace {

namespace fs = std::filesystem;
using test::InitWorld;
using test::PtyProcess;
using test::read_file_text;
using test::RunResult;
using test::write_file;
namespace keys = test::keys;

// Every kind of variable: four asked for (`ci`, `deploy`, `port`, `team`, in key order), two
// not; the spec sets some of them and a few the schema does not know. VARS.txt does arithmetic
// on the numbers, so a number given as text would fail to render.
constexpr std::string_view k_policy = R"(version = 1

[policy]
name = "vars"

[license]
required = false
require_file_when_set = false
default = ""
allow_internal_references = false
internal_reference_prefix = ""
allowed = ["MIT"]

[vars_schema.ci]
type = "bool"
default = false
prompt = "Run CI?"
help = "Adds the workflow file"

[vars_schema.deploy]
type = "enum"
values = ["none", "kubernetes", "nomad"]
default = "nomad"
prompt = "Deploy target"
help = "Where the service runs"

[vars_schema.license]
type = "enum"
values = ["MIT", "Apache-2.0"]

[vars_schema.port]
type = "integer"
default = 8080
prompt = "Service port"

[vars_schema.ratio]
type = "float"
default = 0.5

[vars_schema.team]
type = "string"
required = true
prompt = "Owning team"
help = "Named in CODEOWNERS"
)";

constexpr std::string_view k_spec = R"([spec]
name = "app"

[vars]
team = "Spec"
retries = 3
scale = 1.5
debug = false
owner = "nobody"
license = "MIT"

[[files]]
path = "VARS.txt"
template = "vars.txt.tpl"

[[files]]
path = "ci.yml"
template = "ci.yml"
when = "vars.ci"
)";

constexpr std::string_view k_vars_template =
    "team={{ vars.team }} port+1={{ vars.port + 1 }} ratio*2={{ vars.ratio * 2 }} "
    "ci={{ vars.ci }} deploy={{ vars.deploy }}\n"
    "retries+1={{ vars.retries + 1 }} scale*2={{ vars.scale * 2 }} debug={{ vars.debug }} "
    "owner={{ vars.owner }} license={{ vars.license }}\n";

class InitVars : public ::testing::Test {
 protected:
  void SetUp() override {
    world.pack("vars")
        .policy(std::string(k_policy))
        .index("[specs.app]\nref = \"app\"\n")
        .spec("app", std::string(k_spec))
        .template_file("vars.txt.tpl", std::string(k_vars_template))
        .template_file("ci.yml", "on: push\n");
    world.publish({"vars"});
    world.add_registry();
  }

  RunResult init(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"init", "--ci", "--spec", "app"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("web");
    return world.vorla(all);
  }

  std::string written() const { return read_file_text(world.work() / "web/VARS.txt"); }

  InitWorld world;
};

constexpr std::string_view k_preamble =
    "Resolving registry\nResolving policy vars\nPreparing generation plan\n";

TEST_F(InitVars, VarIsTypedBySchemaThenByTheComposedValueThenAsText) {
  const RunResult run =
      init({"--var",      "team=Ops Team", "--var",      " port =9000", "--var",
            "ratio=2",    "--var",         "ci=true",    "--var",       "deploy=kubernetes",
            "--var",      "retries=4",     "--var",      "scale=3",     "--var",
            "debug=true", "--var",         "owner=true", "--var",       "license=MIT"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(written(),
            "team=Ops Team port+1=9001 ratio*2=4.0 ci=true deploy=kubernetes\n"
            "retries+1=5 scale*2=6.0 debug=true owner=true license=MIT\n");
  EXPECT_TRUE(fs::exists(world.work() / "web/ci.yml"));
}

TEST_F(InitVars, VarBeatsTheVarsFileWhichBeatsTheSpecAndTheDryRunShowsThem) {
  write_file(world.work() / "vars.toml",
             "team = \"From File\"\nport = 1\ntags = [\"a\", \"b\"]\n"
             "owner = { name = \"x\" }\n");
  write_file(world.work() / "vars.json", R"({"team": "From Json", "ratio": 1.25})");
  // `tags` is unknown to the pack: a vars file may only name known variables too.
  const RunResult unknown = init({"--vars-file", "vars.toml"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_EQ(unknown.err,
            "Invalid argument (E0003)\n  option: --vars-file\n  name: tags\n"
            "  reason: the spec has no variable of this name\n"
            "  hint: closest known variables: team\n");
  write_file(world.work() / "vars.toml", "team = \"From File\"\nport = 1\n");

  const RunResult run = init({"--dry-run", "--vars-file", "vars.toml", "--var", "port=2", "--var",
                              "port=3", "--var", "ci=false"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out, std::string(k_preamble) +
                         "\nPlan\nproject_name: web\ndestination: ./web\nresolved_spec: app\n"
                         "files_to_create: 1\nexisting_entries: 0\nconflicts: 0\n"
                         "var.ci: false\nvar.port: 3\nvar.team: From File\n- VARS.txt\n"
                         "\nDry run complete\n");
  EXPECT_FALSE(fs::exists(world.work() / "web"));

  const RunResult json = init({"--vars-file", "vars.json", "--var", "port=7"});
  ASSERT_EQ(json.exit_code, 0) << json.out << json.err;
  EXPECT_EQ(written(),
            "team=From Json port+1=8 ratio*2=2.5 ci=false deploy=nomad\n"
            "retries+1=4 scale*2=3.0 debug=false owner=nobody license=MIT\n");
}

TEST_F(InitVars, RefusesUnknownNamesValuesOfTheWrongTypeAndUnreadableFiles) {
  write_file(world.work() / "broken.toml", "team = \"a\nport = 1\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--var", "prot=1"},
       "Invalid argument (E0003)\n  option: --var\n  name: prot\n"
       "  reason: the spec has no variable of this name\n  hint: closest known variables: port\n"},
      {{"--var", "port=80a"},
       "Invalid argument (E0003)\n  option: --var\n  name: port\n  value: 80a\n"
       "  reason: expected integer\n"},
      {{"--var", "ci=yes"},
       "Invalid argument (E0003)\n  option: --var\n  name: ci\n  value: yes\n"
       "  reason: expected bool\n"},
      {{"--var", "retries=3.5"},
       "Invalid argument (E0003)\n  option: --var\n  name: retries\n  value: 3.5\n"
       "  reason: expected integer\n"},
      {{"--var", "ratio=half"},
       "Invalid argument (E0003)\n  option: --var\n  name: ratio\n  value: half\n"
       "  reason: expected float\n"},
      {{"--vars-file", "missing.toml"},
       "Invalid argument (E0003)\n  option: --vars-file\n  path: missing.toml\n"
       "  error: No such file or directory (os error 2)\n"},
  };
  for (const auto& c : cases) {
    const RunResult run = init(c.args);
    EXPECT_EQ(run.exit_code, 2) << c.args[1];
    EXPECT_EQ(run.err, c.err) << c.args[1];
  }
  const RunResult broken = init({"--vars-file", "broken.toml"});
  EXPECT_EQ(broken.exit_code, 2);
  EXPECT_TRUE(
      broken.err.starts_with("Invalid argument (E0003)\n  option: --vars-file\n"
                             "  path: broken.toml\n  error: TOML parse error at line 1, "))
      << broken.err;
  EXPECT_NE(broken.err.find("1 | team = \"a\n"), std::string::npos) << broken.err;
  // A file that cannot be read stops the run before anything is printed.
  EXPECT_EQ(broken.out, "");
  EXPECT_FALSE(fs::exists(world.work() / "web"));
}

TEST_F(InitVars, UserValuesMeetThePacksSchemaAndLicenceRules) {
  write_file(world.work() / "text-port.toml", "port = \"80\"\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--var", "deploy=swarm"},
       "Spec schema is invalid (E6005)\n  var: deploy\n  value: swarm\n"
       "  issue: variable value is not allowed by enum schema\n"},
      {{"--vars-file", "text-port.toml"},
       "Spec schema is invalid (E6005)\n  var: port\n  issue: variable type does not match "
       "schema\n"},
      {{"--var", "license=Apache-2.0"},
       "Spec schema is invalid (E6005)\n  license: Apache-2.0\n"
       "  issue: license is not allowed by policy\n"},
  };
  for (const auto& c : cases) {
    const RunResult run = init(c.args);
    EXPECT_NE(run.exit_code, 0) << c.args[1];
    EXPECT_EQ(run.err, c.err) << c.args[1];
  }
  EXPECT_FALSE(fs::exists(world.work() / "web"));
}

TEST_F(InitVars, WithoutTheNewOptionsRunsPrintExactlyWhatTheyDidBefore) {
  // The pack asks questions, but a run without a terminal's prompts never does, and the plan
  // shows no variable lines.
  const RunResult dry = init({"--dry-run"});
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(dry.out, std::string(k_preamble) +
                         "\nPlan\nproject_name: web\ndestination: ./web\nresolved_spec: app\n"
                         "files_to_create: 1\nexisting_entries: 0\nconflicts: 0\n- VARS.txt\n"
                         "\nDry run complete\n");
  EXPECT_EQ(dry.err, "");
  const RunResult run = init({"--yes"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, std::string(k_preamble) +
                         "\nGenerating project\nCreated VARS.txt\n\n"
                         "Project created successfully.\n\nNext steps:\n- cd ./web\n"
                         "- vorla setup\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(written(),
            "team=Spec port+1=8081 ratio*2=1.0 ci=false deploy=nomad\n"
            "retries+1=4 scale*2=3.0 debug=false owner=nobody license=MIT\n");
}

// ---------------------------------------------------------------------------------------------
// The pack's questions in a terminal

class InitVarPrompts : public InitVars {
 protected:
  PtyProcess start(std::vector<std::string> args) const {
    std::vector<std::string> all = {"init", "--spec", "app", "-n", "web"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("web");
    return PtyProcess::spawn(test::k_vorla, all,
                             world.home.options({{}, {{"TERM", "dumb"}, {"NO_COLOR", "1"}}}));
  }
};

TEST_F(InitVarPrompts, AsksInKeyOrderAndReasksATextThatDoesNotRead) {
  PtyProcess child = start({});
  ASSERT_TRUE(child.expect("? Run CI? (y/N) ")) << child.plain_output();
  ASSERT_TRUE(child.expect("[Adds the workflow file]")) << child.plain_output();
  child.send("y");
  child.send(keys::enter);
  // The current value comes first in the list.
  ASSERT_TRUE(child.expect("? Deploy target")) << child.plain_output();
  for (const char* line : {"> nomad", "  none", "  kubernetes"}) {
    ASSERT_TRUE(child.expect(line)) << child.plain_output();
  }
  ASSERT_TRUE(child.expect("[Where the service runs]")) << child.plain_output();
  child.send(keys::down);
  child.send(keys::down);
  ASSERT_TRUE(child.expect("> kubernetes")) << child.plain_output();
  child.send(keys::enter);
  ASSERT_TRUE(child.expect("? Service port (8080) ")) << child.plain_output();
  child.send("80a");
  child.send(keys::enter);
  ASSERT_TRUE(child.expect("! Invalid answer for port: expected integer")) << child.plain_output();
  ASSERT_TRUE(child.expect("? Service port (8080) ")) << child.plain_output();
  child.send("9000");
  child.send(keys::enter);
  ASSERT_TRUE(child.expect("? Owning team (Spec) ")) << child.plain_output();
  ASSERT_TRUE(child.expect("[Named in CODEOWNERS]")) << child.plain_output();
  child.send(keys::enter);
  ASSERT_TRUE(child.expect("? Continue? (Y/n) ")) << child.plain_output();
  child.send(keys::enter);
  EXPECT_EQ(child.wait(), 0) << child.plain_output();

  const std::string shown = child.plain_output();
  EXPECT_NE(shown.find("existing_entries: 0\nconflicts: 0\nvar.ci: true\nvar.deploy: kubernetes\n"
                       "var.port: 9000\nvar.team: Spec\n"),
            std::string::npos)
      << shown;
  EXPECT_EQ(written(),
            "team=Spec port+1=9001 ratio*2=1.0 ci=true deploy=kubernetes\n"
            "retries+1=4 scale*2=3.0 debug=false owner=nobody license=MIT\n");
  EXPECT_TRUE(fs::exists(world.work() / "web/ci.yml"));
}

TEST_F(InitVarPrompts, AsksNothingTheCommandLineSetAndYesDoesNotAnswerForTheUser) {
  write_file(world.work() / "vars.toml", "deploy = \"none\"\n");
  PtyProcess child =
      start({"--yes", "--vars-file", "vars.toml", "--var", "port=1", "--var", "team=Core"});
  // --yes answers confirmations only: the pack's yes/no question is still asked.
  ASSERT_TRUE(child.expect("? Run CI? (y/N) ")) << child.plain_output();
  child.send(keys::enter);
  EXPECT_EQ(child.wait(), 0) << child.plain_output();
  const std::string shown = child.plain_output();
  EXPECT_EQ(shown.find("? Deploy target"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("? Service port"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("? Owning team"), std::string::npos) << shown;
  EXPECT_NE(shown.find("conflicts: 0\nvar.ci: false\nvar.deploy: none\nvar.port: 1\n"
                       "var.team: Core\n"),
            std::string::npos)
      << shown;
  EXPECT_FALSE(fs::exists(world.work() / "web/ci.yml"));
}

TEST_F(InitVarPrompts, EscapeOrCtrlCAtAnyQuestionCancelsAndWritesNothing) {
  // Questions before the one cancelled take their default.
  const std::vector<std::string> questions = {"? Run CI?", "? Deploy target", "? Service port"};
  const std::string_view cancel_keys[] = {keys::escape, keys::ctrl_c, keys::escape};
  for (std::size_t i = 0; i < questions.size(); ++i) {
    PtyProcess child = start({});
    for (std::size_t j = 0; j < i; ++j) {
      ASSERT_TRUE(child.expect(questions[j])) << child.plain_output();
      child.send(keys::enter);
    }
    ASSERT_TRUE(child.expect(questions[i])) << child.plain_output();
    child.send(cancel_keys[i]);
    EXPECT_EQ(child.wait(), 2) << child.plain_output();
    EXPECT_NE(child.plain_output().find("Operation cancelled (E0001)"), std::string::npos)
        << child.plain_output();
    EXPECT_FALSE(fs::exists(world.work() / "web")) << questions[i];
  }
}

}  // namespace
}  // namespace vorla
