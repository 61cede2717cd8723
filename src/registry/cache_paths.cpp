#include "registry/cache_paths.hpp"

#include <fmt/format.h>

#include <array>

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
    const fs::path resolved = fs::canonical(*entry.path, ec);
    if (ec) {
      return fail(AppError(entry.kind)
                      .with_detail("path", *entry.path)
                      .with_detail("reason", fmt::format("cannot be resolved: {}",
                                                         errors::os_error_text(ec.value()))));
    }
    if (!lies_within(resolved, limit)) {
      return fail(AppError(entry.kind)
                      .with_detail("path", *entry.path)
                      .with_detail("reason", fmt::format("resolves to {}, outside {}",
                                                         errors::display_path(resolved),
                                                         errors::display_path(limit))));
    }
  }
  return {};
}

}  // namespace vorla::registry
