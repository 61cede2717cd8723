// git asking for a password: a local HTTP server that answers every request with 401, and the
// built executable on a real pseudo-terminal, where git could ask on the terminal.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/pty.hpp"
#include "support/temp_home.hpp"

namespace vorla {
namespace {

namespace fs = std::filesystem;
using test::PtyProcess;

const fs::path k_vorla = VORLA_BINARY;

// Answers every HTTP request on 127.0.0.1 with "401 Unauthorized" and a Basic challenge.
class UnauthorizedServer {
 public:
  UnauthorizedServer() {
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_socket, 16) != 0 ||
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
      return;
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
  }
  UnauthorizedServer(const UnauthorizedServer&) = delete;
  UnauthorizedServer& operator=(const UnauthorizedServer&) = delete;
  ~UnauthorizedServer() {
    m_stop = true;
    ::shutdown(m_socket, SHUT_RDWR);
    if (m_thread.joinable()) m_thread.join();
    ::close(m_socket);
  }

  std::string url(std::string_view repository) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + "/" + std::string(repository);
  }
  int requests() const { return m_requests; }

 private:
  void serve() {
    while (!m_stop) {
      const int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      ++m_requests;
      static constexpr std::string_view k_answer =
          "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"registry\"\r\n"
          "Content-Length: 0\r\nConnection: close\r\n\r\n";
      (void)::write(client, k_answer.data(), k_answer.size());
      ::close(client);
    }
  }

  int m_socket = -1;
  unsigned short m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_requests{0};
  std::thread m_thread;
};

// The options without any credential helper or askpass program of the machine: only the
// terminal could answer git.
test::RunOptions isolated(const test::TempHome& home) {
  return home.options({{},
                       {{"GIT_CONFIG_NOSYSTEM", "1"},
                        {"GIT_CONFIG_GLOBAL", "/dev/null"},
                        {"GIT_ASKPASS", std::nullopt},
                        {"SSH_ASKPASS", std::nullopt},
                        {"GIT_TERMINAL_PROMPT", std::nullopt}}});
}

// Without prompts, git fails at once with its own message, for the registry and for an external
// pack alike, even though a terminal is there.
TEST(GitPrompts, RunsThatAllowNoPromptsFailAtOnceOnA401) {
  UnauthorizedServer server;
  test::TempHome home;
  const test::GitRepo registry = test::make_registry(
      home.root() / "registry", "acme", "tools", {{"ext", server.url("pack.git"), std::nullopt}});
  struct Case {
    const char* label;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"--ci, registry over HTTP", {"--ci", "registry", "add", server.url("registry.git")}},
      {"--non-interactive, registry over HTTP",
       {"--non-interactive", "registry", "add", server.url("registry.git")}},
      {"--ci, external pack over HTTP", {"--ci", "registry", "add", registry.source()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PtyProcess child = PtyProcess::spawn(k_vorla, c.args, isolated(home));
    EXPECT_EQ(child.wait(), 41);
    const std::string output = child.plain_output();
    EXPECT_NE(output.find("terminal prompts disabled"), std::string::npos) << output;
    // The only mention of the question is git's refusal to ask it.
    std::size_t asked = 0;
    for (auto at = output.find("Username for"); at != std::string::npos;
         at = output.find("Username for", at + 1)) {
      ++asked;
      EXPECT_TRUE(std::string_view(output).substr(0, at).ends_with("could not read ")) << output;
    }
    EXPECT_EQ(asked, 1u) << output;
  }
  EXPECT_GE(server.requests(), 3);
}

// With prompts allowed and a terminal, git asks as it always has.
TEST(GitPrompts, AnInteractiveRunLetsGitAskOnTheTerminal) {
  UnauthorizedServer server;
  test::TempHome home;
  PtyProcess child =
      PtyProcess::spawn(k_vorla, {"registry", "add", server.url("registry.git")}, isolated(home));
  EXPECT_TRUE(child.expect("Username for 'http://127.0.0.1:")) << child.plain_output();
}

}  // namespace
}  // namespace vorla
