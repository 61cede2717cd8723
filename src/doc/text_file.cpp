#include "doc/text_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "errors/error.hpp"
#include "util/unicode.hpp"

namespace vorla::doc {
namespace {

// Closes the descriptor on every path out.
class Fd {
 public:
  explicit Fd(int fd) : m_fd(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int get() const { return m_fd; }

 private:
  int m_fd;
};

std::unexpected<ReadFailure> os_failure(int errno_value) {
  return std::unexpected(
      ReadFailure{errno_value == ENOENT ? ReadFailure::Kind::not_found : ReadFailure::Kind::other,
                  errors::os_error_text(errno_value)});
}

std::unexpected<ReadFailure> refused(std::string rule) {
  return std::unexpected(ReadFailure{ReadFailure::Kind::refused, std::move(rule)});
}

std::string too_large(std::size_t limit) { return fmt::format("larger than {} bytes", limit); }

// Reads to the end, but never more than one byte past `limit`: enough to tell that the file is
// too large even when it grew after it was measured, or never ends.
std::expected<std::string, ReadFailure> read_bounded(int fd, std::size_t limit,
                                                     std::size_t expected_size) {
  std::string content;
  content.reserve(std::min(expected_size, limit) + 1);
  char buffer[16384];
  while (content.size() <= limit) {
    const std::size_t wanted = std::min(sizeof buffer, limit + 1 - content.size());
    const ssize_t n = ::read(fd, buffer, wanted);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  if (content.size() > limit) return refused(too_large(limit));
  if (!util::is_valid_utf8(content)) {
    return std::unexpected(
        ReadFailure{ReadFailure::Kind::other, "stream did not contain valid UTF-8"});
  }
  return content;
}

}  // namespace

std::expected<std::string, ReadFailure> read_text_file(const std::filesystem::path& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return os_failure(errno);
  return read_bounded(fd.get(), k_max_local_file_bytes, 0);
}

std::expected<std::string, ReadFailure> read_document(const std::filesystem::path& path,
                                                      Links links) {
  // Non-blocking, so that opening a FIFO cannot stall before fstat tells what the file is.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (links == Links::refuse) flags |= O_NOFOLLOW;
  const Fd fd(::open(path.c_str(), flags));
  if (fd.get() < 0) {
    const int error = errno;
    struct stat st {};
    if (error == ELOOP && links == Links::refuse && ::lstat(path.c_str(), &st) == 0 &&
        S_ISLNK(st.st_mode)) {
      return refused("a symbolic link, not a regular file");
    }
    return os_failure(error);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_failure(errno);
  // A folder fails as reading it always has, with the system's own message.
  if (S_ISDIR(st.st_mode)) return os_failure(EISDIR);
  if (!S_ISREG(st.st_mode)) return refused("not a regular file");
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size > k_max_document_bytes) return refused(too_large(k_max_document_bytes));
  return read_bounded(fd.get(), k_max_document_bytes, size);
}

}  // namespace vorla::doc
