#include "settings/config_keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorla::settings {
namespace {

const std::string k_bad_registry =
    "defaults.registry must be a registry id like 'com.example.main' or a valid registry source";

TEST(ParseAssignment, SplitsAtFirstEqualsAndTrims) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"defaults.registry=acme.tools", "defaults.registry", "acme.tools"},
      {"  defaults.registry =  a=b=c ", "defaults.registry", "a=b=c"},
      {"defaults.registry=", "defaults.registry", ""},
      {"k=\xC2\xA0v\xE3\x80\x80", "k", "v"},
  };
  for (const auto& [text, key, value] : cases) {
    const auto parsed = parse_assignment(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->key, key) << text;
    EXPECT_EQ(parsed->value, value) << text;
  }
  EXPECT_EQ(parse_assignment("defaults.registry").error(),
            AppError(ErrorKind::invalid_argument).with_detail("assignment", "defaults.registry"));
  EXPECT_EQ(
      parse_assignment("  = value").error(),
      AppError(ErrorKind::invalid_argument).with_detail("reason", "config key cannot be empty"));
}

TEST(ParseBoolWord, AcceptsTheEightWordsInAnyAsciiCase) {
  const std::vector<std::pair<std::string, bool>> accepted = {
      {"1", true},  {"true", true},   {" YES ", true}, {"On", true},
      {"0", false}, {"FALSE", false}, {"no", false},   {"\toff\n", false},
  };
  for (const auto& [word, value] : accepted) EXPECT_EQ(parse_bool_word(word), value) << word;

  const std::vector<std::pair<std::string, std::string>> rejected = {
      {"", ""}, {" Maybe ", "maybe"}, {"y", "y"}, {"2", "2"}, {"TRUE!", "true!"}};
  for (const auto& [word, detail] : rejected) {
    EXPECT_EQ(parse_bool_word(word).error(),
              AppError(ErrorKind::invalid_argument).with_detail("value", detail))
        << word;
  }
}

TEST(ConfigGet, ReadsTheTwoKeysOnly) {
  Config config;
  EXPECT_EQ(config_get(config, "defaults.registry").value(), "<unset>");
  EXPECT_EQ(config_get(config, "defaults.non_interactive").value(), "false");
  config.defaults.registry = "acme.tools";
  config.defaults.non_interactive = true;
  config.defaults.policy = "web";
  EXPECT_EQ(config_get(config, "defaults.registry").value(), "acme.tools");
  EXPECT_EQ(config_get(config, "defaults.non_interactive").value(), "true");
  for (const std::string key : {"defaults.policy", "Defaults.Registry", "registries", ""}) {
    EXPECT_EQ(config_get(config, key).error(),
              AppError(ErrorKind::config_invalid).with_detail("key", key));
  }
}

TEST(PlanConfigSet, AppliesAssignmentsToACopy) {
  struct Case {
    std::string assignment;
    std::string old_value;
    std::string new_value;
  };
  Config loaded;
  loaded.defaults.registry = "old.one";
  const std::vector<Case> cases = {
      {"defaults.non_interactive=YES", "false", "true"},
      {"defaults.non_interactive= off ", "false", "false"},
      {"defaults.registry=", "old.one", "<unset>"},
      {"defaults.registry=/srv/git/acme/tools/", "old.one", "/srv/git/acme/tools"},
      {"defaults.registry=/srv/git/acme/tools", "old.one", "/srv/git/acme/tools"},
      {"defaults.registry=acme.tools", "old.one", "acme.tools"},
      {"defaults.registry=https://h/x?a=b", "old.one", "https://h/x?a=b"},
      {"defaults.registry = old.one", "old.one", "old.one"},
  };
  for (const auto& c : cases) {
    const auto update = plan_config_set(loaded, c.assignment);
    ASSERT_TRUE(update) << c.assignment << "\n" << errors::render(update.error());
    EXPECT_EQ(update->old_value, c.old_value) << c.assignment;
    EXPECT_EQ(update->new_value, c.new_value) << c.assignment;
    EXPECT_EQ(update->config.defaults.policy, loaded.defaults.policy);
  }
  EXPECT_EQ(plan_config_set(loaded, "defaults.registry=").value().config.defaults.registry,
            std::nullopt);
  EXPECT_EQ(loaded.defaults.registry, "old.one");
}

TEST(PlanConfigSet, ReportsEveryErrorOfTheCommand) {
  const std::vector<std::pair<std::string, AppError>> cases = {
      {"defaults.policy=web",
       AppError(ErrorKind::config_invalid).with_detail("key", "defaults.policy")},
      // The key is checked before the value is looked at.
      {"nope=maybe", AppError(ErrorKind::config_invalid).with_detail("key", "nope")},
      {"defaults.registry",
       AppError(ErrorKind::invalid_argument).with_detail("assignment", "defaults.registry")},
      {"=x",
       AppError(ErrorKind::invalid_argument).with_detail("reason", "config key cannot be empty")},
      {"defaults.non_interactive=", AppError(ErrorKind::invalid_argument).with_detail("value", "")},
      {"defaults.non_interactive=Maybe",
       AppError(ErrorKind::invalid_argument).with_detail("value", "maybe")},
      {"defaults.registry=///",
       AppError(ErrorKind::config_invalid).with_detail("reason", k_bad_registry)},
      {"defaults.registry=/tools.git/",
       AppError(ErrorKind::config_invalid).with_detail("reason", k_bad_registry)},
  };
  for (const auto& [assignment, error] : cases) {
    const auto update = plan_config_set(Config{}, assignment);
    ASSERT_FALSE(update) << assignment;
    EXPECT_EQ(update.error(), error) << assignment;
  }
}

}  // namespace
}  // namespace vorla::settings
