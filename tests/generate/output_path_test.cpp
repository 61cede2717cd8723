#include "generate/output_path.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorla::generate {
namespace {

TEST(OutputPath, DepthWalkFindsEscapes) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"docs/../x", false}, {"docs/../../x", true}, {"../x", true},           {"a/./b", false},
      {"./a//b/", false},   {"a/b/../../c", false}, {"a/b/../../../c", true}, {"..", true},
      {"a/..", false},      {"./..", true},         {".../x", false},         {"", false},
  };
  for (const auto& [path, escapes] : cases) EXPECT_EQ(escapes_root(path), escapes) << path;
}

TEST(OutputPath, GitComponentInAnyCase) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {".git/hooks/pre-commit", true},
      {"sub/.GIT/config", true},
      {"a/.Git", true},
      {".git", true},
      {"x/.git/", true},
      {".gitignore", false},
      {"a.git/b", false},
      {"git/x", false},
      {"a/.github/ci.yml", false},
  };
  for (const auto& [path, found] : cases) EXPECT_EQ(has_git_component(path), found) << path;
}

}  // namespace
}  // namespace vorla::generate
