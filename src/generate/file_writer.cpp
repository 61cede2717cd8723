#include "generate/file_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "generate/generation_plan.hpp"

namespace vorla::generate {
namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset(int f = -1) {
    if (fd >= 0) ::close(fd);
    fd = f;
  }
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The folder that receives the files being written, open so that they are created relative to
// it instead of walking their whole path each time; -1 when it could not be opened.
struct TargetDir {
  fs::path path;
  Fd dir;
};

AppError already_exists(const PlannedFile& file) {
  return AppError(ErrorKind::io_failure)
      .with_detail("reason", "file already exists")
      .with_detail("path", file.target);
}

// O_NONBLOCK keeps a FIFO at the target from stalling the run; it has no effect on regular
// files. `create` makes the file exclusively: one that appeared since the check, or a link left
// at the target, is never written through.
int open_target(const PlannedFile& file, const TargetDir& parent, mode_t mode) {
  const int flags = file.action == policy::FileAction::create
                        ? O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC
                        : O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC;
  const fs::path& target = file.target;
  // A target without a file name (an output path such as "docs/..") names a folder.
  if (!target.has_filename()) {
    errno = EISDIR;
    return -1;
  }
  if (parent.dir.fd >= 0) return ::openat(parent.dir.fd, target.filename().c_str(), flags, mode);
  return ::open(target.c_str(), flags, mode);
}

Result<void> write_rendered(const PlannedFile& file, const TargetDir& parent,
                            std::string_view text) {
  auto failure = [&](std::error_code ec) {
    return fail(AppError(ErrorKind::io_failure)
                    .with_detail("operation", "write")
                    .with_detail("path", file.target)
                    .with_detail("error", ec));
  };
  Fd out{open_target(file, parent, 0666)};
  if (out.fd < 0) {
    if (errno == EEXIST) return fail(already_exists(file));
    return failure(last_error());
  }
  if (!write_all(out.fd, text)) return failure(last_error());
  if (::close(std::exchange(out.fd, -1)) != 0) return failure(last_error());
  return {};
}

Result<void> copy_source(const PlannedFile& file, const TargetDir& parent, const fs::path& source) {
  auto failure = [&](std::error_code ec) {
    return fail(AppError(ErrorKind::io_failure)
                    .with_detail("operation", "copy")
                    .with_detail("from", source)
                    .with_detail("to", file.target)
                    .with_detail("error", ec));
  };
  Fd in{::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (in.fd < 0) return failure(last_error());
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return failure(last_error());
  // Only regular files are copied: a FIFO or device swapped in after planning would block or
  // never end.
  if (!S_ISREG(st.st_mode)) {
    return fail(AppError(ErrorKind::missing_template)
                    .with_detail("path", source)
                    .with_detail("reason", "copy source is not a regular file"));
  }
  const mode_t permissions = st.st_mode & 0777;
  Fd out{open_target(file, parent, permissions)};
  if (out.fd < 0) {
    if (errno == EEXIST) return fail(already_exists(file));
    return failure(last_error());
  }
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(last_error());
    }
    if (n == 0) break;
    if (!write_all(out.fd, std::string_view(buffer, static_cast<std::size_t>(n)))) {
      return failure(last_error());
    }
  }
  // An existing target keeps its mode through open(); the source's bits are set explicitly.
  if (::fchmod(out.fd, permissions) != 0) return failure(last_error());
  if (::close(std::exchange(out.fd, -1)) != 0) return failure(last_error());
  return {};
}

}  // namespace

Result<void> apply_plan(const std::vector<PlannedFile>& files) {
  // Plans are sorted by path, so files of one folder come together: its parents are made, and
  // it is opened, once.
  TargetDir parent_dir;
  for (const PlannedFile& file : files) {
    if (file.action == policy::FileAction::skip) continue;
    if (file.action != policy::FileAction::create_or_replace) {
      struct stat st {};
      const bool present = ::stat(file.target.c_str(), &st) == 0;
      if (file.action == policy::FileAction::create && present) return fail(already_exists(file));
      if (file.action == policy::FileAction::replace && !present) {
        return fail(AppError(ErrorKind::io_failure)
                        .with_detail("reason", "file does not exist for replace")
                        .with_detail("path", file.target));
      }
    }
    fs::path parent = file.target.parent_path();
    if (parent.empty() || parent != parent_dir.path) {
      parent_dir.dir.reset();
      parent_dir.path.clear();
      if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) {
          return fail(AppError(ErrorKind::io_failure)
                          .with_detail("operation", "create_dir_all")
                          .with_detail("path", parent)
                          .with_detail("error", ec));
        }
        parent_dir.dir.reset(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        parent_dir.path = std::move(parent);
      }
    }
    if (const auto* rendered = std::get_if<RenderedContent>(&file.content)) {
      VORLA_TRY(write_rendered(file, parent_dir, rendered->text));
    } else {
      VORLA_TRY(copy_source(file, parent_dir, std::get<CopyContent>(file.content).source_path));
    }
  }
  return {};
}

}  // namespace vorla::generate
