/*
 * Runs one child process from an explicit argument vector and environment through posix_spawn, and
 * holds the small environment and output helpers around it. run_process rejects texts holding a
 * NUL, resolves the program to an absolute path using the PATH the child will see, and builds the
 * argv and envp pointer arrays over the request's own strings. It then records the file actions
 * for standard input, the two pipes and the working directory, resets SIGPIPE and the signal mask,
 * and spawns. Next it closes this process's write ends, drains both pipes with poll, and only then
 * reaps the child. Fd, FileActions and SpawnAttr release their resources in their destructors, so
 * every early return closes the pipes and destroys the spawn objects.
 */
#include "util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include "util/unicode.hpp"

// The C library's array of "NAME=value" strings, ended by a null pointer; current_environment
// copies it.
extern char** environ;

namespace vorla::util {
namespace {

// Owns one file descriptor; -1 means none.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : m_fd(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // Moving leaves the source at -1, so exactly one object ever closes a given descriptor.
  Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      // The descriptor held so far is closed before the other's is taken, so it does not leak.
      reset();
      m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }

  int get() const { return m_fd; }
  // Sets -1 after closing, so a second call, or the destructor after it, closes nothing.
  void reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
};

// write_end is handed to the child through dup2 and read_end stays here; a default Pipe holds -1
// in both, which drain treats as already at end of file.
struct Pipe {
  Fd read_end;
  Fd write_end;
};

std::expected<Pipe, SpawnError> make_pipe() {
  std::array<int, 2> fds{};
  // With O_CLOEXEC no end survives exec in a child except the copy dup2 puts on stdout or stderr,
  // so a child spawned by another thread at the same time cannot hold a write end open and delay
  // end of file.
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) return std::unexpected(SpawnError{errno});
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Requires a regular file, so a directory with execute permission is passed over in the search.
bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The first PATH entry wins; the returned view points into `environment`, which must outlive it.
std::string_view path_variable(const std::vector<std::string>& environment) {
  for (const auto& entry : environment) {
    if (entry.starts_with("PATH=")) return std::string_view(entry).substr(5);
  }
  // The search path the C library falls back on when PATH is unset.
  return "/bin:/usr/bin";
}

// The file to execute for `program`, found the way execvp finds it but in the PATH the child
// will see, and made absolute so that the child's working directory cannot change its meaning.
std::expected<std::string, SpawnError> resolve_program(
    const std::string& program, const std::vector<std::string>& environment) {
  if (program.empty()) return std::unexpected(SpawnError{ENOENT});
  // A name with a slash is not searched; it is made absolute against this process's directory
  // before any chdir the child does, and posix_spawn reports when it does not exist.
  if (program.find('/') != std::string::npos) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(program, ec);
    if (ec) return std::unexpected(SpawnError{ec.value()});
    return absolute.string();
  }
  // Stays ENOENT unless some candidate exists without being an executable file; then EACCES is
  // kept even when later entries hold nothing, e.g. PATH "/a:/b" with a non-executable /a/tool
  // gives EACCES.
  int failure = ENOENT;
  std::string_view search = path_variable(environment);
  while (true) {
    const auto colon = search.find(':');
    // An empty entry stands for the current directory.
    const std::string_view dir = colon == 0 || search.empty() ? "." : search.substr(0, colon);
    std::string candidate = std::string(dir) + "/" + program;
    if (is_executable_file(candidate)) {
      std::error_code ec;
      auto absolute = std::filesystem::absolute(candidate, ec);
      if (ec) return std::unexpected(SpawnError{ec.value()});
      return absolute.string();
    }
    if (::access(candidate.c_str(), F_OK) == 0) failure = EACCES;
    // The entry just tried was the last one.
    if (colon == std::string_view::npos) break;
    search.remove_prefix(colon + 1);
  }
  return std::unexpected(SpawnError{failure});
}

class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&m_actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() { ::posix_spawn_file_actions_destroy(&m_actions); }
  posix_spawn_file_actions_t* get() { return &m_actions; }

 private:
  posix_spawn_file_actions_t m_actions{};
};

class SpawnAttr {
 public:
  SpawnAttr() { ::posix_spawnattr_init(&m_attr); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  ~SpawnAttr() { ::posix_spawnattr_destroy(&m_attr); }
  posix_spawnattr_t* get() { return &m_attr; }

 private:
  posix_spawnattr_t m_attr{};
};

// Reads both captured streams until each reports end of file. Polling both keeps a child that
// fills one pipe while we wait on the other from blocking forever.
int drain(Fd& out, Fd& err, std::string& out_bytes, std::string& err_bytes) {
  std::array<char, 65536> buffer{};
  // poll ignores a negative descriptor, so a stream already at end of file or never captured drops
  // out of the wait.
  while (out.get() >= 0 || err.get() >= 0) {
    std::array<pollfd, 2> fds{{{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      // The descriptors stay open here; the caller resets them before waiting for the child.
      return errno;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // revents also reports POLLHUP; the read then returns 0 and the stream is closed.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      Fd& fd = i == 0 ? out : err;
      std::string& sink = i == 0 ? out_bytes : err_bytes;
      // One read per wake-up, so a busy stream cannot starve the other.
      const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
      if (n > 0) {
        sink.append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fd.reset();
      }
    }
  }
  return 0;
}

}  // namespace

std::expected<std::string, SpawnError> find_program(std::string_view program,
                                                    const std::vector<std::string>& environment) {
  // A NUL would cut the name short at stat and access, so such a name is refused first.
  if (program.find('\0') != std::string_view::npos) return std::unexpected(SpawnError{EINVAL});
  return resolve_program(std::string(program), environment);
}

std::expected<ProcessResult, SpawnError> run_process(const ProcessRequest& request) {
  // The child would see each text only up to a NUL: a different argument from the one checked.
  const auto holds_nul = [](std::string_view text) {
    return text.find('\0') != std::string_view::npos;
  };
  if (holds_nul(request.program) ||
      std::any_of(request.args.begin(), request.args.end(), holds_nul) ||
      std::any_of(request.environment.begin(), request.environment.end(), holds_nul) ||
      (request.working_dir && holds_nul(request.working_dir->native()))) {
    return std::unexpected(SpawnError{EINVAL});
  }
  // Resolved with the request's environment, not this process's, so the child runs what its own
  // PATH names.
  auto executable = resolve_program(request.program, request.environment);
  if (!executable) return std::unexpected(executable.error());

  std::vector<char*> argv;
  argv.reserve(request.args.size() + 2);
  // argv[0] is the program as given, not the resolved path. posix_spawn takes char* const
  // pointers, hence the casts; the strings belong to `request`, which outlives the spawn.
  argv.push_back(const_cast<char*>(request.program.c_str()));
  for (const auto& arg : request.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(request.environment.size() + 1);
  for (const auto& entry : request.environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  FileActions actions;
  // The child applies the actions in the order added: standard input, the two dup2 copies, then
  // the working directory; the executable is already absolute, so the chdir does not change which
  // file runs.
  if (request.stdin_mode == StdinMode::closed) {
    ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  Pipe out_pipe, err_pipe;
  if (request.stdout_mode == StreamMode::capture) {
    auto p = make_pipe();
    // Returning here closes any pipe made so far through Fd's destructor.
    if (!p) return std::unexpected(p.error());
    out_pipe = std::move(*p);
    ::posix_spawn_file_actions_adddup2(actions.get(), out_pipe.write_end.get(), STDOUT_FILENO);
  }
  if (request.stderr_mode == StreamMode::capture) {
    auto p = make_pipe();
    if (!p) return std::unexpected(p.error());
    err_pipe = std::move(*p);
    ::posix_spawn_file_actions_adddup2(actions.get(), err_pipe.write_end.get(), STDERR_FILENO);
  }
  // A non-standard C library extension that changes the child's directory just before exec.
  if (request.working_dir) {
    ::posix_spawn_file_actions_addchdir_np(actions.get(), request.working_dir->c_str());
  }

  // A child must not inherit an ignored SIGPIPE or a blocked signal mask from us.
  SpawnAttr attr;
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&mask);
  ::posix_spawnattr_setsigdefault(attr.get(), &defaults);
  ::posix_spawnattr_setsigmask(attr.get(), &mask);
  ::posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  const int rc =
      ::posix_spawn(&pid, executable->c_str(), actions.get(), attr.get(), argv.data(), envp.data());
  // Done even when the spawn failed: while this process holds a write end, the read end never
  // reports end of file.
  out_pipe.write_end.reset();
  err_pipe.write_end.reset();
  // posix_spawn returns the error number itself rather than setting errno.
  if (rc != 0) return std::unexpected(SpawnError{rc});

  ProcessResult result;
  // Draining before waitpid matters: a child that fills a pipe buffer would block, and waiting for
  // it first would never return.
  const int read_error =
      drain(out_pipe.read_end, err_pipe.read_end, result.stdout_bytes, result.stderr_bytes);

  // Closing our ends first lets a child still writing after a read failure end with EPIPE.
  out_pipe.read_end.reset();
  err_pipe.read_end.reset();
  int status = 0;
  // Retried on EINTR; any other failure is reported before a read error.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(SpawnError{errno});
  }
  // The read error is reported only after the child has been reaped, so no exited child stays
  // unreaped; the partial output is dropped.
  if (read_error != 0) return std::unexpected(SpawnError{read_error});
  // With no waitpid options the status is either a normal exit or death by a signal, so exactly
  // one of the two fields is set.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::vector<std::string> current_environment() {
  std::vector<std::string> entries;
  // A copy taken at the time of the call; a null environ gives an empty list.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

std::vector<std::string> environment_without(std::span<const std::string> environment,
                                             std::span<const std::string_view> names) {
  std::vector<std::string> kept;
  kept.reserve(environment.size());
  for (const auto& entry : environment) {
    // The name is the text before the first "="; an entry without one is compared whole.
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    bool dropped = false;
    // Exact, case-sensitive match: names {"PATH"} drop "PATH=/bin" but keep "PATHX=1". The kept
    // entries stay in their order.
    for (auto n : names) dropped = dropped || n == name;
    if (!dropped) kept.push_back(entry);
  }
  return kept;
}

std::string decode_output(std::string_view bytes) {
  // Valid input is copied unchanged; otherwise each invalid byte becomes U+FFFD, e.g. "a", 0xFF,
  // "b" becomes five bytes.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Utf8Step step = decode_utf8(bytes, pos);
    append_utf8(text, step.scalar);
    pos += step.length;
  }
  return text;
}

}  // namespace vorla::util
