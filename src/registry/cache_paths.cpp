#include "registry/cache_paths.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <expected>

#include "errors/error.hpp"

namespace vorla::registry {
namespace fs = std::filesystem;

std::optional<std::string> directory_name_problem(std::string_view name) {
  if (name.empty()) return "must not be empty";
  if (name == "." || name == "..") return "must not be \".\" or \"..\"";
  if (name.find('/') != std::string_view::npos) return "must not contain \"/\"";
  if (name.find('\0') != std::string_view::npos) return "must not contain NUL";
  return std::nullopt;
}

bool lies_within(const fs::path& path, const fs::path& dir) {
  const fs::path p = path.lexically_normal();
  fs::path d = dir.lexically_normal();
  // "a/b/" and "a/b" name the same folder; the empty last element would never match.
  if (!d.empty() && !d.has_filename()) d = d.parent_path();
  auto pi = p.begin();
  for (auto di = d.begin(); di != d.end(); ++di, ++pi) {
    if (pi == p.end() || *pi != *di) return false;
  }
  return true;
}

std::optional<fs::path> checked_registry_dir(const settings::AppPaths& paths,
                                             std::string_view registry_id) {
  if (directory_name_problem(registry_id)) return std::nullopt;
  fs::path dir = settings::registry_cache_dir(paths, registry_id);
  if (!lies_within(dir, paths.registries_dir)) return std::nullopt;
  return dir;
}

Result<bool> remove_registry_dir(const settings::AppPaths& paths, std::string_view registry_id) {
  if (!checked_registry_dir(paths, registry_id)) return false;
  return settings::remove_registry_cache_dir(paths, registry_id);
}

namespace {

std::expected<std::string, std::error_code> real_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::string text(resolved);
  std::free(resolved);
  return text;
}

// `limit` is canonical, so a plain prefix test on whole components suffices.
bool within_canonical(std::string_view path, std::string_view limit) {
  if (!path.starts_with(limit)) return false;
  return path.size() == limit.size() || limit == "/" || path[limit.size()] == '/';
}

// Where `entry` resolves to, following links, when it stays below `limit` (the canonical form of
// `boundary`), or the first place outside it that a link leads to. Only the components below the
// boundary are looked at one by one, and only a link costs a full resolution: checking every pack
// of a large cache stays cheap.
std::expected<std::string, std::error_code> resolve_below(const fs::path& entry,
                                                          const fs::path& boundary,
                                                          const std::string& limit) {
  std::string_view base = boundary.native();
  while (base.size() > 1 && base.ends_with('/')) base.remove_suffix(1);
  const std::string_view whole = entry.native();
  if (!whole.starts_with(base) || whole.size() <= base.size() || whole[base.size()] != '/') {
    return real_path(entry.native());
  }
  std::string current = limit;
  std::string_view rest = whole.substr(base.size() + 1);
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") return real_path(entry.native());
    if (current != "/") current += '/';
    current += part;
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    if (!S_ISLNK(st.st_mode)) continue;
    auto resolved = real_path(current);
    if (!resolved) return resolved;
    current = std::move(*resolved);
    if (!within_canonical(current, limit)) return current;
  }
  return current;
}

}  // namespace

Result<void> check_pack_confinement(const policy::PackLayout& pack, const fs::path& boundary) {
  auto canonical_boundary = real_path(boundary.native());
  if (!canonical_boundary) {
    return fail(AppError(ErrorKind::io_failure)
                    .with_detail("path", boundary)
                    .with_detail("error", canonical_boundary.error()));
  }
  const std::string& limit = *canonical_boundary;
  struct Entry {
    const fs::path* path;
    ErrorKind kind;
  };
  const std::array<Entry, 5> entries{{
      {&pack.root, ErrorKind::policy_pack_invalid},
      {&pack.policy_file, ErrorKind::policy_pack_missing_policy},
      {&pack.specs_dir, ErrorKind::policy_pack_missing_specs},
      {&pack.specs_index_file, ErrorKind::policy_pack_missing_specs_index},
      {&pack.templates_dir, ErrorKind::policy_pack_missing_templates},
  }};
  for (const auto& entry : entries) {
    auto resolved = resolve_below(*entry.path, boundary, limit);
    if (!resolved) {
      return fail(
          AppError(entry.kind)
              .with_detail("path", *entry.path)
              .with_detail("reason", fmt::format("cannot be resolved: {}",
                                                 errors::os_error_text(resolved.error().value()))));
    }
    if (!within_canonical(*resolved, limit)) {
      // Name the entry's final target when it has one; the escaping link's otherwise.
      const std::string shown = real_path(entry.path->native()).value_or(*resolved);
      return fail(AppError(entry.kind)
                      .with_detail("path", *entry.path)
                      .with_detail("reason", fmt::format("resolves to {}, outside {}",
                                                         errors::display_path(fs::path(shown)),
                                                         errors::display_path(fs::path(limit)))));
    }
  }
  return {};
}

}  // namespace vorla::registry
