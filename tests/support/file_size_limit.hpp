#pragma once

// Makes file writes fail on purpose. Permission bits do not stop root, so tests that need a
// failing write lower this process's file-size limit instead: every write past the limit fails
// with EFBIG ("File too large") whoever runs the tests.

#include <sys/resource.h>

#include <csignal>

namespace vorla::test {

/// While alive, writes that would grow a file beyond `bytes` fail with EFBIG in this process.
class FileSizeLimit {
 public:
  /// Lowers the soft limit and ignores SIGXFSZ, which would otherwise end the process.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &m_old);
    m_old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = m_old;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  /// Restores the previous limit and signal handling.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_old);
    std::signal(SIGXFSZ, m_old_handler);
  }

 private:
  rlimit m_old{};
  void (*m_old_handler)(int) = nullptr;
};

}  // namespace vorla::test
