#include "ui/console.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace vorla::ui {
namespace {

std::atomic<int> g_stdout_error{0};

// The reader went away: end as the default action of SIGPIPE would have, had the signal not been
// ignored, which is what a pipeline such as `vorla ... | head -1` expects.
[[noreturn]] void end_on_broken_pipe() {
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::sigprocmask(SIG_UNBLOCK, &pipe_only, nullptr);
  ::raise(SIGPIPE);
  ::_exit(128 + SIGPIPE);
}

}  // namespace

void write_std(StdStream stream, std::string_view text) {
  const int fd = stream == StdStream::out ? STDOUT_FILENO : STDERR_FILENO;
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) end_on_broken_pipe();
      if (stream == StdStream::out) {
        int none = 0;
        g_stdout_error.compare_exchange_strong(none, errno);
      }
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

int stdout_write_error() { return g_stdout_error.load(); }

}  // namespace vorla::ui
