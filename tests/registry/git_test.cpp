#include "registry/git.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "support/git_fixture.hpp"

namespace vorla::registry {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;
using test::ScratchDir;

using Details = std::vector<std::pair<std::string, std::string>>;

// Sets an environment variable for the lifetime of the object and restores the old value.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (m_old) {
      ::setenv(m_name, m_old->c_str(), 1);
    } else {
      ::unsetenv(m_name);
    }
  }

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

class GitRunnerTest : public ::testing::Test {
 protected:
  ScratchDir m_tmp;
};

TEST_F(GitRunnerTest, ClonesABranchAndReadsItsHeadWithoutTheNewline) {
  GitRepo remote(m_tmp / "remote");
  remote.write("a.txt", "a");
  remote.commit();
  remote.run({"checkout", "-q", "-b", "stable"});
  remote.write("b.txt", "b");
  const std::string stable = remote.commit();
  remote.run({"checkout", "-q", "main"});

  const fs::path dest = m_tmp / "clone";
  auto cloned = git_clone({remote.source(), dest, "stable"});
  ASSERT_TRUE(cloned.has_value()) << errors::render(cloned.error());
  EXPECT_EQ(*cloned, dest.string());
  EXPECT_TRUE(fs::exists(dest / "b.txt"));

  auto head = git_head(dest);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(*head, stable);
  EXPECT_EQ(head->size(), 40u);
}

TEST_F(GitRunnerTest, AMissingBranchFailsWithGitsOwnMessage) {
  GitRepo remote(m_tmp / "remote");
  remote.commit();
  const fs::path dest = m_tmp / "clone";
  auto cloned = git_clone({remote.source(), dest, "nope"});
  ASSERT_FALSE(cloned.has_value());
  const AppError& error = cloned.error();
  EXPECT_EQ(error.kind(), ErrorKind::process_failure);
  ASSERT_EQ(error.details().size(), 3u);
  EXPECT_EQ(error.details()[0],
            (std::pair<std::string, std::string>{"operation", "git command failed"}));
  EXPECT_EQ(error.details()[1].first, "args");
  EXPECT_EQ(error.details()[1].second,
            "clone --branch nope -- " + remote.source() + " " + dest.string());
  EXPECT_EQ(error.details()[2].first, "stderr");
  EXPECT_NE(error.details()[2].second.find("nope"), std::string::npos);
  EXPECT_FALSE(error.details()[2].second.ends_with("\n"));
}

TEST_F(GitRunnerTest, RefsThatLookLikeOptionsAreRefusedBeforeGitRuns) {
  GitRepo remote(m_tmp / "remote");
  remote.commit();
  const fs::path marker = m_tmp / "pwned";
  const std::string ref = "--upload-pack=touch " + marker.string();

  auto cloned = git_clone({remote.source(), m_tmp / "clone", ref});
  ASSERT_FALSE(cloned.has_value());
  EXPECT_EQ(cloned.error().kind(), ErrorKind::invalid_argument);
  EXPECT_EQ(cloned.error().details(),
            (Details{{"reason", "git ref must not begin with \"-\""}, {"ref", ref}}));
  EXPECT_FALSE(fs::exists(m_tmp / "clone"));

  auto updated = git_update({remote.dir(), "-b"});
  ASSERT_FALSE(updated.has_value());
  EXPECT_EQ(updated.error().kind(), ErrorKind::invalid_argument);
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(GitRunnerTest, ASourceThatLooksLikeAnOptionIsTakenAsARepository) {
  const fs::path marker = m_tmp / "pwned";
  auto cloned = git_clone({"--upload-pack=touch " + marker.string(), m_tmp / "clone", {}});
  ASSERT_FALSE(cloned.has_value());
  EXPECT_EQ(*cloned.error().detail("operation"), "git command failed");
  EXPECT_EQ(*cloned.error().detail("args"),
            "clone -- --upload-pack=touch " + marker.string() + " " + (m_tmp / "clone").string());
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(GitRunnerTest, EveryOperationReportsAGitThatCannotBeStarted) {
  GitRepo repo(m_tmp / "repo");
  repo.commit();
  fs::create_directory(m_tmp / "empty-bin");
  ScopedEnv path("PATH", (m_tmp / "empty-bin").string());

  auto updated = git_update({repo.dir(), {}});
  ASSERT_FALSE(updated.has_value());
  EXPECT_EQ(updated.error().kind(), ErrorKind::process_failure);
  EXPECT_EQ(updated.error().details(),
            (Details{{"operation", "spawn git"},
                     {"args", "fetch --all --tags --prune"},
                     {"error", "No such file or directory (os error 2)"}}));

  auto head = git_head(repo.dir());
  ASSERT_FALSE(head.has_value());
  EXPECT_EQ(*head.error().detail("args"), "rev-parse HEAD");
  auto cloned = git_clone({repo.source(), m_tmp / "clone", {}});
  ASSERT_FALSE(cloned.has_value());
  EXPECT_EQ(*cloned.error().detail("operation"), "spawn git");
}

TEST_F(GitRunnerTest, UpdateWithoutARefFetchesButKeepsTheLocalHead) {
  GitRepo remote(m_tmp / "remote");
  const std::string first = remote.commit("first");
  ASSERT_TRUE(git_clone({remote.source(), m_tmp / "clone", {}}).has_value());
  const std::string second = remote.commit("second");

  auto fetched = git_update({m_tmp / "clone", {}});
  ASSERT_TRUE(fetched.has_value()) << errors::render(fetched.error());
  EXPECT_EQ(fetched->head, first);
  EXPECT_FALSE(fetched->ref.has_value());

  auto pulled = git_update({m_tmp / "clone", "main"});
  ASSERT_TRUE(pulled.has_value()) << errors::render(pulled.error());
  EXPECT_EQ(pulled->head, second);
  EXPECT_EQ(pulled->ref, "main");
}

TEST_F(GitRunnerTest, UpdateStopsWhenThePullCannotFastForward) {
  GitRepo remote(m_tmp / "remote");
  remote.commit("first");
  ASSERT_TRUE(git_clone({remote.source(), m_tmp / "clone", {}}).has_value());
  GitRepo local(m_tmp / "clone");  // re-initialising an existing repository keeps it
  local.write("local.txt", "x");
  local.commit("local");
  remote.write("remote.txt", "y");
  remote.commit("remote");

  auto pulled = git_update({m_tmp / "clone", "main"});
  ASSERT_FALSE(pulled.has_value());
  EXPECT_EQ(*pulled.error().detail("operation"), "git command failed");
  EXPECT_EQ(*pulled.error().detail("args"), "pull --ff-only");
}

TEST_F(GitRunnerTest, RepositoryLocatingVariablesOfTheCallerDoNotRedirectGit) {
  GitRepo victim(m_tmp / "victim");
  victim.write("secret.txt", "s");
  const std::string victim_head = victim.commit("victim");
  const std::string victim_refs = victim.run({"for-each-ref"});
  GitRepo remote(m_tmp / "remote");
  const std::string remote_head = remote.commit("remote");

  const std::string git_dir = (victim.dir() / ".git").string();
  ScopedEnv dir("GIT_DIR", git_dir);
  ScopedEnv work_tree("GIT_WORK_TREE", victim.dir().string());
  ScopedEnv index("GIT_INDEX_FILE", git_dir + "/index");
  ScopedEnv objects("GIT_OBJECT_DIRECTORY", git_dir + "/objects");
  ScopedEnv common("GIT_COMMON_DIR", git_dir);

  auto cloned = git_clone({remote.source(), m_tmp / "clone", "main"});
  ASSERT_TRUE(cloned.has_value()) << errors::render(cloned.error());
  EXPECT_TRUE(fs::is_directory(m_tmp / "clone" / ".git"));
  auto updated = git_update({m_tmp / "clone", "main"});
  ASSERT_TRUE(updated.has_value()) << errors::render(updated.error());
  EXPECT_EQ(updated->head, remote_head);

  EXPECT_EQ(victim.head(), victim_head);
  EXPECT_EQ(victim.run({"for-each-ref"}), victim_refs);
  EXPECT_EQ(victim.run({"status", "--porcelain"}), "");
}

TEST_F(GitRunnerTest, PathsReachGitAsTheirOwnBytesAndErrorsShowTheirDisplayForm) {
  GitRepo remote(m_tmp / "remote");
  remote.commit();
  const fs::path latin1 = m_tmp / "caf\xE9";
  auto cloned = git_clone({remote.source(), latin1 / "clone", {}});
  ASSERT_TRUE(cloned.has_value()) << errors::render(cloned.error());
  EXPECT_TRUE(fs::is_directory(latin1 / "clone" / ".git"));
  EXPECT_FALSE(fs::exists(m_tmp / "caf\xEF\xBF\xBD"));
  EXPECT_EQ(*cloned, (m_tmp / "caf\xEF\xBF\xBD" / "clone").string());
  auto head = git_head(latin1 / "clone", GitPrompts::refused);
  ASSERT_TRUE(head.has_value()) << errors::render(head.error());
  EXPECT_EQ(*head, remote.head());

  auto failed = git_clone({remote.source(), latin1 / "other", "nope"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(*failed.error().detail("args"), "clone --branch nope -- " + remote.source() + " " +
                                                (m_tmp / "caf\xEF\xBF\xBD" / "other").string());
  EXPECT_FALSE(fs::exists(m_tmp / "caf\xEF\xBF\xBD"));
}

TEST(GitEnvironment, RefusedPromptsTurnTerminalPromptsOffAndKeepTheUsersSshCommand) {
  using Env = std::vector<std::string>;
  struct Case {
    const char* label;
    Env base;
    std::optional<std::string> configured;  // core.sshCommand
    std::string ssh;                        // GIT_SSH_COMMAND given to git
  };
  const Case cases[] = {
      {"plain ssh", {"HOME=/h"}, std::nullopt, "ssh -o BatchMode=yes"},
      {"GIT_SSH_COMMAND",
       {"GIT_SSH_COMMAND=ssh -i /k/id -p 2222"},
       "ssh -F other",
       "ssh -i /k/id -p 2222 -o BatchMode=yes"},
      {"core.sshCommand",
       {"HOME=/h"},
       "ssh -F /h/.ssh/work",
       "ssh -F /h/.ssh/work -o BatchMode=yes"},
      {"GIT_SSH program",
       {"GIT_SSH=/opt/my ssh/it's"},
       std::nullopt,
       "'/opt/my ssh/it'\\''s' -o BatchMode=yes"},
      {"plink",
       {"GIT_SSH_COMMAND=\"C:/PuTTY/plink.exe\" -i k"},
       std::nullopt,
       "\"C:/PuTTY/plink.exe\" -i k -batch"},
      {"simple variant",
       {"GIT_SSH=/usr/local/bin/wrap", "GIT_SSH_VARIANT=simple"},
       std::nullopt,
       "'/usr/local/bin/wrap'"},
      {"caller turned prompts on", {"GIT_TERMINAL_PROMPT=1"}, std::nullopt, "ssh -o BatchMode=yes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Env base = c.base;
    base.push_back("GIT_DIR=/somewhere/.git");
    const Env env = git_environment(base, GitPrompts::refused, c.configured);
    EXPECT_EQ(std::count(env.begin(), env.end(), "GIT_TERMINAL_PROMPT=0"), 1);
    EXPECT_EQ(std::count(env.begin(), env.end(), "GIT_SSH_COMMAND=" + c.ssh), 1)
        << ::testing::PrintToString(env);
    EXPECT_EQ(std::count_if(env.begin(), env.end(),
                            [](const std::string& e) {
                              return e.starts_with("GIT_TERMINAL_PROMPT=") ||
                                     e.starts_with("GIT_SSH_COMMAND=") || e.starts_with("GIT_DIR=");
                            }),
              2);
  }
  // Allowed, the environment is the caller's (less the repository-locating variables).
  EXPECT_EQ(
      git_environment(Env{"GIT_SSH=/x", "GIT_DIR=/d", "A=1"}, GitPrompts::allowed, "ssh -F c"),
      (Env{"GIT_SSH=/x", "A=1"}));
}

TEST_F(GitRunnerTest, RefusedPromptsReadTheRepositorysOwnSshCommand) {
  GitRepo repo(m_tmp / "repo");
  repo.commit();
  repo.run({"config", "core.sshCommand", "ssh -i /keys/deploy"});
  const std::vector<std::string> show = {
      "-c", "alias.show-ssh=!printenv GIT_SSH_COMMAND; printenv GIT_TERMINAL_PROMPT; true",
      "show-ssh"};
  auto refused = run_git(show, repo.dir(), GitPrompts::refused);
  ASSERT_TRUE(refused.has_value()) << errors::render(refused.error());
  EXPECT_EQ(*refused, "ssh -i /keys/deploy -o BatchMode=yes\n0\n");
  auto allowed = run_git(show, repo.dir(), GitPrompts::allowed);
  ASSERT_TRUE(allowed.has_value()) << errors::render(allowed.error());
  EXPECT_EQ(*allowed, "");
}

}  // namespace
}  // namespace vorla::registry
