#include "generate/file_walk.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <system_error>
#include <utility>

namespace vorla::generate {
namespace fs = std::filesystem;

namespace {

// Name of the directory walk in error details.
constexpr std::string_view k_walk_operation = "walk_dir";

AppError walk_error(const fs::path& root, const std::error_code& ec) {
  return AppError(ErrorKind::file_set_invalid)
      .with_detail("operation", k_walk_operation)
      .with_detail("root", root)
      .with_detail("error", ec);
}

// Whether a relative path is already in normal form: no empty, "." or ".." component, so that
// joining it onto a canonical folder needs no normalization.
bool is_plain_relative(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

bool match_pattern(std::string_view pattern, std::string_view text) {
  // Greedy match that backtracks only to the most recent star: linear in practice and never
  // exponential, since a later star makes every earlier choice final.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, star_text = 0;
  while (t < text.size()) {
    // A star is a wildcard even where the text holds a "*" too.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Result<std::vector<std::string>> walk_regular_files(const fs::path& root) {
  std::error_code ec;
  const auto root_status = fs::status(root, ec);
  if (ec) return fail(walk_error(root, ec));
  if (!fs::is_directory(root_status)) {
    return fail(walk_error(root, std::make_error_code(std::errc::not_a_directory)));
  }
  std::vector<std::string> files;
  const std::string root_text = root.string();
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) return fail(walk_error(root, ec));
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return fail(walk_error(root, ec));
    // Links are skipped, whatever they point to. Both questions are answered from the type the
    // directory listing gave where the file system provides one, so they cost no call per entry
    // (asking for the full symlink_status would stat every file).
    const bool link = it->is_symlink(ec);
    if (ec) return fail(walk_error(root, ec));
    if (link) continue;
    const bool regular = it->is_regular_file(ec);
    if (ec) return fail(walk_error(root, ec));
    if (!regular) continue;
    const std::string& full = it->path().native();
    if (full.size() <= root_text.size() || full.compare(0, root_text.size(), root_text) != 0) {
      return fail(AppError(ErrorKind::file_set_invalid)
                      .with_detail("operation", "strip_prefix")
                      .with_detail("root", root)
                      .with_detail("path", it->path())
                      .with_detail("error", "prefix not found"));
    }
    std::size_t start = root_text.size();
    while (start < full.size() && full[start] == '/') ++start;
    files.push_back(forward_slashes(std::string_view(full).substr(start)));
  }
  if (ec) return fail(walk_error(root, ec));
  return files;
}

std::string join_text(std::string_view base, std::string_view rest) {
  if (base.empty()) return std::string(rest);
  std::string out(base);
  if (out.back() != '/') out.push_back('/');
  out.append(rest);
  return out;
}

std::string forward_slashes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::string_view file_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::expected<ResolvedPath, std::error_code> resolve_path(const fs::path& path) {
  // The system would read such a name only up to its NUL and resolve a different file; no file
  // can have it.
  if (path.native().find('\0') != std::string::npos) {
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  }
  // The kernel resolves the whole path once; its name for the open descriptor is the canonical
  // path. Far cheaper than a readlink and a stat per component, which adds up over thousands of
  // template files.
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  struct stat st {};
  const bool stat_ok = ::fstat(fd, &st) == 0;
  char buffer[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  ::close(fd);
  ResolvedPath resolved;
  if (n > 0 && static_cast<std::size_t>(n) < sizeof buffer && buffer[0] == '/') {
    resolved.canonical = fs::path(std::string(buffer, static_cast<std::size_t>(n)));
  } else {
    // Without /proc the library walks the path itself.
    std::error_code ec;
    resolved.canonical = fs::canonical(path, ec);
    if (ec) return std::unexpected(ec);
  }
  resolved.regular_file = stat_ok && S_ISREG(st.st_mode);
  return resolved;
}

BelowResolver::BelowResolver(fs::path canonical_root) : m_root(std::move(canonical_root)) {
  m_fd = ::open(m_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

BelowResolver::~BelowResolver() {
  if (m_fd >= 0) ::close(m_fd);
}

std::expected<ResolvedPath, std::error_code> BelowResolver::resolve(
    const fs::path& root_as_given, std::string_view relative) const {
  if (m_fd >= 0 && m_lookup_works.load(std::memory_order_relaxed) && !relative.empty() &&
      relative.find('\0') == std::string_view::npos) {
    // The kernel refuses any link and any step above the root, so a path it opens is the root
    // followed by the path's own components: its canonical form needs no lookup of the name.
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const std::string text(relative);
    const long fd = ::syscall(SYS_openat2, m_fd, text.c_str(), &how, sizeof how);
    if (fd >= 0) {
      struct stat st {};
      const bool stat_ok = ::fstat(static_cast<int>(fd), &st) == 0;
      ::close(static_cast<int>(fd));
      ResolvedPath resolved;
      if (is_plain_relative(text)) {
        std::string joined_text = m_root.native();
        if (!joined_text.ends_with('/')) joined_text.push_back('/');
        resolved.canonical = std::move(joined_text.append(text));
      } else {
        resolved.canonical = (m_root / text).lexically_normal();
        if (!resolved.canonical.has_filename()) {
          resolved.canonical = resolved.canonical.parent_path();
        }
      }
      resolved.regular_file = stat_ok && S_ISREG(st.st_mode);
      return resolved;
    }
    // An older kernel, or a sandbox that forbids the call: stop trying it.
    if (errno == ENOSYS || errno == EPERM) m_lookup_works.store(false, std::memory_order_relaxed);
  }
  return resolve_path(root_as_given / fs::path(relative));
}

bool path_is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    // A trailing separator shows up as an empty last component.
    if (o->empty() && std::next(o) == outer.end()) break;
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace vorla::generate
