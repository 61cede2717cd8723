#include "generate/file_writer.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/git_fixture.hpp"

namespace vorla::generate {
namespace {
namespace fs = std::filesystem;
using policy::FileAction;

PlannedFile rendered(const fs::path& dest, const std::string& path, const std::string& text,
                     FileAction action = FileAction::create_or_replace) {
  return PlannedFile{path, dest / path, RenderedContent{"src.tpl", "/nowhere/src.tpl", text},
                     action};
}

PlannedFile copied(const fs::path& dest, const std::string& path, const fs::path& source,
                   FileAction action = FileAction::create_or_replace) {
  return PlannedFile{path, dest / path, CopyContent{"src", source}, action};
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(FileWriter, ActionsFollowThePresenceRules) {
  struct Case {
    FileAction action;
    bool present;
    std::string expected_content;  // empty: the target must be absent afterwards
    std::string reason;            // empty: the entry succeeds
  };
  const std::vector<Case> cases = {
      {FileAction::create, false, "new", ""},
      {FileAction::create, true, "old", "file already exists"},
      {FileAction::create_or_replace, false, "new", ""},
      {FileAction::create_or_replace, true, "new", ""},
      {FileAction::replace, false, "", "file does not exist for replace"},
      {FileAction::replace, true, "new", ""},
      {FileAction::skip, false, "", ""},
      {FileAction::skip, true, "old", ""},
  };
  for (const auto& c : cases) {
    test::ScratchDir dest;
    if (c.present) test::write_file(dest / "sub/f.txt", "old");
    const auto result = apply_plan({rendered(dest.path(), "sub/f.txt", "new", c.action)});
    if (c.reason.empty()) {
      EXPECT_TRUE(result) << static_cast<int>(c.action);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind(), ErrorKind::io_failure);
      EXPECT_EQ(result.error().details(),
                (std::vector<std::pair<std::string, std::string>>{
                    {"reason", c.reason}, {"path", (dest / "sub/f.txt").string()}}));
    }
    if (c.expected_content.empty()) {
      EXPECT_FALSE(fs::exists(dest / "sub/f.txt"));
      // Neither a skipped nor a refused entry creates its parent directory.
      EXPECT_EQ(fs::exists(dest / "sub"), c.present);
    } else {
      EXPECT_EQ(test::read_file_text(dest / "sub/f.txt"), c.expected_content);
    }
  }
}

TEST(FileWriter, FirstFailureStopsTheRun) {
  test::ScratchDir dest;
  test::write_file(dest / "two", "existing");
  const auto result = apply_plan({rendered(dest.path(), "one", "1"),
                                  rendered(dest.path(), "two", "2", FileAction::create),
                                  rendered(dest.path(), "three", "3")});
  ASSERT_FALSE(result);
  EXPECT_EQ(*result.error().detail("reason"), "file already exists");
  EXPECT_EQ(test::read_file_text(dest / "one"), "1");
  EXPECT_EQ(test::read_file_text(dest / "two"), "existing");
  EXPECT_FALSE(fs::exists(dest / "three"));
}

TEST(FileWriter, CreatesParentsAndWritesEmptyFiles) {
  test::ScratchDir dest;
  ASSERT_TRUE(
      apply_plan({rendered(dest.path(), "a/b/c.txt", "text"), rendered(dest.path(), "empty", "")}));
  EXPECT_EQ(test::read_file_text(dest / "a/b/c.txt"), "text");
  ASSERT_TRUE(fs::is_regular_file(dest / "empty"));
  EXPECT_EQ(fs::file_size(dest / "empty"), 0u);
  // A rendered file gets the default mode, whatever the umask leaves of 0666.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(mode_of(dest / "a/b/c.txt"), 0666 & ~mask);
}

TEST(FileWriter, CopiesKeepTheSourcePermissionBits) {
  test::ScratchDir pack, dest;
  const std::string bytes("\x00\x01\xFFscript", 9);
  test::write_file(pack / "run.sh", bytes);
  fs::permissions(pack / "run.sh", static_cast<fs::perms>(0755));
  test::write_file(pack / "ro.txt", "ro");
  fs::permissions(pack / "ro.txt", static_cast<fs::perms>(0640));
  // An existing target takes the source's bits too.
  test::write_file(dest / "ro.txt", "old content that is longer");
  fs::permissions(dest / "ro.txt", static_cast<fs::perms>(0666));

  ASSERT_TRUE(apply_plan({copied(dest.path(), "bin/run.sh", pack / "run.sh"),
                          copied(dest.path(), "ro.txt", pack / "ro.txt")}));
  EXPECT_EQ(test::read_file_text(dest / "bin/run.sh"), bytes);
  EXPECT_EQ(mode_of(dest / "bin/run.sh"), 0755u);
  EXPECT_EQ(test::read_file_text(dest / "ro.txt"), "ro");
  EXPECT_EQ(mode_of(dest / "ro.txt"), 0640u);
}

TEST(FileWriter, ReportsWriteAndCopyFailures) {
  test::ScratchDir pack, dest;
  test::write_file(dest / "blocker", "a file where a directory is needed");
  auto parent = apply_plan({rendered(dest.path(), "blocker/x.txt", "x")});
  ASSERT_FALSE(parent);
  EXPECT_EQ(parent.error().details()[0],
            (std::pair<std::string, std::string>{"operation", "create_dir_all"}));
  EXPECT_EQ(parent.error().details()[1],
            (std::pair<std::string, std::string>{"path", (dest / "blocker").string()}));

  fs::create_directories(dest / "dir");
  auto write = apply_plan({rendered(dest.path(), "dir", "x")});
  ASSERT_FALSE(write);
  EXPECT_EQ(*write.error().detail("operation"), "write");
  EXPECT_EQ(*write.error().detail("path"), (dest / "dir").string());

  auto copy = apply_plan({copied(dest.path(), "c.txt", pack / "missing")});
  ASSERT_FALSE(copy);
  const auto& d = copy.error().details();
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d[0], (std::pair<std::string, std::string>{"operation", "copy"}));
  EXPECT_EQ(d[1], (std::pair<std::string, std::string>{"from", (pack / "missing").string()}));
  EXPECT_EQ(d[2], (std::pair<std::string, std::string>{"to", (dest / "c.txt").string()}));
  EXPECT_EQ(d[3].first, "error");
}

TEST(FileWriter, NeverBlocksOnFifos) {
  test::ScratchDir pack, dest;
  ASSERT_EQ(::mkfifo((pack / "fifo").c_str(), 0644), 0);
  auto source = apply_plan({copied(dest.path(), "x", pack / "fifo")});
  ASSERT_FALSE(source);
  EXPECT_EQ(source.error().kind(), ErrorKind::missing_template);
  EXPECT_EQ(*source.error().detail("reason"), "copy source is not a regular file");
  EXPECT_FALSE(fs::exists(dest / "x"));

  // A FIFO already sitting at the target fails instead of waiting for a reader.
  ASSERT_EQ(::mkfifo((dest / "pipe").c_str(), 0644), 0);
  auto target = apply_plan({rendered(dest.path(), "pipe", "x")});
  ASSERT_FALSE(target);
  EXPECT_EQ(*target.error().detail("operation"), "write");
}

TEST(FileWriter, FollowsALinkAtTheTarget) {
  test::ScratchDir dest, elsewhere;
  test::write_file(elsewhere / "real.txt", "old");
  fs::create_symlink(elsewhere / "real.txt", dest / "link.txt");
  ASSERT_TRUE(apply_plan({rendered(dest.path(), "link.txt", "new", FileAction::replace)}));
  EXPECT_TRUE(fs::is_symlink(dest / "link.txt"));
  EXPECT_EQ(test::read_file_text(elsewhere / "real.txt"), "new");
}

TEST(FileWriter, CreateNeverWritesThroughAnEntryThatAppearedAtTheTarget) {
  test::ScratchDir dest, elsewhere;
  // A dangling link counts as absent for the presence rule; the exclusive open still refuses
  // it, so the file it points to is never created.
  fs::create_symlink(elsewhere / "planted.txt", dest / "link.txt");
  test::write_file(elsewhere / "script.sh", "#!/bin/sh\n");
  for (const PlannedFile& file :
       {rendered(dest.path(), "link.txt", "new", FileAction::create),
        copied(dest.path(), "link.txt", elsewhere / "script.sh", FileAction::create)}) {
    const auto result = apply_plan({file});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::io_failure);
    EXPECT_EQ(result.error().details(),
              (std::vector<std::pair<std::string, std::string>>{
                  {"reason", "file already exists"}, {"path", (dest / "link.txt").string()}}));
    EXPECT_FALSE(fs::exists(elsewhere / "planted.txt"));
  }
}

}  // namespace
}  // namespace vorla::generate
