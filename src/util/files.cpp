#include "util/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <random>
#include <string>

namespace vorla::util {
namespace fs = std::filesystem;

namespace {

// Same bound the kernel applies to nested links, so a link loop fails instead of spinning.
constexpr int k_max_symlink_hops = 40;
constexpr int k_temp_name_attempts = 100;

std::error_code last_error() { return {errno, std::generic_category()}; }

AppError io_failure(const fs::path& path, const std::error_code& ec) {
  return AppError(ErrorKind::io_failure).with_detail("path", path).with_detail("error", ec);
}

// Follows a chain of symbolic links so the new content lands in the file the user's link points
// at; renaming over the link itself would silently replace the link with a regular file.
std::expected<fs::path, std::error_code> final_target(fs::path path) {
  for (int hop = 0; hop < k_max_symlink_hops; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) return std::unexpected(ec);
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return std::unexpected(std::error_code(ELOOP, std::generic_category()));
}

// Creates a fresh, exclusively owned temporary file beside the target. The name is short and
// fixed in length, so it fits wherever the target's own name does: the target's name plus a
// suffix could pass the file system's 255-byte limit.
std::expected<std::pair<int, fs::path>, std::error_code> open_sibling_temp(const fs::path& target) {
  static constexpr std::string_view k_letters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<unsigned> counter{0};
  std::random_device device;
  std::mt19937_64 random(device() ^ (static_cast<std::uint64_t>(::getpid()) << 32) ^ counter++);
  std::uniform_int_distribution<std::size_t> pick(0, k_letters.size() - 1);
  for (int attempt = 0; attempt < k_temp_name_attempts; ++attempt) {
    std::string name = ".vorla-";
    for (int i = 0; i < 8; ++i) name.push_back(k_letters[pick(random)]);
    fs::path temp = target.parent_path() / name;
    // 0666 lets the umask decide the bits of a new file, exactly as a plain create would.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return std::pair{fd, std::move(temp)};
    if (errno != EEXIST) return std::unexpected(last_error());
  }
  return std::unexpected(std::error_code(EEXIST, std::generic_category()));
}

std::error_code write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes, flushes and closes the temporary file; any error leaves the target untouched.
std::error_code fill_temp(int fd, const fs::path& target, std::string_view content) {
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (::fchmod(fd, st.st_mode & 07777) != 0) {
      const auto ec = last_error();
      ::close(fd);
      return ec;
    }
    // A rewrite under sudo must not hand the user's file to root. Only a privileged process can
    // give a file away, and for anyone else the new file being their own is what a plain write
    // into their own directory yields, so a refusal here is not an error.
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
      [[maybe_unused]] const int ignored = ::fchown(fd, st.st_uid, st.st_gid);
    }
  }
  if (auto ec = write_all(fd, content)) {
    ::close(fd);
    return ec;
  }
  if (::fsync(fd) != 0) {
    const auto ec = last_error();
    ::close(fd);
    return ec;
  }
  if (::close(fd) != 0) return last_error();
  return {};
}

// Makes the rename itself durable. Some file systems refuse fsync on a directory; the file is
// already replaced by then, so that refusal is not worth failing the save for.
void sync_directory(const fs::path& dir) {
  const fs::path which = dir.empty() ? fs::path(".") : dir;
  const int fd = ::open(which.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The previous way of saving, for a folder that refuses new files while the file itself may
// be written: truncate and write in place. Not atomic, but it keeps working where it always did.
std::error_code write_in_place(const fs::path& target, std::string_view content) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return last_error();
  std::error_code ec;
  if (::ftruncate(fd, 0) != 0) ec = last_error();
  if (!ec) ec = write_all(fd, content);
  if (!ec && ::fsync(fd) != 0) ec = last_error();
  if (::close(fd) != 0 && !ec) ec = last_error();
  return ec;
}

bool folder_refused(const std::error_code& ec) {
  return ec.value() == EACCES || ec.value() == EPERM;
}

}  // namespace

bool path_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::expected<std::string, std::error_code> read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const auto ec = last_error();
      ::close(fd);
      return std::unexpected(ec);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

Result<void> create_dirs(const fs::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(io_failure(dir, ec));
  return {};
}

Result<void> create_parent_dirs(const fs::path& file) { return create_dirs(file.parent_path()); }

Result<void> write_file_atomic(const fs::path& path, std::string_view content) {
  auto target = final_target(path);
  if (!target) return fail(io_failure(path, target.error()));
  if (!target->has_filename()) {
    return fail(io_failure(path, std::error_code(EISDIR, std::generic_category())));
  }
  auto temp = open_sibling_temp(*target);
  if (!temp) {
    if (folder_refused(temp.error()) && path_exists(*target)) {
      // A file that cannot be written either keeps the folder's refusal as the reason.
      if (!write_in_place(*target, content)) return {};
    }
    return fail(io_failure(path, temp.error()));
  }
  const auto& [fd, temp_path] = *temp;
  if (auto ec = fill_temp(fd, *target, content)) {
    ::unlink(temp_path.c_str());
    return fail(io_failure(path, ec));
  }
  if (::rename(temp_path.c_str(), target->c_str()) != 0) {
    const auto ec = last_error();
    ::unlink(temp_path.c_str());
    return fail(io_failure(path, ec));
  }
  sync_directory(target->parent_path());
  return {};
}

}  // namespace vorla::util
