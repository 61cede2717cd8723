/*
 * Tests the file helpers: atomic replacement of a file, directory creation, byte reading and
 * link-following existence checks, each run inside a fresh ScratchDir. Most write_file_atomic
 * cases end by listing the folder with names_in, so a leftover temporary file shows up as an extra
 * name. Error cases inspect the AppError kind and its "path" and "error" details; the "error" text
 * holds the operating system's message and errno number. Cases that need root, or a file system
 * able to lock a folder, skip themselves when that is missing.
 */
#include "util/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/file_size_limit.hpp"
#include "support/git_fixture.hpp"

namespace vorla::util {
namespace {

namespace fs = std::filesystem;
using test::FileSizeLimit;
using test::read_file_text;
using test::ScratchDir;
using test::write_file;

// Helper that returns a file's permission bits for comparing against octal modes.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Masking with 07777 drops the file type bits, so a regular file with rw-r----- compares equal
  // to 0640. A failed stat records a test failure but still returns the zeroed mode.
  return st.st_mode & 07777;
}

mode_t current_umask() {
  // umask can only be read by setting it, so it is set to 0 and the old mask is put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  // directory_iterator yields entries in no fixed order, so the names are sorted before being
  // compared against a sorted vector.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteFileAtomic, CreatesNewFileWithUmaskBitsAndLeavesNoTemporaryFile) {
  ScratchDir dir;
  const fs::path target = dir / "config.toml";
  ASSERT_TRUE(write_file_atomic(target, "a = 1\n"));
  EXPECT_EQ(read_file_text(target), "a = 1\n");
  // Expects 0666 with the umask bits cleared, for example 0666 & ~022 = 0644.
  EXPECT_EQ(mode_of(target), 0666 & ~current_umask());
  // Only the target remains, so no temporary file was left behind.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.toml"});
}

TEST(WriteFileAtomic, ReplacesContentAndKeepsPermissionBits) {
  ScratchDir dir;
  const fs::path target = dir / "state.json";
  // The old content is longer than the new, so stale tail bytes would show if the file were
  // overwritten without truncation.
  write_file(target, "a much longer previous content than the new one");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ASSERT_TRUE(write_file_atomic(target, "{}"));
  EXPECT_EQ(read_file_text(target), "{}");
  // 0640 is not what a fresh file gets under a 022 umask, so this shows the old mode was carried
  // over.
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
}

TEST(WriteFileAtomic, KeepsTheOwnerWhenRunByRoot) {
  // Changing a file's owner needs root, so other users skip this case instead of failing it.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  ScratchDir dir;
  const fs::path target = dir / "config.toml";
  write_file(target, "old");
  // The file is given to non-root ids, so a replacement file created by this root process would
  // carry root's ids unless the owner is copied.
  ASSERT_EQ(::chown(target.c_str(), 4242, 4343), 0);
  ASSERT_TRUE(write_file_atomic(target, "new"));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4242u);
  EXPECT_EQ(st.st_gid, 4343u);
  EXPECT_EQ(read_file_text(target), "new");
}

TEST(WriteFileAtomic, WritesThroughSymbolicLinksAndKeepsTheLinks) {
  ScratchDir dir;
  write_file(dir / "real/config.toml", "old\n");
  ASSERT_EQ(::chmod((dir / "real/config.toml").c_str(), 0600), 0);
  // A relative link to a relative link, resolved against each link's own directory.
  fs::create_directories(dir / "links");
  // This link is relative to links/, so it reaches real/config.toml through the parent folder; the
  // next one names middle.toml in its own folder.
  fs::create_symlink("../real/config.toml", dir / "links/middle.toml");
  fs::create_symlink("middle.toml", dir / "links/config.toml");

  ASSERT_TRUE(write_file_atomic(dir / "links/config.toml", "new\n"));
  // Both links must still be links, so the write went to the final target and did not replace a
  // link with a regular file.
  EXPECT_TRUE(fs::is_symlink(dir / "links/config.toml"));
  EXPECT_TRUE(fs::is_symlink(dir / "links/middle.toml"));
  EXPECT_EQ(read_file_text(dir / "real/config.toml"), "new\n");
  EXPECT_EQ(mode_of(dir / "real/config.toml"), 0600u);
  // The real file's folder holds nothing else, so no temporary file was left there either.
  EXPECT_EQ(names_in(dir / "real"), std::vector<std::string>{"config.toml"});
}

TEST(WriteFileAtomic, DanglingLinkCreatesTheFileItPointsTo) {
  ScratchDir dir;
  fs::create_symlink(dir / "target.toml", dir / "link.toml");
  // The link is absolute and its target does not exist yet.
  ASSERT_TRUE(write_file_atomic(dir / "link.toml", "x"));
  EXPECT_TRUE(fs::is_symlink(dir / "link.toml"));
  EXPECT_EQ(read_file_text(dir / "target.toml"), "x");
}

TEST(WriteFileAtomic, LinkLoopFailsWithoutTouchingAnything) {
  ScratchDir dir;
  fs::create_symlink("b", dir / "a");
  fs::create_symlink("a", dir / "b");
  const auto result = write_file_atomic(dir / "a", "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::io_failure);
  // Two links naming each other make resolution hit the kernel's link limit, reported as errno 40.
  EXPECT_EQ(*result.error().detail("error"), "Too many levels of symbolic links (os error 40)");
  // Only the two links exist afterwards, so nothing was created while the loop was being followed.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a", "b"}));
}

TEST(WriteFileAtomic, FailedWriteLeavesPreviousFileByteForByte) {
  ScratchDir dir;
  const fs::path target = dir / "config.toml";
  const std::string previous = "[defaults]\nregistry = \"acme.tools\"\nnon_interactive = true\n";
  write_file(target, previous);

  // Declared outside the block so the result outlives the size limit.
  Result<void> result;
  {
    // The limit exists only inside this block, so the read and the listing below run without it;
    // 16 bytes is far below the 4096 bytes being written.
    FileSizeLimit limit(16);
    result = write_file_atomic(target, std::string(4096, 'x'));
  }
  ASSERT_FALSE(result);
  // The whole error is compared, so it must hold exactly these details, with the target as the
  // path.
  EXPECT_EQ(result.error(), AppError(ErrorKind::io_failure)
                                .with_detail("path", target)
                                .with_detail("error", "File too large (os error 27)"));
  // The earlier bytes are unchanged, and the listing shows no partial temporary file.
  EXPECT_EQ(read_file_text(target), previous);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.toml"});
}

// Makes a folder refuse new entries while its files stay writable: read-only bits for an
// ordinary user, the immutable flag for root, whom permission bits do not stop.
class LockedFolder {
 public:
  explicit LockedFolder(const fs::path& dir) : m_dir(dir) {
    // A non-root user loses the folder's write bits, which blocks creating or renaming entries in
    // it. m_fd stays -1, and the destructor uses that to choose chmod when undoing the lock.
    if (::geteuid() != 0) {
      m_locked = ::chmod(dir.c_str(), 0555) == 0;
      return;
    }
    m_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    // If the folder cannot be opened or its flags read, m_locked stays false and the caller can
    // skip.
    if (m_fd < 0 || ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) != 0) return;
    flags |= FS_IMMUTABLE_FL;
    m_locked = ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  // Undoes whichever lock the constructor applied. The non-root path sets 0755 rather than the
  // folder's earlier mode.
  ~LockedFolder() {
    if (m_fd >= 0) {
      int flags = 0;
      if (::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
        // Only the immutable bit is cleared; the flags are re-read so any other flags stay as they
        // are.
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags);
      }
      ::close(m_fd);
    } else {
      ::chmod(m_dir.c_str(), 0755);
    }
  }
  // Copying is deleted because two copies would each close m_fd and each undo the lock.
  LockedFolder(const LockedFolder&) = delete;
  LockedFolder& operator=(const LockedFolder&) = delete;
  /// Whether the folder could be locked on this file system.
  bool locked() const { return m_locked; }

 private:
  fs::path m_dir;
  int m_fd = -1;
  bool m_locked = false;
};

TEST(WriteFileAtomic, AFolderThatRefusesNewFilesFallsBackToWritingInPlace) {
  ScratchDir dir;
  const fs::path target = dir / "locked/state.json";
  write_file(target, "{\n  \"registries\": {}\n}");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  // Both results are declared outside the block so they survive unlocking. The asserts below run
  // only after the folder is writable again.
  Result<void> result, missing;
  {
    LockedFolder lock(dir / "locked");
    // The skip happens inside the block, so the destructor still unlocks the folder.
    if (!lock.locked()) GTEST_SKIP() << "this file system cannot lock a folder";
    result = write_file_atomic(target, "{}");
    // Without a file to write in place, the folder's refusal is the error.
    missing = write_file_atomic(dir / "locked/new.json", "{}");
  }
  // On failure, the rendered error is printed to explain why the in-place fallback did not
  // succeed.
  ASSERT_TRUE(result) << errors::render(result.error());
  EXPECT_EQ(read_file_text(target), "{}");
  EXPECT_EQ(mode_of(target), 0640u);
  ASSERT_FALSE(missing);
  // A file that does not exist yet has nothing to fall back on, and the error names the path it
  // tried.
  EXPECT_EQ(*missing.error().detail("path"), (dir / "locked/new.json").string());
  // Neither a temporary file nor new.json was created in the locked folder.
  EXPECT_EQ(names_in(dir / "locked"), std::vector<std::string>{"state.json"});
}

TEST(WriteFileAtomic, UnwritableFileInAnUnwritableFolderLeavesItIntact) {
  // Root passes permission checks and could write a 0444 file, so the case only means something
  // for other users.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes any file";
  ScratchDir dir;
  const fs::path target = dir / "locked/state.json";
  write_file(target, "{\n  \"registries\": {}\n}");
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  Result<void> result;
  {
    LockedFolder lock(dir / "locked");
    result = write_file_atomic(target, "{}");
  }
  ASSERT_FALSE(result);
  // errno 13 comes from writing the read-only file itself, after the folder also refused a new
  // entry.
  EXPECT_EQ(*result.error().detail("error"), "Permission denied (os error 13)");
  EXPECT_EQ(read_file_text(target), "{\n  \"registries\": {}\n}");
}

TEST(WriteFileAtomic, NamesNearTheFileSystemLimitStillSaveAtomically) {
  ScratchDir dir;
  // A 250-byte name is close to the usual 255-byte limit on Linux, so a temporary name made by
  // adding a suffix to the full name would be too long.
  const std::string name(250, 'c');
  write_file(dir / name, "old");
  ASSERT_TRUE(write_file_atomic(dir / name, "new")) << name.size();
  EXPECT_EQ(read_file_text(dir / name), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{name});
}

TEST(WriteFileAtomic, DirectoryAtTargetIsAnError) {
  ScratchDir dir;
  fs::create_directories(dir / "config.toml/inner");
  const auto result = write_file_atomic(dir / "config.toml", "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(*result.error().detail("path"), (dir / "config.toml").string());
  // The directory and its contents are left untouched.
  EXPECT_TRUE(fs::is_directory(dir / "config.toml/inner"));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.toml"});
}

TEST(CreateDirs, CreatesMissingAncestorsAndAcceptsExistingOrEmpty) {
  ScratchDir dir;
  ASSERT_TRUE(create_dirs(dir / "a/b/c"));
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  EXPECT_TRUE(create_dirs(dir / "a/b"));
  // An empty path counts as success.
  EXPECT_TRUE(create_dirs(fs::path()));
  // A bare file name has no parent to create, which also counts as success.
  EXPECT_TRUE(create_parent_dirs("bare-name.toml"));
  ASSERT_TRUE(create_parent_dirs(dir / "x/y/file.json"));
  EXPECT_TRUE(fs::is_directory(dir / "x/y"));
  // Only the parents are created, never the file itself.
  EXPECT_FALSE(fs::exists(dir / "x/y/file.json"));
}

TEST(CreateDirs, FileInTheWayIsIoFailureNamingTheDirectory) {
  ScratchDir dir;
  write_file(dir / "blocker", "");
  const auto result = create_parent_dirs(dir / "blocker/sub/state.json");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::io_failure);
  // Exactly two details, path and error.
  EXPECT_EQ(result.error().details().size(), 2u);
  // The reported path is the first directory that could not be made, not the file's path.
  EXPECT_EQ(*result.error().detail("path"), (dir / "blocker/sub").string());
  EXPECT_EQ(*result.error().detail("error"), "Not a directory (os error 20)");
}

TEST(ReadFile, ReadsBytesAndReportsOperatingSystemErrors) {
  ScratchDir dir;
  // The length is given explicitly so that the embedded NUL byte and the 0xff byte both survive.
  const std::string bytes("a\0b\xff\n", 5);
  write_file(dir / "f", bytes);
  EXPECT_EQ(read_file(dir / "f").value(), bytes);
  // The error is a std::error_code-style value carrying the raw errno.
  EXPECT_EQ(read_file(dir / "missing").error().value(), ENOENT);
  EXPECT_EQ(read_file(dir.path()).error().value(), EISDIR);
}

TEST(PathExists, FollowsLinks) {
  ScratchDir dir;
  write_file(dir / "f", "");
  fs::create_symlink(dir / "f", dir / "good");
  fs::create_symlink(dir / "nothing", dir / "dangling");
  EXPECT_TRUE(path_exists(dir / "good"));
  // A dangling link counts as missing because the check follows the link.
  EXPECT_FALSE(path_exists(dir / "dangling"));
  EXPECT_FALSE(path_exists(dir / "nothing"));
}

}  // namespace
}  // namespace vorla::util
