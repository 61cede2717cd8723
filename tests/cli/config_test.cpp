// The config command driven through the built executable in a temporary home.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_home.hpp"

namespace vorla {
namespace {

namespace fs = std::filesystem;
using test::read_file_text;
using test::RunOptions;
using test::RunResult;
using test::TempHome;
using test::write_file;

const fs::path k_vorla = VORLA_BINARY;
constexpr std::string_view k_default_document = "[defaults]\nnon_interactive = false\n";

class ConfigCommand : public ::testing::Test {
 protected:
  RunResult vorla(const std::vector<std::string>& args, const RunOptions& extra = {}) const {
    return home.run(k_vorla, args, extra);
  }
  std::string config_text() const { return read_file_text(home.config_file()); }

  TempHome home;
};

TEST_F(ConfigCommand, PathFollowsHomeXdgAndConfigOption) {
  EXPECT_EQ(vorla({"config", "path"}).out, home.config_file().string() + "\n");
  EXPECT_EQ(vorla({"config", "path"}, {{}, {{"XDG_CONFIG_HOME", "/x/conf"}}}).out,
            "/x/conf/vorla/config.toml\n");
  EXPECT_EQ(vorla({"config", "path"}, {{}, {{"XDG_CONFIG_HOME", "relative"}}}).out,
            home.config_file().string() + "\n");
  EXPECT_EQ(vorla({"--config", "my.toml", "config", "path"}).out, "my.toml\n");
  // Printed even when every other output is silenced.
  const RunResult silenced = vorla({"config", "path", "--json", "-qq"});
  EXPECT_EQ(silenced.exit_code, 0);
  EXPECT_EQ(silenced.out, home.config_file().string() + "\n");
}

TEST_F(ConfigCommand, ListWithoutFilePrintsDefaultsAndWritesNothing) {
  for (const auto& args :
       {std::vector<std::string>{"config", "list"}, std::vector<std::string>{"config"}}) {
    const RunResult result = vorla(args);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, k_default_document);
    EXPECT_EQ(result.err, "");
  }
  EXPECT_FALSE(fs::exists(home.home() / ".config"));
  EXPECT_FALSE(fs::exists(home.home() / ".cache"));
}

TEST_F(ConfigCommand, ListPrintsTheSerialisationNotTheFileBytes) {
  write_file(home.config_file(),
             "# mine\n[[registries]]\nsource = \"/srv/git/acme/tools\"\n"
             "[defaults]\npolicy = \"web\"\nregistry = \"acme.tools\"\n");
  const std::string expected =
      "[defaults]\nregistry = \"acme.tools\"\npolicy = \"web\"\nnon_interactive = false\n\n"
      "[[registries]]\nenabled = true\nsource = \"/srv/git/acme/tools\"\n";
  EXPECT_EQ(vorla({"config", "list"}).out, expected);
  EXPECT_EQ(vorla({"config"}).out, expected);
}

TEST_F(ConfigCommand, SetWritesTheFileAndReportsTheChange) {
  const RunResult result = vorla({"config", "set", "defaults.registry=/srv/git/acme/tools/"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out,
            "✔ Config updated\nkey: defaults.registry\nold: <unset>\n"
            "new: /srv/git/acme/tools\npath: " +
                home.config_file().string() + "\n");
  EXPECT_EQ(config_text(),
            "[defaults]\nregistry = \"/srv/git/acme/tools\"\n"
            "non_interactive = false\n");

  const RunResult plain = vorla({"--ci", "config", "set", "defaults.non_interactive=YES"});
  EXPECT_EQ(plain.out,
            "Config updated\nkey: defaults.non_interactive\nold: false\nnew: true\n"
            "path: " +
                home.config_file().string() + "\n");
  EXPECT_EQ(vorla({"config", "get", "defaults.non_interactive"}).out, "true\n");
  EXPECT_EQ(vorla({"config", "get", "defaults.registry"}).out, "/srv/git/acme/tools\n");

  EXPECT_EQ(vorla({"config", "set", "defaults.registry="}).exit_code, 0);
  EXPECT_EQ(vorla({"config", "get", "defaults.registry", "-q"}).out, "<unset>\n");
  EXPECT_EQ(config_text(), "[defaults]\nnon_interactive = true\n");
}

TEST_F(ConfigCommand, SetDropsCommentsAndUnknownTablesButKeepsRegistries) {
  write_file(home.config_file(),
             "# keep me?\n[defaults]\npolicy = \"web\"\n[unknown]\nx = 1\n"
             "[[registries]]\nsource = \"/srv/a\"\nenabled = false\n");
  ASSERT_EQ(vorla({"config", "set", "defaults.registry=a=b"}).exit_code, 0);
  EXPECT_EQ(config_text(),
            "[defaults]\nregistry = \"a=b\"\npolicy = \"web\"\nnon_interactive = false\n\n"
            "[[registries]]\nenabled = false\nsource = \"/srv/a\"\n");
}

TEST_F(ConfigCommand, DryRunReportsWithoutWriting) {
  const RunResult result =
      vorla({"config", "set", "defaults.non_interactive=on", "--dry-run", "--ci"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out,
            "Dry run\nConfig would be updated\nkey: defaults.non_interactive\n"
            "old: false\nnew: true\npath: " +
                home.config_file().string() + "\n");
  EXPECT_FALSE(fs::exists(home.home() / ".config"));
}

TEST_F(ConfigCommand, JsonSetWritesSilently) {
  const RunResult result = vorla({"--json", "config", "set", "defaults.registry=acme.tools"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(config_text(), "[defaults]\nregistry = \"acme.tools\"\nnon_interactive = false\n");
}

TEST_F(ConfigCommand, BareConfigFileNameIsUsedInTheWorkingDirectory) {
  ASSERT_EQ(
      vorla({"--config", "my.toml", "config", "set", "defaults.registry=acme.tools"}).exit_code, 0);
  std::vector<fs::path> entries(fs::directory_iterator(home.work()), fs::directory_iterator());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].filename(), "my.toml");
  EXPECT_EQ(vorla({"--config", "my.toml", "config", "get", "defaults.registry"}).out,
            "acme.tools\n");
  EXPECT_FALSE(fs::exists(home.home() / ".config"));
}

TEST_F(ConfigCommand, ErrorsPrintNothingButTheErrorAndLeaveTheFile) {
  const std::string original = "# hand written\n[defaults]\nregistry = \"keep.me\"\n";
  write_file(home.config_file(), original);
  const std::string bad_registry =
      "defaults.registry must be a registry id like 'com.example.main' or a valid registry source";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"config", "get", "defaults.policy"},
       10,
       "Config is invalid (E1001)\n  key: defaults.policy\n"},
      {{"config", "set", "defaults.policy=web"},
       10,
       "Config is invalid (E1001)\n  key: defaults.policy\n"},
      {{"config", "set", "defaults.registry"},
       2,
       "Invalid argument (E0003)\n  assignment: defaults.registry\n"},
      {{"config", "set", " =x"},
       2,
       "Invalid argument (E0003)\n  reason: config key cannot be empty\n"},
      {{"config", "set", "defaults.non_interactive="}, 2, "Invalid argument (E0003)\n  value: \n"},
      {{"config", "set", "defaults.non_interactive= Maybe"},
       2,
       "Invalid argument (E0003)\n  value: maybe\n"},
      {{"config", "set", "defaults.registry=///"},
       10,
       "Config is invalid (E1001)\n  reason: " + bad_registry + "\n"},
  };
  for (const auto& c : cases) {
    const RunResult result = vorla(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.args.back();
    EXPECT_EQ(result.out, "") << c.args.back();
    EXPECT_EQ(result.err, c.err) << c.args.back();
  }
  EXPECT_EQ(config_text(), original);
}

TEST_F(ConfigCommand, WriteFailureIsIoFailure) {
  write_file(home.root() / "blocker", "");
  const std::string config = (home.root() / "blocker/vorla/config.toml").string();
  const RunResult result = vorla({"--config", config, "config", "set", "defaults.registry=x"});
  EXPECT_EQ(result.exit_code, 40);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "I/O failure (E10001)\n  path: " + (home.root() / "blocker/vorla").string() +
                "\n  error: Not a directory (os error 20)\n");
}

TEST_F(ConfigCommand, SetThroughSymlinkedConfigReplacesTheLinkedFile) {
  write_file(home.root() / "dotfiles/vorla.toml", "[defaults]\n");
  fs::create_directories(home.config_file().parent_path());
  fs::create_symlink(home.root() / "dotfiles/vorla.toml", home.config_file());
  ASSERT_EQ(vorla({"config", "set", "defaults.non_interactive=1"}).exit_code, 0);
  EXPECT_TRUE(fs::is_symlink(home.config_file()));
  EXPECT_EQ(read_file_text(home.root() / "dotfiles/vorla.toml"),
            "[defaults]\nnon_interactive = true\n");
}

}  // namespace
}  // namespace vorla
