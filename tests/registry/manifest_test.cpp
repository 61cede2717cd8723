#include "registry/manifest.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "support/git_fixture.hpp"

namespace vorla::registry {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;
using test::write_file;

class ManifestTest : public ::testing::Test {
 protected:
  Result<RegistryManifest> load(std::string_view text) {
    write_file(m_path, text);
    return load_registry_manifest(m_path);
  }

  ScratchDir m_tmp;
  fs::path m_path = m_tmp / "vorla.toml";
};

TEST_F(ManifestTest, ReadsEmbeddedAndExternalPacksInNameOrder) {
  auto manifest = load(R"(
org = "acme.corp"
name = "tools"
registries_api = 1
unknown = "ignored"

[pack.web]
type = "embedded"
description = "Web services"
url = "ignored for an embedded pack"

[pack.backend]
type = "external"
url = "https://example.invalid/backend.git"
ref = "v1.2.0"

[pack.cli]
type = "external"
url = "../cli"
)");
  ASSERT_TRUE(manifest.has_value()) << errors::render(manifest.error());
  EXPECT_EQ(manifest_registry_id(*manifest), "acme.corp.tools");
  EXPECT_EQ(manifest->registries_api, 1u);
  const std::map<std::string, RegistryPackConfig> expected = {
      {"backend",
       {std::nullopt, ExternalPackSource{"https://example.invalid/backend.git", "v1.2.0"}}},
      {"cli", {std::nullopt, ExternalPackSource{"../cli", std::nullopt}}},
      {"web", {"Web services", EmbeddedPackSource{}}},
  };
  EXPECT_EQ(manifest->pack, expected);
}

TEST_F(ManifestTest, AManifestWithoutPacksHasNone) {
  auto manifest = load("org = \"a\"\nname = \"b\"\n");
  ASSERT_TRUE(manifest.has_value());
  EXPECT_TRUE(manifest->pack.empty());
  EXPECT_FALSE(manifest->registries_api.has_value());
}

TEST_F(ManifestTest, AMissingFileNamesThePathAndTheSystemError) {
  auto manifest = load_registry_manifest(m_tmp / "absent.toml");
  ASSERT_FALSE(manifest.has_value());
  EXPECT_EQ(manifest.error().kind(), ErrorKind::registry_manifest_invalid);
  EXPECT_EQ(manifest.error().details(), (std::vector<std::pair<std::string, std::string>>{
                                            {"path", (m_tmp / "absent.toml").string()},
                                            {"error", "No such file or directory (os error 2)"}}));
}

struct InvalidCase {
  const char* label;
  const char* text;
  const char* error_mentions;
};

TEST_F(ManifestTest, DocumentsThatDoNotFitTheSchemaAreInvalid) {
  const InvalidCase cases[] = {
      {"missing org", "name = \"b\"\n", "missing field `org`"},
      {"pack without type", "org = \"a\"\nname = \"b\"\n[pack.web]\ndescription = \"x\"\n",
       "missing field `type`"},
      {"external without url", "org = \"a\"\nname = \"b\"\n[pack.x]\ntype = \"external\"\n",
       "missing field `url`"},
      {"unknown type", "org = \"a\"\nname = \"b\"\n[pack.x]\ntype = \"git\"\n", "git"},
      {"negative api", "org = \"a\"\nname = \"b\"\nregistries_api = -1\n", "-1"},
      {"api too large", "org = \"a\"\nname = \"b\"\nregistries_api = 4294967296\n", "4294967296"},
      {"wrong type", "org = 1\nname = \"b\"\n", "expected"},
      {"syntax", "org = \n", "line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto manifest = load(c.text);
    ASSERT_FALSE(manifest.has_value());
    EXPECT_EQ(manifest.error().kind(), ErrorKind::registry_manifest_invalid);
    ASSERT_EQ(manifest.error().details().size(), 2u);
    EXPECT_EQ(manifest.error().details()[0].second, m_path.string());
    EXPECT_EQ(manifest.error().details()[1].first, "error");
    EXPECT_NE(manifest.error().details()[1].second.find(c.error_mentions), std::string::npos)
        << manifest.error().details()[1].second;
  }
}

TEST_F(ManifestTest, TheLargestApiVersionIsAccepted) {
  auto manifest = load("org = \"a\"\nname = \"b\"\nregistries_api = 4294967295\n");
  ASSERT_TRUE(manifest.has_value());
  EXPECT_EQ(manifest->registries_api, 4294967295u);
}

struct RefusedCase {
  const char* label;
  const char* text;
  const char* reason;
};

TEST_F(ManifestTest, IdsAndPackNamesThatAreNotSingleFolderNamesAreRefused) {
  const RefusedCase cases[] = {
      {"empty org and name", "org = \"\"\nname = \"\"\n",
       "registry id \".\" is not a single directory name: it must not be \".\" or \"..\""},
      {"id '..'", "org = \".\"\nname = \"\"\n",
       "registry id \"..\" is not a single directory name: it must not be \".\" or \"..\""},
      {"slash in name", "org = \"evil\"\nname = \"/../../home\"\n",
       "registry id \"evil./../../home\" is not a single directory name: it must not contain "
       "\"/\""},
      {"pack '..'", "org = \"a\"\nname = \"b\"\n[pack.\"..\"]\ntype = \"embedded\"\n",
       "pack name \"..\" is not a single directory name: it must not be \".\" or \"..\""},
      {"pack '.'", "org = \"a\"\nname = \"b\"\n[pack.\".\"]\ntype = \"embedded\"\n",
       "pack name \".\" is not a single directory name: it must not be \".\" or \"..\""},
      {"empty pack", "org = \"a\"\nname = \"b\"\n[pack.\"\"]\ntype = \"embedded\"\n",
       "pack name \"\" is not a single directory name: it must not be empty"},
      {"pack path", "org = \"a\"\nname = \"b\"\n[pack.\"../../x\"]\ntype = \"embedded\"\n",
       "pack name \"../../x\" is not a single directory name: it must not contain \"/\""},
      {"pack NUL", "org = \"a\"\nname = \"b\"\n[pack.\"a\\u0000b\"]\ntype = \"embedded\"\n",
       "pack name \"a\\x00b\" is not a single directory name: it must not contain NUL"},
      {"NUL in an external url",
       "org = \"a\"\nname = \"b\"\n[pack.x]\ntype = \"external\"\nurl = \"../x\\u0000/../y\"\n",
       "pack \"x\" url contains NUL"},
      {"NUL in an external ref",
       "org = \"a\"\nname = \"b\"\n[pack.x]\ntype = \"external\"\nurl = \"../x\"\n"
       "ref = \"main\\u0000x\"\n",
       "pack \"x\" ref contains NUL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto manifest = load(c.text);
    ASSERT_FALSE(manifest.has_value());
    EXPECT_EQ(manifest.error().kind(), ErrorKind::registry_manifest_invalid);
    EXPECT_EQ(manifest.error().details(), (std::vector<std::pair<std::string, std::string>>{
                                              {"path", m_path.string()}, {"reason", c.reason}}));
  }
}

TEST_F(ManifestTest, RegistryIdsWithControlCharactersAreRefused) {
  for (const char* field : {"org", "name"}) {
    for (const char* control : {"\\u0000", "\\u0007", "\\u001b[2J", "\\r", "\\u007f", "\\u009b"}) {
      SCOPED_TRACE(std::string(field) + " " + control);
      const std::string org = std::string(field) == "org" ? std::string("ac") + control : "acme";
      const std::string name = std::string(field) == "name" ? std::string("to") + control : "tools";
      auto manifest = load("org = \"" + org + "\"\nname = \"" + name + "\"\n");
      ASSERT_FALSE(manifest.has_value());
      EXPECT_EQ(
          manifest.error().details(),
          (std::vector<std::pair<std::string, std::string>>{
              {"path", m_path.string()}, {"reason", "registry id contains a control character"}}));
    }
  }
  // Other text outside ASCII is an id like any other.
  auto manifest = load("org = \"caf\u00e9\"\nname = \"\u00fcber\"\n");
  ASSERT_TRUE(manifest.has_value()) << errors::render(manifest.error());
}

// The manifest comes from someone else's repository: it must be the clone's own regular file, of
// a sane size, and its content never appears in the error.
TEST_F(ManifestTest, OnlyARegularFileOfBoundedSizeIsRead) {
  const std::string secret = "machine example.com login me password hunter2";
  write_file(m_tmp / "netrc", secret + "\n");
  const std::string large_valid =
      "org = \"a\"\nname = \"b\"\n# " + std::string((1 << 20) - 30, 'x') + "\n";
  ASSERT_LE(large_valid.size(), std::size_t{1} << 20);

  struct Case {
    const char* label;
    std::function<void()> make;
    const char* reason;  // nullptr: read fine
  };
  const Case cases[] = {
      {"link to a file", [&] { fs::create_symlink(m_tmp / "netrc", m_path); },
       "manifest is a symbolic link, not a regular file"},
      {"relative link", [&] { fs::create_symlink("netrc", m_path); },
       "manifest is a symbolic link, not a regular file"},
      {"link to a device", [&] { fs::create_symlink("/dev/zero", m_path); },
       "manifest is a symbolic link, not a regular file"},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(m_path.c_str(), 0600), 0); },
       "manifest is not a regular file"},
      {"one byte over 1 MiB", [&] { write_file(m_path, std::string((1 << 20) + 1, '#')); },
       "manifest is larger than 1048576 bytes"},
      {"exactly at the limit",
       [&] { write_file(m_path, large_valid + std::string((1 << 20) - large_valid.size(), '\n')); },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(m_path);
    c.make();
    auto manifest = load_registry_manifest(m_path);
    if (c.reason == nullptr) {
      EXPECT_TRUE(manifest.has_value()) << errors::render(manifest.error());
      continue;
    }
    ASSERT_FALSE(manifest.has_value());
    EXPECT_EQ(manifest.error().kind(), ErrorKind::registry_manifest_invalid);
    EXPECT_EQ(manifest.error().details(), (std::vector<std::pair<std::string, std::string>>{
                                              {"path", m_path.string()}, {"reason", c.reason}}));
    EXPECT_EQ(errors::render(manifest.error()).find("hunter2"), std::string::npos);
  }
}

}  // namespace
}  // namespace vorla::registry
