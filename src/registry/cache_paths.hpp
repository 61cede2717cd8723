#pragma once

// Where registry ids and pack names become paths of the cache. Ids and names come from manifests
// that someone else publishes, from the cache state file and from the command line; every one is
// checked here before it is joined onto a cache directory, and every deletion stays inside the
// registries directory.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "errors/result.hpp"
#include "policy/layout.hpp"
#include "settings/paths.hpp"

namespace vorla::registry {

/// Why `name` cannot serve as one directory name (empty, ".", "..", holding "/" or NUL), or
/// nothing when it can.
std::optional<std::string> directory_name_problem(std::string_view name);

/// Whether `path` lies inside `dir` (or is `dir`), judged on the lexically normal forms.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& dir);

/// The cache directory of a registry, or nothing when the id cannot name a single folder of the
/// registries directory.
std::optional<std::filesystem::path> checked_registry_dir(const settings::AppPaths& paths,
                                                          std::string_view registry_id);

/// Deletes a registry's cache directory when the id names a single folder of the registries
/// directory; an id that does not is never turned into a path and counts as "did not exist".
/// Returns whether a directory was deleted; IoFailure (`path`, `error`) when deleting fails.
Result<bool> remove_registry_dir(const settings::AppPaths& paths, std::string_view registry_id);

/// Refuses a pack whose root, policy file, specs directory, specs index or templates directory
/// resolves (following symbolic links) outside `boundary`, so that a link committed by a
/// registry cannot pull the user's own files into a generated project. Fails with the layout
/// error of that entry (PolicyPackInvalid for the root) with `path` and `reason`.
Result<void> check_pack_confinement(const policy::PackLayout& pack,
                                    const std::filesystem::path& boundary);

}  // namespace vorla::registry
