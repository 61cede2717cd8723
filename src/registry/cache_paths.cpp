#include "registry/cache_paths.hpp"

#include <fmt/format.h>

#include <array>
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

// Where `entry` resolves to, following links, when it is below `limit` (a canonical folder) — or
// the first place outside it that a link leads to. Only the components below the boundary are
// looked at one by one, and only a link costs a full resolution, which keeps checking hundreds of
// packs cheap.
std::expected<fs::path, std::error_code> resolve_below(const fs::path& entry,
                                                       const fs::path& boundary,
                                                       const fs::path& limit) {
  const fs::path rel = entry.lexically_normal().lexically_relative(boundary.lexically_normal());
  if (rel.empty() || *rel.begin() == "..") {
    std::error_code ec;
    fs::path resolved = fs::canonical(entry, ec);
    if (ec) return std::unexpected(ec);
    return resolved;
  }
  fs::path current = limit;
  for (const auto& part : rel) {
    if (part == ".") continue;
    current /= part;
    std::error_code ec;
    const auto status = fs::symlink_status(current, ec);
    if (ec) return std::unexpected(ec);
    if (status.type() != fs::file_type::symlink) continue;
    current = fs::canonical(current, ec);
    if (ec) return std::unexpected(ec);
    if (!lies_within(current, limit)) return current;
  }
  return current;
}

}  // namespace

Result<void> check_pack_confinement(const policy::PackLayout& pack, const fs::path& boundary) {
  std::error_code ec;
  const fs::path limit = fs::canonical(boundary, ec);
  if (ec) {
    return fail(
        AppError(ErrorKind::io_failure).with_detail("path", boundary).with_detail("error", ec));
  }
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
    if (!lies_within(*resolved, limit)) {
      // Name the entry's final target when it has one; the escaping link's otherwise.
      fs::path shown = fs::canonical(*entry.path, ec);
      if (ec) shown = *resolved;
      return fail(AppError(entry.kind)
                      .with_detail("path", *entry.path)
                      .with_detail("reason", fmt::format("resolves to {}, outside {}",
                                                         errors::display_path(shown),
                                                         errors::display_path(limit))));
    }
  }
  return {};
}
