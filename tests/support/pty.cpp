#include "support/pty.hpp"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace vorla::test {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

pid_t fork_in_pty(int& master, PtySize size) {
  winsize ws{};
  ws.ws_row = size.rows;
  ws.ws_col = size.columns;
  std::cout.flush();
  std::fflush(nullptr);
  return ::forkpty(&master, nullptr, nullptr, &ws);
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

PtyProcess PtyProcess::start(const std::function<int()>& body, PtySize size) {
  int master = -1;
  const pid_t pid = fork_in_pty(master, size);
  if (pid == 0) {
    const int status = body();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(status);
  }
  if (pid < 0) ADD_FAILURE() << "forkpty failed: " << std::strerror(errno);
  return PtyProcess(pid, master);
}

PtyProcess PtyProcess::spawn(const std::filesystem::path& program,
                             const std::vector<std::string>& args, const RunOptions& options,
                             PtySize size) {
  std::vector<std::string> argv_text = {program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text = child_environment(options);
  std::vector<char*> argv = pointers(argv_text);
  std::vector<char*> envp = pointers(env_text);
  const std::string cwd = options.cwd.string();
  int master = -1;
  const pid_t pid = fork_in_pty(master, size);
  if (pid == 0) {
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (pid < 0) ADD_FAILURE() << "forkpty failed: " << std::strerror(errno);
  return PtyProcess(pid, master);
}

PtyProcess::PtyProcess(PtyProcess&& other) noexcept
    : m_pid(other.m_pid),
      m_master(other.m_master),
      m_status(other.m_status),
      m_hung_up(other.m_hung_up),
      m_output(std::move(other.m_output)),
      m_matched_until(other.m_matched_until) {
  other.m_pid = -1;
  other.m_master = -1;
}

PtyProcess::~PtyProcess() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (m_master >= 0) ::close(m_master);
}

void PtyProcess::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(m_master, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "writing to the terminal failed: " << std::strerror(errno);
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void PtyProcess::close_terminal() {
  if (m_master >= 0) ::close(m_master);
  m_master = -1;
}

void PtyProcess::signal(int signal_number) {
  if (m_pid > 0) ::kill(m_pid, signal_number);
}

std::string PtyProcess::terminal_settings() const {
  const char* name = m_master >= 0 ? ::ptsname(m_master) : nullptr;
  if (name == nullptr) {
    ADD_FAILURE() << "the terminal is closed";
    return {};
  }
  const RunResult result = run_binary("/usr/bin/stty", {"-a", "-F", name});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return result.out;
}

bool PtyProcess::read_some(std::chrono::milliseconds timeout) {
  if (m_master < 0 || m_hung_up) return false;
  pollfd pfd{m_master, POLLIN, 0};
  const int ready = ::poll(&pfd, 1, static_cast<int>(timeout.count()));
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return true;
  char buffer[4096];
  const ssize_t n = ::read(m_master, buffer, sizeof buffer);
  if (n > 0) {
    m_output.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  if (n < 0 && errno == EINTR) return true;
  // EIO: every slave descriptor is closed, the child is gone.
  m_hung_up = true;
  return false;
}

bool PtyProcess::expect(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    const std::size_t at = m_output.find(text, m_matched_until);
    if (at != std::string::npos) {
      m_matched_until = at + text.size();
      return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !read_some(left)) {
      // One last look: the closing read may have brought the text.
      const std::size_t late = m_output.find(text, m_matched_until);
      if (late == std::string::npos) return false;
      m_matched_until = late + text.size();
      return true;
    }
  }
}

int PtyProcess::wait(std::chrono::milliseconds timeout) {
  if (m_pid <= 0) return m_status;
  const auto deadline = Clock::now() + timeout;
  while (true) {
    int status = 0;
    const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) {
      // Collect what the child wrote before it ended.
      while (read_some(std::chrono::milliseconds(0)) && m_master >= 0 && !m_hung_up) {
        pollfd pfd{m_master, POLLIN, 0};
        if (::poll(&pfd, 1, 0) <= 0) break;
      }
      m_pid = -1;
      m_status = decode_status(status);
      return m_status;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      ADD_FAILURE() << "the child did not end in time; output so far:\n" << plain_output();
      return -1;
    }
    if (!read_some(std::min(left, std::chrono::milliseconds(20)))) {
      ::usleep(1000);
    }
  }
}

std::string PtyProcess::plain_output() const { return strip_escapes(m_output); }

std::string strip_escapes(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') continue;
    if (c != '\x1b') {
      out += c;
      continue;
    }
    if (i + 1 >= text.size()) break;
    const char kind = text[i + 1];
    if (kind == '[') {
      i += 2;
      while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7E)) ++i;
    } else if (kind == ']') {
      i += 2;
      while (i < text.size() && text[i] != '\x07') ++i;
    } else {
      ++i;
    }
  }
  return out;
}

}  // namespace vorla::test
