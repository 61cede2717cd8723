#include "settings/paths.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/git_fixture.hpp"

namespace vorla::settings {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;
using test::write_file;

// Sets or unsets environment variables for one test and puts the old values back.
class EnvOverride {
 public:
  void set(const char* name, std::optional<std::string> value) {
    const char* old = std::getenv(name);
    m_saved.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    apply(name, value);
  }
  ~EnvOverride() {
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) apply(it->first, it->second);
  }

 private:
  static void apply(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

struct ResolveCase {
  std::string name;
  std::optional<std::string> xdg_config;
  std::optional<std::string> xdg_cache;
  std::optional<fs::path> config_arg;
  AppPaths expected;
};

TEST(ResolveAppPaths, FollowsHomeXdgAndConfigRules) {
  const AppPaths home_defaults{"/h/.config/vorla",
                               "/h/.cache/vorla",
                               "/h/.config/vorla/config.toml",
                               "/h/.cache/vorla/state",
                               "/h/.cache/vorla/state/state.json",
                               "/h/.cache/vorla/registries"};
  auto with = [&](auto change) {
    AppPaths p = home_defaults;
    change(p);
    return p;
  };
  const std::vector<ResolveCase> cases = {
      {"defaults", std::nullopt, std::nullopt, std::nullopt, home_defaults},
      {"relative XDG_CONFIG_HOME ignored", "relative/dir", std::nullopt, std::nullopt,
       home_defaults},
      {"empty XDG_CACHE_HOME ignored", std::nullopt, "", std::nullopt, home_defaults},
      {"absolute XDG_CONFIG_HOME", "/x/conf", std::nullopt, std::nullopt, with([](AppPaths& p) {
         p.config_dir = "/x/conf/vorla";
         p.config_file = "/x/conf/vorla/config.toml";
       })},
      {"absolute XDG_CACHE_HOME", std::nullopt, "/tmp/c", std::nullopt, with([](AppPaths& p) {
         p.cache_dir = "/tmp/c/vorla";
         p.state_dir = "/tmp/c/vorla/state";
         p.state_file = "/tmp/c/vorla/state/state.json";
         p.registries_dir = "/tmp/c/vorla/registries";
       })},
      {"--config with parent", "/x/conf", std::nullopt, fs::path("a/b/config.toml"),
       with([](AppPaths& p) {
         p.config_dir = "a/b";
         p.config_file = "a/b/config.toml";
       })},
      {"--config bare name", std::nullopt, "/tmp/c", fs::path("my.toml"), with([](AppPaths& p) {
         p.config_dir = "";
         p.config_file = "my.toml";
         p.cache_dir = "/tmp/c/vorla";
         p.state_dir = "/tmp/c/vorla/state";
         p.state_file = "/tmp/c/vorla/state/state.json";
         p.registries_dir = "/tmp/c/vorla/registries";
       })},
  };
  for (const auto& c : cases) {
    const auto paths = resolve_app_paths(PathInputs{"/h", c.xdg_config, c.xdg_cache}, c.config_arg);
    ASSERT_TRUE(paths) << c.name;
    EXPECT_EQ(paths->config_dir, c.expected.config_dir) << c.name;
    EXPECT_EQ(paths->cache_dir, c.expected.cache_dir) << c.name;
    EXPECT_EQ(paths->config_file, c.expected.config_file) << c.name;
    EXPECT_EQ(paths->state_dir, c.expected.state_dir) << c.name;
    EXPECT_EQ(paths->state_file, c.expected.state_file) << c.name;
    EXPECT_EQ(paths->registries_dir, c.expected.registries_dir) << c.name;
  }
}

TEST(ResolveAppPaths, NoHomeFailsEvenWithConfigAndXdg) {
  const auto paths =
      resolve_app_paths(PathInputs{std::nullopt, "/x/conf", "/x/cache"}, fs::path("my.toml"));
  ASSERT_FALSE(paths);
  EXPECT_EQ(paths.error(), AppError(ErrorKind::config_invalid)
                               .with_detail("reason", "failed to resolve project directories"));
}

TEST(ResolveAppPaths, ReadsTheProcessEnvironment) {
  EnvOverride env;
  env.set("HOME", "/home/u");
  env.set("XDG_CONFIG_HOME", std::nullopt);
  env.set("XDG_CACHE_HOME", "/var/cache/u");
  const auto paths = resolve_app_paths(std::nullopt);
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->config_file, "/home/u/.config/vorla/config.toml");
  EXPECT_EQ(paths->state_file, "/var/cache/u/vorla/state/state.json");
}

TEST(HomeDirectory, UsesHomeThenThePasswordDatabase) {
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  const fs::path from_database = entry->pw_dir;

  EnvOverride env;
  env.set("HOME", "/somewhere/else");
  EXPECT_EQ(home_directory(), fs::path("/somewhere/else"));
  env.set("HOME", "");
  EXPECT_EQ(home_directory(), from_database);
  env.set("HOME", std::nullopt);
  EXPECT_EQ(home_directory(), from_database);
}

TEST(ConfigDirOf, TakesTheParentAsWritten) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/b/config.toml", "a/b"}, {"my.toml", ""},    {"/", "."},         {"", "."},
      {"/etc.toml", "/"},         {"./my.toml", "."}, {"a//b.toml", "a"}, {"a/b/", "a"},
      {"../c.toml", ".."},
  };
  for (const auto& [input, parent] : cases) {
    EXPECT_EQ(config_dir_of(input), fs::path(parent)) << input;
  }
}

TEST(RegistryCacheDirs, DerivedFromCacheDir) {
  const auto paths = resolve_app_paths(PathInputs{"/h", std::nullopt, std::nullopt}, std::nullopt);
  ASSERT_TRUE(paths);
  EXPECT_EQ(registry_cache_dir(*paths, "acme.tools"), "/h/.cache/vorla/registries/acme.tools");
  EXPECT_EQ(staging_dir(*paths), "/h/.cache/vorla/tmp");
}

TEST(RemoveRegistryCacheDir, DeletesExistingTreeAndReportsAbsence) {
  ScratchDir dir;
  AppPaths paths;
  paths.cache_dir = dir / "cache";
  paths.registries_dir = dir / "cache/registries";
  write_file(paths.registries_dir / "acme.tools/pack/policy.toml", "x");
  write_file(paths.registries_dir / "other.one/keep", "y");

  auto missing = remove_registry_cache_dir(paths, "never.created");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  auto removed = remove_registry_cache_dir(paths, "acme.tools");
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(fs::exists(paths.registries_dir / "acme.tools"));
  EXPECT_TRUE(fs::exists(paths.registries_dir / "other.one/keep"));

  ASSERT_TRUE(remove_registries_dir(paths));
  EXPECT_FALSE(fs::exists(paths.registries_dir));
  EXPECT_TRUE(fs::exists(paths.cache_dir));
  EXPECT_TRUE(remove_registries_dir(paths));
}

}  // namespace
}  // namespace vorla::settings
