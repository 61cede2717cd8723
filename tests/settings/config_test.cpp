#include "settings/config.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/file_size_limit.hpp"
#include "support/git_fixture.hpp"

namespace vorla::settings {
namespace {

namespace fs = std::filesystem;
using test::FileSizeLimit;
using test::read_file_text;
using test::ScratchDir;
using test::write_file;

Config one_registry_config() {
  Config config;
  config.defaults.registry = "acme.tools";
  config.registries.push_back({true, "/srv/git/acme/tools", std::nullopt});
  return config;
}

TEST(ConfigToToml, WritesDefaultsFirstThenRegistriesInOrder) {
  EXPECT_EQ(config_to_toml(Config{}).value(), "[defaults]\nnon_interactive = false\n");
  EXPECT_EQ(config_to_toml(one_registry_config()).value(),
            "[defaults]\n"
            "registry = \"acme.tools\"\n"
            "non_interactive = false\n"
            "\n"
            "[[registries]]\n"
            "enabled = true\n"
            "source = \"/srv/git/acme/tools\"\n");

  Config full;
  full.defaults = {"https://example.com/r.git", "web", true};
  full.registries.push_back({false, "git@host:team/one.git", "v2"});
  full.registries.push_back({true, "/srv/two", std::nullopt});
  EXPECT_EQ(config_to_toml(full).value(),
            "[defaults]\n"
            "registry = \"https://example.com/r.git\"\n"
            "policy = \"web\"\n"
            "non_interactive = true\n"
            "\n"
            "[[registries]]\n"
            "enabled = false\n"
            "source = \"git@host:team/one.git\"\n"
            "ref = \"v2\"\n"
            "\n"
            "[[registries]]\n"
            "enabled = true\n"
            "source = \"/srv/two\"\n");
}

TEST(ConfigToToml, EscapesStringsSoEveryValueRoundTrips) {
  Config config;
  config.defaults.registry = "quote\" back\\slash";
  config.defaults.policy = "tab\tnewline\ncr\rbell\x07 del\x7f \xC3\xA9\xE2\x9C\x94 '''#";
  config.registries.push_back({true, "C:\\repos\\x", "\x01\x1f"});
  const std::string text = config_to_toml(config).value();
  EXPECT_NE(text.find("registry = \"quote\\\" back\\\\slash\"\n"), std::string::npos) << text;
  EXPECT_NE(
      text.find(
          "policy = \"tab\\tnewline\\ncr\\rbell\\u0007 del\\u007F \xC3\xA9\xE2\x9C\x94 '''#\""),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("ref = \"\\u0001\\u001F\""), std::string::npos) << text;

  ScratchDir dir;
  ASSERT_TRUE(save_config(dir / "config.toml", config));
  EXPECT_EQ(read_file_text(dir / "config.toml"), text);
  EXPECT_EQ(load_config(dir / "config.toml").value(), config);
}

TEST(ConfigToToml, TextThatIsNotUtf8CannotBeWritten) {
  Config config;
  config.registries.push_back({true, "/srv/\xff", std::nullopt});
  const auto text = config_to_toml(config);
  const std::string why = "a string is not valid UTF-8 and cannot be written as TOML";
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), AppError(ErrorKind::serialization_failure).with_detail("error", why));

  ScratchDir dir;
  write_file(dir / "config.toml", "# mine\n");
  const auto saved = save_config(dir / "config.toml", config);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), AppError(ErrorKind::config_invalid).with_detail("error", why));
  EXPECT_EQ(read_file_text(dir / "config.toml"), "# mine\n");
}

TEST(LoadConfig, MissingFileGivesDefaultsAndCreatesNothing) {
  ScratchDir dir;
  EXPECT_EQ(load_config(dir / "vorla/config.toml").value(), Config{});
  EXPECT_FALSE(fs::exists(dir / "vorla"));
}

TEST(LoadConfig, ReadsDocumentsWithDefaultsForAbsentKeys) {
  struct Case {
    std::string text;
    Config expected;
  };
  Config enabled_by_default;
  enabled_by_default.registries.push_back({true, "/srv/a", std::nullopt});
  Config with_policy;
  with_policy.defaults.policy = "web";
  with_policy.defaults.non_interactive = true;
  with_policy.registries.push_back({false, "/srv/b", "main"});
  const std::vector<Case> cases = {
      {"", Config{}},
      {"# only a comment\n", Config{}},
      {"[[registries]]\nsource = \"/srv/a\"\n", enabled_by_default},
      {"top = 1\n[defaults]\npolicy = \"web\"\nnon_interactive = true\ncolour = \"red\"\n"
       "[[registries]]\nsource = \"/srv/b\"\nenabled = false\nref = \"main\"\nid = \"x\"\n"
       "[extra]\nkey = [1, 2]\n",
       with_policy},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    write_file(dir / "config.toml", c.text);
    const auto config = load_config(dir / "config.toml");
    ASSERT_TRUE(config) << c.text << "\n" << errors::render(config.error());
    EXPECT_EQ(*config, c.expected) << c.text;
  }
}

TEST(LoadConfig, InvalidDocumentsAreConfigInvalidWithPositionedMessage) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"[defaults]\nregistry = \"a\"\n\n[[registries]]\nenabled = true\n",
       "TOML parse error at line 4, column 1\n"
       "  |\n"
       "4 | [[registries]]\n"
       "  | ^\n"
       "missing field `source`"},
      {"[defaults]\nnon_interactive = \"yes\"\n",
       "TOML parse error at line 2, column 19\n"
       "  |\n"
       "2 | non_interactive = \"yes\"\n"
       "  |                   ^\n"
       "invalid type: string \"yes\", expected a boolean"},
      // TOML's escapes can spell a NUL, which would cut a source or a name short.
      {"[[registries]]\nsource = \"/srv/git/a\\u0000/../../x\"\n",
       "`registries[0].source` contains a NUL character"},
      {"[defaults]\npolicy = \"demo\\u0000x\"\n", "`defaults.policy` contains a NUL character"},
  };
  ScratchDir dir;
  const fs::path file = dir / "config.toml";
  for (const auto& c : cases) {
    write_file(file, c.text);
    const auto config = load_config(file);
    ASSERT_FALSE(config) << c.text;
    EXPECT_EQ(config.error(), AppError(ErrorKind::config_invalid)
                                  .with_detail("path", file)
                                  .with_detail("error", c.error));
  }
}

TEST(LoadConfig, SyntaxErrorsAndUnreadableFilesNameTheFile) {
  ScratchDir dir;
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"syntax", "[defaults\n"},
      {"wrong shape", "registries = \"none\"\n"},
      {"not utf-8", "[defaults]\npolicy = \"\xff\"\n"},
  };
  for (const auto& [what, body] : bodies) {
    write_file(dir / "config.toml", body);
    const auto config = load_config(dir / "config.toml");
    ASSERT_FALSE(config) << what;
    EXPECT_EQ(config.error().kind(), ErrorKind::config_invalid) << what;
    EXPECT_EQ(*config.error().detail("path"), (dir / "config.toml").string()) << what;
    ASSERT_NE(config.error().detail("error"), nullptr) << what;
  }
  fs::create_directories(dir / "dir.toml");
  EXPECT_EQ(load_config(dir / "dir.toml").error(),
            AppError(ErrorKind::config_invalid)
                .with_detail("path", dir / "dir.toml")
                .with_detail("error", "Is a directory (os error 21)"));
}

TEST(SaveConfig, RewritesWholeDocumentWithoutCommentsOrUnknownKeys) {
  ScratchDir dir;
  const fs::path file = dir / "nested/dirs/config.toml";
  write_file(file,
             "# my notes\n[defaults]\nregistry = \"acme.tools\"\n[unknown]\nx = 1\n"
             "[[registries]]\nsource = \"/srv/git/acme/tools\"\n");
  auto config = load_config(file);
  ASSERT_TRUE(config);
  ASSERT_TRUE(save_config(file, *config));
  EXPECT_EQ(read_file_text(file), config_to_toml(one_registry_config()).value());

  ASSERT_TRUE(save_config(dir / "fresh/a/config.toml", Config{}));
  EXPECT_EQ(read_file_text(dir / "fresh/a/config.toml"), "[defaults]\nnon_interactive = false\n");
}

TEST(SaveConfig, BareFileNameIsWrittenInTheWorkingDirectoryWithoutCreatingDirectories) {
  ScratchDir dir;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  const auto saved = save_config("my.toml", one_registry_config());
  fs::current_path(previous);
  ASSERT_TRUE(saved);
  std::vector<fs::path> entries(fs::directory_iterator(dir.path()), fs::directory_iterator());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].filename(), "my.toml");
  EXPECT_EQ(load_config(dir / "my.toml").value(), one_registry_config());
}

TEST(SaveConfig, FailedWriteLeavesPreviousFileByteForByte) {
  ScratchDir dir;
  const fs::path file = dir / "config.toml";
  const std::string previous = "# hand written\n[defaults]\nnon_interactive = true\n";
  write_file(file, previous);
  Result<void> saved;
  {
    FileSizeLimit limit(8);
    saved = save_config(file, one_registry_config());
  }
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), AppError(ErrorKind::io_failure)
                               .with_detail("path", file)
                               .with_detail("error", "File too large (os error 27)"));
  EXPECT_EQ(read_file_text(file), previous);
}

TEST(SaveConfig, ParentThatCannotBeCreatedIsIoFailureNamingIt) {
  ScratchDir dir;
  write_file(dir / "file", "");
  EXPECT_EQ(save_config(dir / "file/vorla/config.toml", Config{}).error(),
            AppError(ErrorKind::io_failure)
                .with_detail("path", dir / "file/vorla")
                .with_detail("error", "Not a directory (os error 20)"));
}

TEST(RegistrySources, NormalizeRecognizeAndGuessIds) {
  struct Case {
    std::string input;
    std::string normalized;
    bool looks_like_source;
    std::optional<std::string> id;
  };
  const std::vector<Case> cases = {
      {"/srv/git/acme/tools.git", "/srv/git/acme/tools.git", true, "acme.tools"},
      {"acme/tools/", "acme/tools", true, "acme.tools"},
      {"/srv/registries/main", "/srv/registries/main", true, "registries.main"},
      {"host:acme/tools.git", "host:acme/tools.git", true, "host:acme.tools"},
      {"tools.git", "tools.git", true, "tools.tools"},
      {"/", "", true, std::nullopt},
      {"///", "", true, std::nullopt},
      {"  /srv/git/acme/tools//  ", "/srv/git/acme/tools", true, "acme.tools"},
      {"\t\xC2\xA0/srv/a/b\xE3\x80\x80", "/srv/a/b", true, "a.b"},
      {"acme.tools", "acme.tools", false, "acme.acme.tools"},
      {"tools", "tools", false, "tools.tools"},
      {"host:repo", "host:repo", true, "host:repo.host:repo"},
      {"/tools.git", "/tools.git", true, std::nullopt},
      {"a/.git", "a/.git", true, std::nullopt},
      {".hidden", ".hidden", false, std::nullopt},
      {"", "", false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_source(c.input), c.normalized) << c.input;
    EXPECT_EQ(looks_like_source(c.input), c.looks_like_source) << c.input;
    EXPECT_EQ(heuristic_registry_id(c.input), c.id) << c.input;
  }
}

}  // namespace
}  // namespace vorla::settings
