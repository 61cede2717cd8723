#include "generate/file_walk.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/git_fixture.hpp"

namespace vorla::generate {
namespace {
namespace fs = std::filesystem;

TEST(FilePattern, MatchesWholeTextWithByteWildcards) {
  struct Case {
    std::string pattern, text;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"*.md", "docs/a.md", true},   // the star crosses "/"
      {"*.md", "README.MD", false},  // case-sensitive
      {"*.md", "a.md.txt", false},   // the whole text must match
      {"?", "a", true},
      {"?", "", false},
      {"?", "é", false},  // one byte, not one character
      {"??", "é", true},
      {"a*", "a", true},     // the empty run
      {"**/x", "x", false},  // two stars are one, the "/" must still match
      {"**/x", "a/b/x", true},
      {"*a*b*", "xxaxxbxx", true},
      {"*a*b", "ab_ab_a", false},
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"src/*/mod.rs", "src/a/b/mod.rs", true},
      {"[a]", "a", false},   // no character classes
      {"\\*", "\\x", true},  // no escapes: backslash is a plain byte
      {"*", "*a", true},     // a star stays a wildcard where the text has a "*"
      {"*.md", "*/a.md", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_pattern(c.pattern, c.text), c.matches) << c.pattern << " vs " << c.text;
  }
}

TEST(FilePattern, ManyStarsStayFast) {
  // A pattern that would explode with naive backtracking.
  const std::string pattern = std::string(30, '*') + "b";
  const std::string text(5000, 'a');
  EXPECT_FALSE(match_pattern(pattern, text));
}

TEST(FileWalk, ListsRegularFilesAndSkipsLinksAndSpecialFiles) {
  test::ScratchDir dir;
  const fs::path root = dir / "set";
  test::write_file(root / "a.txt", "a");
  test::write_file(root / "sub/deeper/b.tpl", "b");
  test::write_file(dir / "outside/secret", "s");
  fs::create_directory_symlink(dir / "outside", root / "linked_dir");
  fs::create_symlink(dir / "outside/secret", root / "linked_file");
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0644), 0);
  fs::create_directories(root / "empty");

  auto files = walk_regular_files(root);
  ASSERT_TRUE(files) << errors::render(files.error());
  std::sort(files->begin(), files->end());
  EXPECT_EQ(*files, (std::vector<std::string>{"a.txt", "sub/deeper/b.tpl"}));
}

TEST(FileWalk, VisitsEachDirectoryDepthFirst) {
  test::ScratchDir dir;
  test::write_file(dir / "s/a/1", "");
  test::write_file(dir / "s/a/2", "");
  test::write_file(dir / "s/b/1", "");
  test::write_file(dir / "s/top", "");
  auto files = walk_regular_files(dir / "s");
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 4u);
  // Files of one directory come out together, whatever the listing order.
  const auto pos = [&](const std::string& f) {
    return std::find(files->begin(), files->end(), f) - files->begin();
  };
  EXPECT_EQ(std::abs(pos("a/1") - pos("a/2")), 1);
}

TEST(FileWalk, FailsOnMissingRootAndOnAFile) {
  test::ScratchDir dir;
  test::write_file(dir / "file", "x");
  for (const char* name : {"missing", "file"}) {
    auto files = walk_regular_files(dir / name);
    ASSERT_FALSE(files) << name;
    EXPECT_EQ(files.error().kind(), ErrorKind::file_set_invalid);
    const auto& d = files.error().details();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0], (std::pair<std::string, std::string>{"operation", "walk_dir"}));
    EXPECT_EQ(d[1].first, "root");
    EXPECT_EQ(d[1].second, (dir / name).string());
    EXPECT_EQ(d[2].first, "error");
  }
}

TEST(BelowResolver, AnswersAsTheFullLookupDoes) {
  test::ScratchDir dir;
  const fs::path outside = dir / "outside";
  const fs::path root = fs::canonical(dir.path()) / "templates";
  test::write_file(outside / "secret.txt", "s");
  test::write_file(root / "a" / "b.tpl", "b");
  test::write_file(root / "c.tpl", "c");
  fs::create_directory_symlink(root / "a", root / "linked");  // absolute link, inside
  fs::create_symlink("../outside/secret.txt", root / "escape.tpl");
  ASSERT_EQ(::mkfifo((root / "fifo.tpl").c_str(), 0644), 0);
  // The root spelled through a link, as a pack folder may be.
  const fs::path spelled = dir / "spelled";
  fs::create_directory_symlink(root, spelled);

  const BelowResolver resolver(root);
  for (const std::string& relative : std::vector<std::string>{
           "c.tpl", "a/b.tpl", "./a/../c.tpl", "a/", "a", ".", "", "linked/b.tpl", "escape.tpl",
           "../outside/secret.txt", "a/../../outside/secret.txt", "missing.tpl", "c.tpl/",
           "fifo.tpl", (root / "c.tpl").string(), "/etc/hostname", std::string("c.tpl\0x", 7)}) {
    const auto expected = resolve_path(spelled / relative);
    const auto got = resolver.resolve(spelled, relative);
    ASSERT_EQ(got.has_value(), expected.has_value()) << relative;
    if (expected) {
      EXPECT_EQ(got->canonical, expected->canonical) << relative;
      EXPECT_EQ(got->regular_file, expected->regular_file) << relative;
    } else {
      EXPECT_EQ(got.error(), expected.error()) << relative;
    }
  }
}

TEST(FileWalk, TextHelpers) {
  EXPECT_EQ(join_text("", "a/b"), "a/b");
  EXPECT_EQ(join_text("src", "a"), "src/a");
  EXPECT_EQ(join_text("src/", "a"), "src/a");
  EXPECT_EQ(forward_slashes("a\\b\\c"), "a/b/c");
  EXPECT_EQ(file_extension("dir.d/x.tpl"), "tpl");
  EXPECT_EQ(file_extension("x.TPL"), "TPL");
  EXPECT_EQ(file_extension("dir.d/.tpl"), "");
  EXPECT_EQ(file_extension("dir.d/noext"), "");
  EXPECT_EQ(file_extension("..tpl"), "tpl");
  EXPECT_TRUE(path_is_within("/a/b/c", "/a/b"));
  EXPECT_TRUE(path_is_within("/a/b", "/a/b"));
  EXPECT_TRUE(path_is_within("/a/b", "/a/b/"));
  EXPECT_FALSE(path_is_within("/a/bc", "/a/b"));
  EXPECT_FALSE(path_is_within("/a", "/a/b"));
}

}  // namespace
}  // namespace vorla::generate
