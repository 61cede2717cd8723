#include "generate/output_path.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorla::generate {
namespace {
using namespace std::string_literals;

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

TEST(OutputPath, ControlCharactersOtherThanLineBreaks) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"..\0x/y.txt"s, true},
      {".git\0x"s, true},
      {"a\x01b", true},
      {"a\x1b[2J", true},
      {"tab\there", true},
      {"a\x1f", true},
      {"del\x7f", true},
      {"line\nfeed", false},  // left to the newline check
      {"carriage\rreturn", false},
      {"caf\xc3\xa9/\xc2\x9b", false},  // C1 controls cut nothing short
      {"plain/path.txt", false},
  };
  for (const auto& [path, found] : cases) EXPECT_EQ(has_control_character(path), found) << path;
}

TEST(OutputPath, WrittenPathFoldsDotsAgainstTheText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain/file.txt", "plain/file.txt"},
      {"lnk/../escaped.txt", "escaped.txt"},
      {"a/./b", "a/b"},
      {"./a//b", "a/b"},
      {"a/b/../../c", "c"},
      {"docs/../x", "x"},
      {"a/b/..", "a/"},
      {"a/.", "a/"},
      {"a/", "a/"},
      {"a/..", ""},
      {".", ""},
      {"...", "..."},
  };
  for (const auto& [path, written] : cases) EXPECT_EQ(written_path(path), written) << path;
  EXPECT_EQ(output_target("/dest", "lnk/../x"), "/dest/x");
  // A path that folds away names the destination as a folder, never the file system's root.
  EXPECT_EQ(output_target("/dest", "a/.."), "/dest/");
}

}  // namespace
}  // namespace vorla::generate
