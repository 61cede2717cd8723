/*
 * Tests run_process and its helpers against real child processes, mostly sh -c scripts built by
 * sh() with an environment holding only PATH. The ProcessTest fixture gives each test its own
 * temporary folder, made with mkdtemp in SetUp and removed in TearDown. Successful runs are
 * checked through stdout_bytes, stderr_bytes, exit_code and signal. A failure to start comes back
 * as an error whose errno_value is checked. environment_without, current_environment and
 * decode_output get their own small cases.
 */
#include "util/process.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vorla::util {
namespace {

namespace fs = std::filesystem;

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vorla-process-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer; it returns
    // null on failure.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // Canonicalized because the temporary directory path may pass through a link, while pwd in the
    // child prints the resolved path.
    m_dir = fs::canonical(tmpl);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  // A shell request with only PATH in the environment, both streams captured.
  static ProcessRequest sh(std::string script) {
    ProcessRequest request;
    request.program = "sh";
    request.args = {"-c", std::move(script)};
    // Only PATH is passed, so no variable of the test process reaches the script.
    request.environment = {"PATH=/usr/bin:/bin"};
    return request;
  }

  void write_script(const fs::path& path, const std::string& body, fs::perms perms) {
    // The shebang lets exec run the file with /bin/sh; perms decides whether it is executable at
    // all.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, perms);
  }

  fs::path m_dir;
};

TEST_F(ProcessTest, CapturesBothStreamsAndTheExitStatusSeparately) {
  auto result = run_process(sh("printf out; printf err >&2; exit 3"));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->stdout_bytes, "out");
  EXPECT_EQ(result->stderr_bytes, "err");
  EXPECT_EQ(result->exit_code, 3);
  // A normal exit leaves signal empty.
  EXPECT_FALSE(result->signal.has_value());
  EXPECT_FALSE(result->success());
}

TEST_F(ProcessTest, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // Far beyond a pipe's buffer on each stream, written stderr first so that a reader that waits
  // on stdout alone would block the child.
  auto result = run_process(sh("head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero"));
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->success());
  EXPECT_EQ(result->stdout_bytes.size(), 2000000u);
  EXPECT_EQ(result->stderr_bytes.size(), 3000000u);
}

TEST_F(ProcessTest, ClosedStdinReadsEndOfFileAtOnce) {
  // cat returns only at end of file, so this would hang if stdin were left open.
  auto result = run_process(sh("cat; echo done"));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->stdout_bytes, "done\n");
}

TEST_F(ProcessTest, ReportsTheSignalThatKilledTheChild) {
  // $$ is the shell's own pid, so the shell kills itself.
  auto result = run_process(sh("kill -TERM $$"));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->signal, SIGTERM);
  EXPECT_FALSE(result->exit_code.has_value());
  EXPECT_FALSE(result->success());
}

TEST_F(ProcessTest, PassesExactlyTheGivenEnvironmentAndArguments) {
  ::setenv("VORLA_PROCESS_TEST_LEAK", "1", 1);
  // ${VAR-unset} prints "unset" only when the variable is absent from the child, which shows
  // whether the setenv above leaked through.
  auto request = sh("printf '%s|%s|%s' \"$FOO\" \"${VORLA_PROCESS_TEST_LEAK-unset}\" \"$1\"");
  // With sh -c, the first extra argument becomes $0, so "argv0" fills that slot and the next
  // argument is $1.
  request.args.push_back("argv0");
  // The argument is passed as one word without shell parsing, so the command substitution never
  // runs and no x file appears.
  request.args.push_back("a b; $(touch x)");
  // Only the first '=' separates the name from the value.
  request.environment.push_back("FOO=bar=baz");
  request.working_dir = m_dir;
  auto result = run_process(request);
  ::unsetenv("VORLA_PROCESS_TEST_LEAK");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->stdout_bytes, "bar=baz|unset|a b; $(touch x)");
  EXPECT_FALSE(fs::exists(m_dir / "x"));
}

TEST_F(ProcessTest, RunsInTheGivenWorkingDirectory) {
  auto request = sh("pwd");
  request.working_dir = m_dir;
  auto result = run_process(request);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->stdout_bytes, m_dir.string() + "\n");
}

TEST_F(ProcessTest, SearchesThePathOfTheChildEnvironment) {
  write_script(m_dir / "hello", "echo hi from $0", fs::perms::owner_all);
  ProcessRequest request;
  request.program = "hello";
  // The program is looked up on the child's PATH, not the test's own. $0 then holds the full path
  // found.
  request.environment = {"PATH=/nonexistent:" + m_dir.string()};
  auto found = run_process(request);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->stdout_bytes, "hi from " + (m_dir / "hello").string() + "\n");

  request.environment = {"PATH=/nonexistent"};
  auto missing = run_process(request);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().errno_value, ENOENT);
}

TEST_F(ProcessTest, ANonExecutableFileOnThePathIsPermissionDenied) {
  // The script is readable but not executable, so starting it gives EACCES rather than ENOENT.
  write_script(m_dir / "tool", "exit 0", fs::perms::owner_read | fs::perms::owner_write);
  ProcessRequest request;
  request.program = "tool";
  request.environment = {"PATH=" + m_dir.string()};
  auto result = run_process(request);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().errno_value, EACCES);
}

TEST_F(ProcessTest, ARelativeProgramPathIsResolvedBeforeChangingDirectory) {
  fs::create_directory(m_dir / "elsewhere");
  write_script(m_dir / "tool", "pwd", fs::perms::owner_all);
  const fs::path old_cwd = fs::current_path();
  fs::current_path(m_dir);
  ProcessRequest request;
  // "./tool" is relative to m_dir; if it were resolved after changing to elsewhere, no such file
  // would exist.
  request.program = "./tool";
  request.working_dir = m_dir / "elsewhere";
  auto result = run_process(request);
  // The old directory is restored before any assert, so a failure cannot leave the process inside
  // m_dir, which TearDown deletes.
  fs::current_path(old_cwd);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->stdout_bytes, (m_dir / "elsewhere").string() + "\n");
}

TEST_F(ProcessTest, AMissingWorkingDirectoryIsASpawnFailure) {
  auto request = sh("true");
  request.working_dir = m_dir / "missing";
  auto result = run_process(request);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().errno_value, ENOENT);
}

TEST_F(ProcessTest, ATextHoldingANulIsRefusedBeforeAnythingStarts) {
  using namespace std::string_literals;
  const fs::path marker = m_dir / "ran";
  auto with_arg = sh("touch \"$1\"");
  // A NUL would end the C string handed to exec and silently change the path, so each of the three
  // requests must fail with EINVAL instead.
  with_arg.args.push_back((marker.string() + "\0/../../elsewhere"s));
  auto with_env = sh("touch " + marker.string());
  with_env.environment.push_back("X=a\0b"s);
  auto with_dir = sh("touch " + marker.string());
  with_dir.working_dir = m_dir.string() + "\0/.."s;
  for (const ProcessRequest& request : {with_arg, with_env, with_dir}) {
    auto result = run_process(request);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().errno_value, EINVAL);
  }
  // No marker file means no child started for any of the three requests.
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ProcessTest, FindProgramSearchesThePathGivenWithoutRunningAnything) {
  using namespace std::string_literals;
  EXPECT_EQ(find_program("s\0h"s, {"PATH=/usr/bin:/bin"}).error().errno_value, EINVAL);
  // m_dir is empty, so searching only it finds nothing.
  EXPECT_EQ(find_program("sh", {"PATH=" + m_dir.string()}).error().errno_value, ENOENT);
  auto found = find_program("sh", {"PATH=/nonexistent:/usr/bin:/bin"});
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(fs::path(*found).is_absolute());
}

TEST_F(ProcessTest, InheritedStreamsGoToThisProcessAndAreNotCaptured) {
  const fs::path sink = m_dir / "stdout.txt";
  // stdout is pointed at a file for the length of the run, and the saved descriptor is used to
  // restore it.
  const int saved = ::dup(STDOUT_FILENO);
  const int file = ::open(sink.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, STDOUT_FILENO);
  ::close(file);
  auto request = sh("echo inherited; echo captured >&2");
  request.stdout_mode = StreamMode::inherit;
  auto result = run_process(request);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ASSERT_TRUE(result.has_value());
  // An inherited stream is not captured, so stdout_bytes is empty while stderr is still captured.
  EXPECT_EQ(result->stdout_bytes, "");
  EXPECT_EQ(result->stderr_bytes, "captured\n");
  std::ifstream in(sink);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "inherited");
}

TEST(ProcessEnvironment, DropsOnlyTheNamedVariables) {
  // The bare "GIT_DIR" entry has no '=' and is still dropped. "GIT_DIRX" is kept because names
  // must match in full.
  const std::vector<std::string> env = {"GIT_DIR=/x", "GIT_DIRX=keep", "HOME=/h", "GIT_DIR",
                                        "PATH=/bin"};
  const std::vector<std::string_view> names = {"GIT_DIR", "PATH"};
  EXPECT_EQ(environment_without(env, names),
            (std::vector<std::string>{"GIT_DIRX=keep", "HOME=/h"}));
}

TEST(ProcessEnvironment, CurrentEnvironmentReflectsThisProcess) {
  ::setenv("VORLA_PROCESS_TEST_VAR", "v=1", 1);
  const auto env = current_environment();
  ::unsetenv("VORLA_PROCESS_TEST_VAR");
  EXPECT_NE(std::find(env.begin(), env.end(), "VORLA_PROCESS_TEST_VAR=v=1"), env.end());
}

TEST(ProcessOutput, DecodesInvalidUtf8WithReplacementCharacters) {
  // The lone \xFF becomes U+FFFD, encoded as EF BF BD, and the valid é is kept.
  EXPECT_EQ(decode_output("ok \xC3\xA9 \xFF!"), "ok \xC3\xA9 \xEF\xBF\xBD!");
}

}  // namespace
}  // namespace vorla::util
