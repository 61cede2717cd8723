#pragma once

#include <filesystem>

#include "errors/result.hpp"

namespace vorla::policy {

/// The five paths of one pack, joined onto its root without touching the file system.
struct PackLayout {
  std::filesystem::path root;
  std::filesystem::path policy_file;
  std::filesystem::path specs_dir;
  std::filesystem::path specs_index_file;
  std::filesystem::path templates_dir;
};

/// The layout of the pack rooted at `root`. Never fails.
PackLayout pack_layout(const std::filesystem::path& root);

/// Checks, following links, that the policy file, specs directory, specs index and templates
/// directory exist with the right type, in that order; the first failure is
/// PolicyPackMissingPolicy / MissingSpecs / MissingSpecsIndex / MissingTemplates with `path`.
Result<void> check_pack_layout(const PackLayout& layout);

}  // namespace vorla::policy
