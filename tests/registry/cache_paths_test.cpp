#include "registry/cache_paths.hpp"

#include <gtest/gtest.h>

#include "support/git_fixture.hpp"

namespace vorla::registry {
namespace {

namespace fs = std::filesystem;

TEST(CachePaths, OnlySinglePlainNamesAreDirectoryNames) {
  for (const char* ok : {"acme.tools", "...", "host:acme.tools", ".git", "a b"}) {
    EXPECT_FALSE(directory_name_problem(ok).has_value()) << ok;
  }
  for (std::string_view bad :
       {std::string_view(""), std::string_view("."), std::string_view(".."),
        std::string_view("a/b"), std::string_view("/"), std::string_view("a\0b", 3)}) {
    EXPECT_TRUE(directory_name_problem(bad).has_value()) << bad;
  }
}

TEST(CachePaths, LiesWithinComparesWholeComponents) {
  EXPECT_TRUE(lies_within("/c/registries/a", "/c/registries"));
  EXPECT_TRUE(lies_within("/c/registries", "/c/registries/"));
  EXPECT_TRUE(lies_within("/c/registries/a/../b", "/c/registries"));
  EXPECT_FALSE(lies_within("/c/registries-old/a", "/c/registries"));
  EXPECT_FALSE(lies_within("/c/registries/../state", "/c/registries"));
  EXPECT_FALSE(lies_within("/c", "/c/registries"));
}

TEST(CachePaths, RemovesOnlyFoldersNamedBySingleIds) {
  test::ScratchDir tmp;
  settings::AppPaths paths;
  paths.cache_dir = tmp / "cache";
  paths.registries_dir = paths.cache_dir / "registries";
  test::write_file(paths.registries_dir / "acme.tools" / "f", "x");
  test::write_file(paths.cache_dir / "state" / "state.json", "{}");

  for (const char* id : {"..", ".", "", "../state", "acme.tools/.."}) {
    EXPECT_FALSE(checked_registry_dir(paths, id).has_value()) << id;
    auto removed = remove_registry_dir(paths, id);
    ASSERT_TRUE(removed.has_value());
    EXPECT_FALSE(*removed) << id;
  }
  EXPECT_TRUE(fs::exists(paths.cache_dir / "state" / "state.json"));
  EXPECT_TRUE(fs::exists(paths.registries_dir / "acme.tools" / "f"));

  auto removed = remove_registry_dir(paths, "acme.tools");
  ASSERT_TRUE(removed.has_value());
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(fs::exists(paths.registries_dir / "acme.tools"));
  EXPECT_TRUE(fs::exists(paths.registries_dir));
  EXPECT_FALSE(*remove_registry_dir(paths, "acme.tools"));
}

TEST(CachePaths, ConfinementAllowsLinksInsideAndNamesTheFirstEscapingEntry) {
  test::ScratchDir tmp;
  const fs::path reg = tmp / "reg";
  test::write_pack(reg / "web", "web");
  test::write_file(tmp / "outside" / "specs.toml", "");
  fs::create_directories(reg / "shared");
  fs::remove_all(reg / "web" / "templates");
  fs::create_symlink("../shared", reg / "web" / "templates");
  EXPECT_TRUE(check_pack_confinement(policy::pack_layout(reg / "web"), reg).has_value());

  fs::remove(reg / "web" / "specs" / "specs.toml");
  fs::create_symlink(tmp / "outside" / "specs.toml", reg / "web" / "specs" / "specs.toml");
  auto result = check_pack_confinement(policy::pack_layout(reg / "web"), reg);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::policy_pack_missing_specs_index);
  EXPECT_EQ(result.error().details(),
            (std::vector<std::pair<std::string, std::string>>{
                {"path", (reg / "web" / "specs" / "specs.toml").string()},
                {"reason", "resolves to " + (tmp / "outside" / "specs.toml").string() +
                               ", outside " + reg.string()}}));
}

}  // namespace
}  // namespace vorla::registry
