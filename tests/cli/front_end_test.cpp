// The built executable end to end: parser answers, placeholder commands, error rendering and
// exit statuses, in a temporary home.

#include <gtest/gtest.h>

#include <string>

#include "support/pty.hpp"
#include "support/temp_home.hpp"

namespace vorla::test {
namespace {

const std::filesystem::path k_vorla = VORLA_BINARY;

struct FrontEnd : ::testing::Test {
  TempHome home;

  RunResult vorla(const std::vector<std::string>& args, const RunOptions& extra = {}) const {
    return home.run(k_vorla, args, extra);
  }

  static RunOptions with_env(std::map<std::string, std::optional<std::string>> env) {
    RunOptions options;
    options.env = std::move(env);
    return options;
  }

  void break_config() const { write_file(home.config_file(), "[defaults\nbroken = \n"); }
  void break_state() const { write_file(home.state_file(), "{ not json"); }
};

TEST_F(FrontEnd, VersionAndHelpAnswerWithoutReadingAnyFile) {
  break_config();
  break_state();
  const RunResult version = vorla({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "vorla 0.1.0\n");
  EXPECT_EQ(version.err, "");

  const RunResult help = vorla({"help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.out.starts_with("Policy-driven repository generation\n")) << help.out;
  EXPECT_EQ(help.err, "");

  const RunResult bare = vorla({});
  EXPECT_EQ(bare.exit_code, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(bare.err, help.out);

  const RunResult rejected = vorla({"setup", "--bogus"});
  EXPECT_EQ(rejected.exit_code, 2);
  EXPECT_EQ(rejected.out, "");
  EXPECT_TRUE(rejected.err.starts_with("error: ")) << rejected.err;
}

TEST_F(FrontEnd, PlaceholdersPrintHeadingMessageAndCwd) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"setup"}, "Setup\nsetup is not implemented yet\ncwd: .\n"},
      {{"--ci", "setup"}, "Setup\nsetup is not implemented yet\ncwd: .\n"},
      {{"update"},
       "Update\nupdate is not implemented yet; use 'vorla registry refresh' for now\ncwd: .\n"},
      {{"upgrade", "-C", "/tmp/x"}, "Upgrade\nupgrade is not implemented yet\ncwd: /tmp/x\n"},
      {{"-C/tmp/does/not/exist", "setup"},
       "Setup\nsetup is not implemented yet\ncwd: /tmp/does/not/exist\n"},
      {{"setup", "-v"}, "Setup\nsetup is not implemented yet\ncwd: .\n"},
      {{"setup", "--json"}, ""},
      {{"upgrade", "-q"}, ""},
      {{"-qq", "update"}, ""},
  };
  for (const Case& c : cases) {
    const RunResult r = vorla(c.args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(FrontEnd, StylingFollowsColourVariablesWhenOutputIsNotATerminal) {
  const RunResult forced = vorla({"setup"}, with_env({{"CLICOLOR_FORCE", "1"}}));
  EXPECT_EQ(forced.out,
            "\x1b[1mSetup\x1b[0m\n\x1b[36msetup is not implemented yet\x1b[0m\n"
            "\x1b[2mcwd\x1b[0m: .\n");
  // --ci is plain even when colour is forced.
  const RunResult ci = vorla({"--ci", "setup"}, with_env({{"CLICOLOR_FORCE", "1"}}));
  EXPECT_EQ(ci.out, "Setup\nsetup is not implemented yet\ncwd: .\n");
  const RunResult not_forced =
      vorla({"setup"}, with_env({{"CLICOLOR_FORCE", "0"}, {"TERM", "xterm"}}));
  EXPECT_EQ(not_forced.out.find('\x1b'), std::string::npos);
}

TEST_F(FrontEnd, StylingIsOnForATerminalUnlessColourIsTurnedOff) {
  const auto terminal_env = [](std::optional<std::string> no_color) {
    return with_env({{"TERM", "xterm"}, {"NO_COLOR", std::move(no_color)}, {"CLICOLOR", {}}});
  };
  auto styled = PtyProcess::spawn(k_vorla, {"setup"}, home.options(terminal_env(std::nullopt)));
  EXPECT_EQ(styled.wait(), 0);
  EXPECT_NE(styled.output().find("\x1b[1mSetup\x1b[0m"), std::string::npos) << styled.output();

  auto plain = PtyProcess::spawn(k_vorla, {"setup"}, home.options(terminal_env("1")));
  EXPECT_EQ(plain.wait(), 0);
  EXPECT_NE(plain.output().find("Setup"), std::string::npos);
  EXPECT_EQ(plain.output().find('\x1b'), std::string::npos) << plain.output();
}

TEST_F(FrontEnd, UnreadableConfigurationFailsEveryCommandBeforeAnyOutput) {
  break_config();
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"setup"}, {"--quiet", "--quiet", "--json", "update"}}) {
    const RunResult r = vorla(args);
    EXPECT_EQ(r.exit_code, 10);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Config is invalid (E1001)\n  ")) << r.err;
  }
  // An explicit --config is read instead of the default one.
  write_file(home.root() / "good.toml", "");
  EXPECT_EQ(vorla({"--config", (home.root() / "good.toml").string(), "setup"}).exit_code, 0);
}

TEST_F(FrontEnd, UnreadableStateFailsEveryCommandBeforeAnyOutput) {
  break_state();
  const RunResult r = vorla({"upgrade"});
  EXPECT_EQ(r.exit_code, 11);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("State is invalid (E2001)\n  ")) << r.err;
}

}  // namespace
}  // namespace vorla::test
