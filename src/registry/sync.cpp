#include "registry/sync.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "errors/error.hpp"
#include "policy/layout.hpp"
#include "registry/cache_paths.hpp"
#include "registry/git.hpp"
#include "registry/manifest.hpp"
#include "registry/staging.hpp"

namespace vorla::registry {
namespace fs = std::filesystem;
using settings::CachedPackState;
using settings::CachedRegistryState;
using settings::PackType;

namespace {

long long now_milliseconds() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : static_cast<long long>(ms);
}

AppError io_failure(std::string_view operation, const fs::path& path, const std::error_code& ec) {
  return AppError(ErrorKind::io_failure)
      .with_detail("operation", operation)
      .with_detail("path", path)
      .with_detail("error", ec);
}

// Whether anything, even a dangling link, occupies the path.
bool occupied(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// The external pack's folder, cloned afresh or updated. Only a real folder is updated: a registry
// could commit a link under the pack's name that points at another repository of the user's, and
// fetching or checking out there would change it.
Result<void> prepare_external(const fs::path& dir, const ExternalPackSource& source,
                              GitPrompts prompts) {
  std::error_code ec;
  const auto status = fs::symlink_status(dir, ec);
  if (!ec && status.type() == fs::file_type::directory) {
    VORLA_TRY(git_update({dir, source.ref, prompts}));
    return {};
  }
  if (occupied(dir)) {
    fs::remove_all(dir, ec);
    if (ec) return fail(io_failure("remove committed pack entry", dir, ec));
  }
  VORLA_TRY(git_clone({source.url, dir, source.ref, prompts}));
  return {};
}

bool same_pack(const CachedPackState& a, const CachedPackState& b) {
  return a.pack_type == b.pack_type && a.source == b.source && a.ref == b.ref &&
         a.resolved_ref == b.resolved_ref;
}

// Removes the staging clone when the synchronisation ends, whichever way: after a failure the
// clone itself, after an exchange the old tree that now sits there. The run's folder goes too
// once nothing else is in it.
class StagingCleanup {
 public:
  explicit StagingCleanup(fs::path staging) : m_staging(std::move(staging)) {}
  StagingCleanup(const StagingCleanup&) = delete;
  StagingCleanup& operator=(const StagingCleanup&) = delete;
  ~StagingCleanup() {
    std::error_code ec;
    fs::remove_all(m_staging, ec);
    fs::remove(m_staging.parent_path(), ec);  // only when empty
  }

 private:
  fs::path m_staging;
};

std::string canonical_text(const fs::path& path) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  return ec ? std::string() : errors::display_path(canonical);
}

// The error as it reads when the packs are prepared in place: everything found in the staging
// clone is named by the path it has once promoted, never by the staging path.
AppError as_in_root(const AppError& error, const fs::path& staging, const fs::path& root) {
  std::vector<std::pair<std::string, std::string>> renames = {
      {errors::display_path(staging), errors::display_path(root)}};
  if (std::string canonical = canonical_text(staging); !canonical.empty()) {
    const std::string parent = canonical_text(root.parent_path());
    renames.emplace_back(std::move(canonical),
                         parent.empty() ? errors::display_path(root)
                                        : errors::display_path(fs::path(parent) / root.filename()));
  }
  AppError renamed(error.kind());
  for (auto [key, value] : error.details()) {
    for (const auto& [from, to] : renames) {
      for (auto pos = value.find(from); pos != std::string::npos;
           pos = value.find(from, pos + to.size())) {
        value.replace(pos, from.size(), to);
      }
    }
    renamed.with_detail(key, value);
  }
  return renamed;
}

// Prepares and checks every pack of the manifest inside the staging clone, in name order, and
// builds their records and the outcome's lists.
Result<std::map<std::string, CachedPackState>> prepare_packs(
    const RegistryManifest& manifest, const fs::path& staging, const CachedRegistryState* previous,
    const std::string& now, GitPrompts prompts, SyncOutcome& outcome) {
  std::map<std::string, CachedPackState> packs;
  for (const auto& [name, pack] : manifest.pack) {
    const fs::path dir = staging / name;
    const policy::PackLayout layout = policy::pack_layout(dir);
    const auto* external = std::get_if<ExternalPackSource>(&pack.source);
    if (external != nullptr) VORLA_TRY(prepare_external(dir, *external, prompts));
    VORLA_TRY(policy::check_pack_layout(layout));
    VORLA_TRY(check_pack_confinement(layout, staging));

    CachedPackState record;
    record.pack_type = external != nullptr ? PackType::external : PackType::embedded;
    if (external != nullptr) {
      VORLA_TRY_ASSIGN(auto head, git_head(dir, prompts));
      record.source = external->url;
      record.ref = external->ref;
      record.resolved_ref = std::move(head);
      ++outcome.external_packs_updated;
    }
    const CachedPackState* old = nullptr;
    if (previous != nullptr) {
      if (auto it = previous->packs.find(name); it != previous->packs.end()) old = &it->second;
    }
    record.added_at = old != nullptr && old->added_at ? old->added_at : now;
    record.last_sync_at = now;
    if (old == nullptr) {
      outcome.packs_added.push_back(name);
    } else if (!same_pack(*old, record)) {
      outcome.packs_updated.push_back(name);
    }
    packs.emplace_hint(packs.end(), name, std::move(record));
  }
  return packs;
}

}  // namespace

fs::path staging_path(const fs::path& run_dir, std::string_view slug, long long milliseconds) {
  // One folder directly in the run's folder, whatever the slug holds: a slug is a source text
  // when no id can be guessed from it, and its "/" parts must neither nest nor climb.
  std::string flat(slug);
  std::replace(flat.begin(), flat.end(), '/', '_');
  std::replace(flat.begin(), flat.end(), '\0', '_');
  return run_dir / ("registry-" + flat + "-" + std::to_string(milliseconds));
}

Result<SyncOutcome> sync_registry(const settings::AppPaths& paths,
                                  const settings::ConfiguredRegistry& registry,
                                  std::string_view slug, const CachedRegistryState* previous,
                                  GitPrompts prompts) {
  const fs::path staging = staging_path(run_staging_dir(paths), slug, now_milliseconds());
  const fs::path manifest_path = staging / "vorla.toml";

  std::error_code ec;
  fs::create_directories(staging.parent_path(), ec);
  if (ec) return fail(io_failure("create temp registry parent", staging.parent_path(), ec));
  if (occupied(staging)) {
    fs::remove_all(staging, ec);
    if (ec) return fail(io_failure("remove existing temp registry root", staging, ec));
  }
  // Nothing of a failed synchronisation stays behind, and nothing of the registry's cache folder
  // changes before everything has been prepared and checked in the staging clone.
  const StagingCleanup cleanup(staging);

  VORLA_TRY(git_clone({registry.source, staging, registry.ref, prompts}));
  VORLA_TRY_ASSIGN(auto manifest, load_registry_manifest(manifest_path));

  SyncOutcome outcome;
  outcome.registry_id = manifest_registry_id(manifest);
  const fs::path root = paths.registries_dir / outcome.registry_id;
  const std::string now = settings::epoch_seconds_text();
  VORLA_TRY_ASSIGN(auto resolved_ref, git_head(staging, prompts));

  fs::create_directories(root.parent_path(), ec);
  if (ec) return fail(io_failure("create registry parent", root.parent_path(), ec));
  auto packs = prepare_packs(manifest, staging, previous, now, prompts, outcome);
  if (!packs) return fail(as_in_root(packs.error(), staging, root));
  VORLA_TRY(promote_staging(staging, root,
                            staging.parent_path() / aside_folder_name(outcome.registry_id)));

  if (previous != nullptr) {
    for (const auto& [name, _] : previous->packs) {
      if (!packs->contains(name)) outcome.packs_removed.push_back(name);
    }
  }

  CachedRegistryState& state = outcome.registry_state;
  state.org = manifest.org;
  state.name = manifest.name;
  state.source = registry.source;
  state.ref = registry.ref;
  state.resolved_ref = std::move(resolved_ref);
  state.added_at = previous != nullptr && previous->added_at ? previous->added_at : now;
  state.last_sync_at = now;
  state.packs = std::move(*packs);
  return outcome;
}

Result<SyncOutcome> sync_registry_into_state(const settings::AppPaths& paths,
                                             const settings::ConfiguredRegistry& registry,
                                             settings::State& state, GitPrompts prompts) {
  const CachedRegistryState* previous = nullptr;
  for (const auto& [id, record] : state.registries) {
    if (record.source == registry.source) {
      previous = &record;
      break;
    }
  }
  const std::string slug =
      settings::heuristic_registry_id(registry.source).value_or(registry.source);
  VORLA_TRY_ASSIGN(auto outcome, sync_registry(paths, registry, slug, previous, prompts));

  std::erase_if(state.registries, [&](const auto& entry) {
    return entry.first != outcome.registry_id && entry.second.source == registry.source;
  });
  state.registries.insert_or_assign(outcome.registry_id, outcome.registry_state);
  return outcome;
}

}  // namespace vorla::registry
