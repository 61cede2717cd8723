#include "ui/fuzzy.hpp"

#include <gtest/gtest.h>

namespace vorla::ui {
namespace {

TEST(FuzzyScore, MatchesSubsequencesIgnoringCase) {
  EXPECT_TRUE(fuzzy_score("wb", "web-service"));
  EXPECT_TRUE(fuzzy_score("WEB", "web-service"));
  EXPECT_TRUE(fuzzy_score("", "anything"));
  EXPECT_TRUE(fuzzy_score("\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89"));  // été vs ÉTÉ
  EXPECT_FALSE(fuzzy_score("bw", "web"));
  EXPECT_FALSE(fuzzy_score("webx", "web"));
  EXPECT_FALSE(fuzzy_score("a", ""));
}

TEST(FuzzyScore, PrefersAdjacentLettersAndWordStarts) {
  EXPECT_GT(*fuzzy_score("api", "api-gateway"), *fuzzy_score("api", "a-p-i"));
  EXPECT_GT(*fuzzy_score("lib", "rust-lib"), *fuzzy_score("lib", "rustlib"));
  EXPECT_GT(*fuzzy_score("ru", "rust"), *fuzzy_score("ru", "crust"));
  // The best alignment is found, not the leftmost one.
  EXPECT_GT(*fuzzy_score("svc", "s-x-v-c-service-vc"), 0);
  EXPECT_EQ(*fuzzy_score("svc", "abc-svc"), *fuzzy_score("svc", "xyz-svc"));
}

TEST(FilterOptions, KeepsMatchesBestFirstAndTiesInListOrder) {
  const std::vector<std::string> options = {"python-cli", "web", "webapp", "rust-web", "go"};
  EXPECT_EQ(filter_options("", options), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(filter_options("zz", options), (std::vector<std::size_t>{}));
  const auto web = filter_options("web", options);
  ASSERT_EQ(web.size(), 3u);
  EXPECT_EQ(web[0], 1u);  // "web" and "webapp" tie and keep their order
  EXPECT_EQ(web[1], 2u);
  EXPECT_EQ(web[2], 3u);
}

}  // namespace
}  // namespace vorla::ui
