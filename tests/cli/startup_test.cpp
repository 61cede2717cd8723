// Start-up through the built executable: directories, configuration and state are settled before
// any command runs, and the first failure ends the run before anything is printed.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_home.hpp"

namespace vorla {
namespace {

namespace fs = std::filesystem;
using test::RunResult;
using test::TempHome;
using test::write_file;

const fs::path k_vorla = VORLA_BINARY;

// Every command and sub-command, each of which must fail before doing anything of its own.
const std::vector<std::vector<std::string>> k_every_command = {
    {"config"},
    {"config", "path"},
    {"config", "list"},
    {"config", "get", "defaults.registry"},
    {"config", "set", "defaults.registry=acme.tools"},
    {"cache"},
    {"cache", "path"},
    {"cache", "list"},
    {"cache", "clear", "--yes"},
    {"doctor"},
    {"doctor", "fix", "--yes"},
    {"registry"},
    {"registry", "list"},
    {"registry", "refresh"},
    {"registry", "add", "/srv/none"},
    {"registry", "remove", "acme.tools", "--yes"},
    {"policy"},
    {"policy", "list"},
    {"policy", "resolve"},
    {"explain"},
    {"init", "--ci", "x"},
    {"setup"},
    {"update"},
    {"upgrade"},
};

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += a + " ";
  return out;
}

void expect_every_command_fails(const TempHome& home, int exit_code, const std::string& err) {
  for (const auto& args : k_every_command) {
    const RunResult result = home.run(k_vorla, args);
    EXPECT_EQ(result.exit_code, exit_code) << joined(args);
    EXPECT_EQ(result.out, "") << joined(args);
    EXPECT_EQ(result.err, err) << joined(args);
  }
  // Nothing was created or repaired by any of them.
  EXPECT_FALSE(fs::exists(home.work() / "x"));
  EXPECT_FALSE(fs::exists(home.home() / ".cache/vorla/registries"));
}

TEST(Startup, UnparsableConfigurationFailsEveryCommandWithStatus10) {
  TempHome home;
  write_file(home.config_file(), "[defaults]\nnon_interactive = \"yes\"\n");
  const std::string err = "Config is invalid (E1001)\n  path: " + home.config_file().string() +
                          "\n  error: TOML parse error at line 2, column 19\n"
                          "  |\n"
                          "2 | non_interactive = \"yes\"\n"
                          "  |                   ^\n"
                          "invalid type: string \"yes\", expected a boolean\n";
  expect_every_command_fails(home, 10, err);
  EXPECT_EQ(test::read_file_text(home.config_file()), "[defaults]\nnon_interactive = \"yes\"\n");
}

TEST(Startup, UnparsableStateFailsEveryCommandWithStatus11) {
  TempHome home;
  write_file(home.state_file(), "{\"registries\": {\"a.b\": {\"org\": \"a\"}}}");
  const std::string err = "State is invalid (E2001)\n  path: " + home.state_file().string() +
                          "\n  error: missing field `source` at /registries/a.b\n";
  expect_every_command_fails(home, 11, err);
  EXPECT_EQ(test::read_file_text(home.state_file()),
            "{\"registries\": {\"a.b\": {\"org\": \"a\"}}}");
}

TEST(Startup, ConfigurationIsCheckedBeforeState) {
  TempHome home;
  write_file(home.config_file(), "[[registries]]\n");
  write_file(home.state_file(), "not json");
  const RunResult result = home.run(k_vorla, {"setup"});
  EXPECT_EQ(result.exit_code, 10);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(result.err.starts_with("Config is invalid (E1001)\n")) << result.err;
  EXPECT_NE(result.err.find("missing field `source`"), std::string::npos) << result.err;
}

TEST(Startup, NoHomeDirectoryIsConfigInvalidEvenWithConfigOption) {
  // Only root can become a user the password database does not know.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as an unknown user";
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs setpriv";
  TempHome home;
  fs::permissions(home.work(), fs::perms::all, fs::perm_options::add);
  for (const auto& extra :
       {std::vector<std::string>{}, std::vector<std::string>{"--config", "my.toml"}}) {
    std::vector<std::string> args = {"--reuid=48213",  "--regid=48213", "--clear-groups",
                                     k_vorla.string(), "config",        "path"};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult result = home.run("/usr/bin/setpriv", args,
                                      {{}, {{"HOME", std::nullopt}, {"XDG_CONFIG_HOME", "/x"}}});
    EXPECT_EQ(result.exit_code, 10);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "Config is invalid (E1001)\n  reason: failed to resolve project directories\n");
  }
}

TEST(Startup, EmptyHomeFallsBackToThePasswordDatabase) {
  TempHome home;
  const RunResult result = home.run(k_vorla, {"config", "path"}, {{}, {{"HOME", ""}}});
  EXPECT_EQ(result.exit_code, 0);
  ASSERT_TRUE(result.out.ends_with("/.config/vorla/config.toml\n")) << result.out;
  EXPECT_NE(result.out, "/.config/vorla/config.toml\n");
}

}  // namespace
}  // namespace vorla
