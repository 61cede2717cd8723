#include "registry/staging.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "support/git_fixture.hpp"

namespace vorla::registry {
namespace {

namespace fs = std::filesystem;
using test::read_file_text;
using test::ScratchDir;
using test::write_file;

settings::AppPaths cache_paths(const fs::path& base) {
  settings::AppPaths paths;
  paths.cache_dir = base / "cache";
  paths.registries_dir = paths.cache_dir / "registries";
  return paths;
}

// A child process that has already ended and been reaped: its id names no process any more.
long ended_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// A child that waits until it is killed.
class Sleeper {
 public:
  Sleeper() : m_pid(::fork()) {
    if (m_pid == 0) {
      for (;;) ::pause();
    }
  }
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;
  ~Sleeper() {
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
  }
  long pid() const { return m_pid; }

 private:
  pid_t m_pid;
};

TEST(Staging, RunFolderNamesCarryTheProcessIdAndStartTime) {
  const RunId self = current_run();
  EXPECT_EQ(self.pid, static_cast<long>(::getpid()));
  EXPECT_NE(self.start, 0u);
  EXPECT_EQ(parse_run_folder_name(run_folder_name(self)), self);
  EXPECT_EQ(run_folder_name({12, 345}), "run-12-345");
  for (const char* name :
       {"run-", "run-12", "run-12-", "run--1-2", "run-a-1", "run-0-5", "run-1-2-3", "run-1-2x",
        "registry-acme.tools-1234", "run-99999999999-1"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(parse_run_folder_name(name).has_value());
  }
}

TEST(Staging, ARunIsAliveOnlyWhileItsProcessWithThatStartTimeRuns) {
  const RunId self = current_run();
  EXPECT_EQ(run_liveness(self), Liveness::alive);
  // The same id with another start time is a later process that reused the id.
  EXPECT_EQ(run_liveness({self.pid, self.start + 1}), Liveness::dead);
  EXPECT_EQ(run_liveness({ended_pid(), self.start}), Liveness::dead);
  // A live process whose start time was not recorded cannot be judged.
  EXPECT_EQ(run_liveness({self.pid, 0}), Liveness::unknown);
}

TEST(Staging, OnlyFoldersOfEndedRunsAreRemoved) {
  ScratchDir tmp;
  const auto paths = cache_paths(tmp.path());
  const fs::path staging = settings::staging_dir(paths);
  const Sleeper live;
  const RunId self = current_run();

  const fs::path dead = staging / run_folder_name({ended_pid(), self.start});
  const fs::path reused = staging / run_folder_name({self.pid, self.start + 1});
  const fs::path running = staging / run_folder_name(run_of(live.pid()));
  const fs::path own = staging / run_folder_name(self);
  const fs::path unknown = staging / run_folder_name({live.pid(), 0});
  const fs::path other = staging / "registry-acme.tools-1700000000000";
  for (const auto& dir : {dead, reused, running, own, unknown, other}) {
    write_file(dir / "registry-acme.tools-1" / "vorla.toml", "clone");
  }
  const fs::path file = staging / run_folder_name({ended_pid(), 1});
  write_file(file, "a file, not a folder");

  remove_stale_staging(paths);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(reused));
  for (const auto& dir : {running, own, unknown, other}) {
    SCOPED_TRACE(dir.filename().string());
    EXPECT_EQ(read_file_text(dir / "registry-acme.tools-1" / "vorla.toml"), "clone");
  }
  EXPECT_EQ(read_file_text(file), "a file, not a folder");
}

// Each promotion is run in a child process that is killed with SIGKILL right after one of its
// steps; the registry folder must then be the old or the new tree, or (in the window of the
// two-rename fallback) be brought back by the next run's clean-up.
TEST(Staging, AKillDuringPromotionNeverLosesTheRegistryFolder) {
  struct Case {
    const char* label;
    Exchange exchange;
    bool old_root;
    PromotionStep kill_after;
    const char* right_after;  // what the root holds when the process has died ("" = none)
    const char* after_next_run;
  };
  const Case cases[] = {
      {"exchanged", Exchange::atomic, true, PromotionStep::exchanged, "new", "new"},
      {"first promotion", Exchange::atomic, false, PromotionStep::promoted, "new", "new"},
      {"fallback, set aside", Exchange::rename_aside, true, PromotionStep::set_aside, "", "old"},
      {"fallback, promoted", Exchange::rename_aside, true, PromotionStep::promoted, "new", "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir tmp;
    const auto paths = cache_paths(tmp.path());
    const fs::path root = paths.registries_dir / "acme.tools";
    fs::create_directories(paths.registries_dir);
    if (c.old_root) write_file(root / "marker", "old");

    const pid_t child = ::fork();
    if (child == 0) {
      const fs::path run = run_staging_dir(paths);
      const fs::path staging = run / "registry-acme.tools-1";
      write_file(staging / "marker", "new");
      (void)promote_staging(staging, root, run / aside_folder_name("acme.tools"), c.exchange,
                            [&](PromotionStep step) {
                              if (step == c.kill_after) ::raise(SIGKILL);
                            });
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    EXPECT_EQ(read_file_text(root / "marker"), c.right_after);
    remove_stale_staging(paths);
    EXPECT_EQ(read_file_text(root / "marker"), c.after_next_run);
    EXPECT_TRUE(fs::is_empty(settings::staging_dir(paths)));
  }
}

TEST(Staging, PromotionReplacesTheOldTreeAndLeavesNothingBehind) {
  for (const Exchange exchange : {Exchange::atomic, Exchange::rename_aside}) {
    ScratchDir tmp;
    const fs::path root = tmp / "registries" / "acme.tools";
    const fs::path staging = tmp / "run" / "registry-acme.tools-1";
    const fs::path aside = tmp / "run" / aside_folder_name("acme.tools");
    write_file(root / "old-only", "old");
    write_file(staging / "marker", "new");
    std::vector<PromotionStep> steps;
    ASSERT_TRUE(promote_staging(staging, root, aside, exchange,
                                [&](PromotionStep step) { steps.push_back(step); }));
    const std::vector<PromotionStep> expected =
        exchange == Exchange::atomic
            ? std::vector<PromotionStep>{PromotionStep::exchanged}
            : std::vector<PromotionStep>{PromotionStep::set_aside, PromotionStep::promoted};
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(read_file_text(root / "marker"), "new");
    EXPECT_FALSE(fs::exists(root / "old-only"));
    EXPECT_TRUE(fs::is_empty(tmp / "run"));
  }
}

TEST(Staging, AFailedPromotionNamesTheStepAndKeepsTheOldTree) {
  ScratchDir tmp;
  const fs::path root = tmp / "registries" / "acme.tools";
  write_file(root / "marker", "old");
  auto promoted = promote_staging(tmp / "run" / "missing", root, tmp / "run" / "aside");
  ASSERT_FALSE(promoted);
  EXPECT_EQ(promoted.error().details(), (std::vector<std::pair<std::string, std::string>>{
                                            {"operation", "promote staged registry"},
                                            {"from", (tmp / "run" / "missing").string()},
                                            {"to", root.string()},
                                            {"error", "No such file or directory (os error 2)"}}));
  EXPECT_EQ(read_file_text(root / "marker"), "old");
}

}  // namespace
}  // namespace vorla::registry
