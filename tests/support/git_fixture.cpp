#include "support/git_fixture.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace vorla::test {
namespace fs = std::filesystem;

namespace {

// The test process's environment without anything that could point git elsewhere, plus a fixed
// identity so that commits work on any machine.
std::vector<std::string> fixture_environment() {
  static constexpr std::string_view k_dropped[] = {"GIT_DIR=",
                                                   "GIT_WORK_TREE=",
                                                   "GIT_INDEX_FILE=",
                                                   "GIT_OBJECT_DIRECTORY=",
                                                   "GIT_ALTERNATE_OBJECT_DIRECTORIES=",
                                                   "GIT_COMMON_DIR=",
                                                   "GIT_NAMESPACE=",
                                                   "GIT_CONFIG_GLOBAL=",
                                                   "GIT_CONFIG_NOSYSTEM="};
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool dropped = false;
    for (auto prefix : k_dropped) dropped = dropped || entry.starts_with(prefix);
    if (!dropped) env.emplace_back(entry);
  }
  for (const char* fixed :
       {"GIT_AUTHOR_NAME=Fixture", "GIT_AUTHOR_EMAIL=fixture@example.invalid",
        "GIT_COMMITTER_NAME=Fixture", "GIT_COMMITTER_EMAIL=fixture@example.invalid",
        "GIT_CONFIG_GLOBAL=/dev/null", "GIT_CONFIG_NOSYSTEM=1"}) {
    env.emplace_back(fixed);
  }
  return env;
}

}  // namespace

ScratchDir::ScratchDir() {
  std::string tmpl = (fs::temp_directory_path() / "vorla-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return;
  }
  m_path = fs::canonical(tmpl);
}

ScratchDir::~ScratchDir() {
  if (m_path.empty()) return;
  std::error_code ec;
  // Tests may leave read-only folders behind; make everything writable before deleting.
  for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(m_path, ec);
}

GitOutput try_git(const fs::path& dir, const std::vector<std::string>& args) {
  GitOutput output;
  char out_name[] = "/tmp/vorla-git-out-XXXXXX";
  char err_name[] = "/tmp/vorla-git-err-XXXXXX";
  const int out_fd = ::mkstemp(out_name);
  const int err_fd = ::mkstemp(err_name);
  std::vector<std::string> argv_text = {"git"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env_text = fixture_environment();
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  ::posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  ::posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out_fd);
  ::close(err_fd);
  if (rc == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    output.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } else {
    output.err = "cannot start git";
  }
  output.out = read_file_text(out_name);
  output.err += read_file_text(err_name);
  ::unlink(out_name);
  ::unlink(err_name);
  return output;
}

std::string git(const fs::path& dir, const std::vector<std::string>& args) {
  GitOutput output = try_git(dir, args);
  if (output.exit_code != 0) {
    std::string joined;
    for (const auto& a : args) joined += " " + a;
    ADD_FAILURE() << "git" << joined << " in " << dir << " failed: " << output.err;
  }
  return output.out;
}

void write_file(const fs::path& path, std::string_view content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string read_file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_pack(const fs::path& dir, std::string_view name) {
  write_file(dir / "policy.toml",
             "version = 1\n\n[policy]\nname = \"" + std::string(name) + "\"\n");
  write_file(dir / "specs" / "specs.toml", "[specs.basic]\nref = \"basic\"\n");
  write_file(dir / "specs" / "basic.toml", "[spec]\nname = \"basic\"\n");
  write_file(dir / "templates" / "README.md", "# {{ project.name }}\n");
}

GitRepo::GitRepo(fs::path dir, std::string_view branch) : m_dir(std::move(dir)) {
  fs::create_directories(m_dir);
  git(m_dir, {"init", "-q", "-b", std::string(branch)});
}

void GitRepo::write(std::string_view rel, std::string_view content) const {
  write_file(m_dir / rel, content);
}

void GitRepo::remove(std::string_view rel) const { fs::remove_all(m_dir / rel); }

void GitRepo::add_pack(std::string_view rel) const {
  write_pack(m_dir / rel, fs::path(rel).filename().string());
}

std::string GitRepo::commit(std::string_view message) const {
  git(m_dir, {"add", "-A"});
  git(m_dir, {"commit", "-q", "--allow-empty", "-m", std::string(message)});
  return head();
}

std::string GitRepo::head() const {
  std::string out = git(m_dir, {"rev-parse", "HEAD"});
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string GitRepo::run(const std::vector<std::string>& args) const { return git(m_dir, args); }

std::string manifest_text(std::string_view org, std::string_view name,
                          const std::vector<ManifestPack>& packs) {
  std::string text = "org = \"" + std::string(org) + "\"\nname = \"" + std::string(name) +
                     "\"\nregistries_api = 1\n";
  for (const auto& pack : packs) {
    text += "\n[pack.\"" + pack.name + "\"]\n";
    if (pack.url) {
      text += "type = \"external\"\nurl = \"" + *pack.url + "\"\n";
      if (pack.ref) text += "ref = \"" + *pack.ref + "\"\n";
    } else {
      text += "type = \"embedded\"\ndescription = \"The " + pack.name + " pack\"\n";
    }
  }
  return text;
}

GitRepo make_registry(const fs::path& dir, std::string_view org, std::string_view name,
                      const std::vector<ManifestPack>& packs) {
  GitRepo repo(dir);
  repo.write("vorla.toml", manifest_text(org, name, packs));
  for (const auto& pack : packs) {
    if (!pack.url) repo.add_pack(pack.name);
  }
  repo.commit("registry");
  return repo;
}

GitRepo make_pack_repo(const fs::path& dir, std::string_view name, std::string_view branch) {
  GitRepo repo(dir, branch);
  write_pack(dir, name);
  repo.commit("pack");
  return repo;
}

}  // namespace vorla::test
