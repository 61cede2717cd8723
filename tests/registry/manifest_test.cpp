#include "registry/manifest.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vorla::registry
