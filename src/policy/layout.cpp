#include "policy/layout.hpp"

#include <system_error>

namespace vorla::policy {
namespace fs = std::filesystem;

namespace {

// Any failure to query the entry counts as the entry not existing.
fs::file_type type_of(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  return ec ? fs::file_type::not_found : status.type();
}

}  // namespace

PackLayout pack_layout(const fs::path& root) {
  return PackLayout{root, root / "policy.toml", root / "specs", root / "specs" / "specs.toml",
                    root / "templates"};
}

Result<void> check_pack_layout(const PackLayout& layout) {
  struct Check {
    const fs::path& path;
    fs::file_type wanted;
    ErrorKind kind;
  };
  const Check checks[] = {
      {layout.policy_file, fs::file_type::regular, ErrorKind::policy_pack_missing_policy},
      {layout.specs_dir, fs::file_type::directory, ErrorKind::policy_pack_missing_specs},
      {layout.specs_index_file, fs::file_type::regular, ErrorKind::policy_pack_missing_specs_index},
      {layout.templates_dir, fs::file_type::directory, ErrorKind::policy_pack_missing_templates},
  };
  for (const auto& check : checks) {
    if (type_of(check.path) != check.wanted) {
      return fail(AppError(check.kind).with_detail("path", check.path));
    }
  }
  return {};
}

}  // namespace vorla::policy
