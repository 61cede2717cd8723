#include "registry/sync.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "errors/error.hpp"
#include "policy/layout.hpp"
#include "registry/cache_paths.hpp"
#include "registry/git.hpp"
#include "registry/manifest.hpp"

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
Result<void> prepare_external(const fs::path& dir, const ExternalPackSource& source) {
  std::error_code ec;
  const auto status = fs::symlink_status(dir, ec);
  if (!ec && status.type() == fs::file_type::directory) {
    VORLA_TRY(git_update({dir, source.ref}));
    return {};
  }
  if (occupied(dir)) {
    fs::remove_all(dir, ec);
    if (ec) return fail(io_failure("remove committed pack entry", dir, ec));
  }
  VORLA_TRY(git_clone({source.url, dir, source.ref}));
  return {};
}

bool same_pack(const CachedPackState& a, const CachedPackState& b) {
  return a.pack_type == b.pack_type && a.source == b.source && a.ref == b.ref &&
         a.resolved_ref == b.resolved_ref;
}

}  // namespace

fs::path staging_path(const settings::AppPaths& paths, std::string_view slug,
                      long long milliseconds) {
  const fs::path tmp = settings::staging_dir(paths);
  const std::string stamp = "-" + std::to_string(milliseconds);
  fs::path staging = tmp / ("registry-" + std::string(slug) + stamp);
  if (lies_within(staging, tmp) && slug.find('\0') == std::string_view::npos) return staging;
  // A slug is a source text when no id can be guessed from it; its "../" parts must not carry
  // the clone, or the deletion of a failed one, out of the staging area.
  std::string flat(slug);
  std::replace(flat.begin(), flat.end(), '/', '_');
  std::replace(flat.begin(), flat.end(), '\0', '_');
  return tmp / ("registry-" + flat + stamp);
}

Result<SyncOutcome> sync_registry(const settings::AppPaths& paths,
                                  const settings::ConfiguredRegistry& registry,
                                  std::string_view slug, const CachedRegistryState* previous) {
  const fs::path staging = staging_path(paths, slug, now_milliseconds());
  const fs::path manifest_path = staging / "vorla.toml";

  std::error_code ec;
  fs::create_directories(staging.parent_path(), ec);
  if (ec) return fail(io_failure("create temp registry parent", staging.parent_path(), ec));
  if (occupied(staging)) {
    fs::remove_all(staging, ec);
    if (ec) return fail(io_failure("remove existing temp registry root", staging, ec));
  }

  VORLA_TRY(git_clone({registry.source, staging, registry.ref}));
  auto manifest = load_registry_manifest(manifest_path);
  if (!manifest) {
    fs::remove_all(staging, ec);  // best effort: the manifest error is what the user needs
    return fail(std::move(manifest).error());
  }

  SyncOutcome outcome;
  outcome.registry_id = manifest_registry_id(*manifest);
  const fs::path root = paths.registries_dir / outcome.registry_id;
  const std::string now = settings::epoch_seconds_text();
  VORLA_TRY_ASSIGN(auto resolved_ref, git_head(staging));

  fs::create_directories(root.parent_path(), ec);
  if (ec) return fail(io_failure("create registry parent", root.parent_path(), ec));
  if (occupied(root)) {
    fs::remove_all(root, ec);
    if (ec) return fail(io_failure("remove existing registry root", root, ec));
  }
  fs::rename(staging, root, ec);
  if (ec) {
    return fail(AppError(ErrorKind::io_failure)
                    .with_detail("operation", "promote staged registry")
                    .with_detail("from", staging)
                    .with_detail("to", root)
                    .with_detail("error", ec));
  }

  std::map<std::string, CachedPackState> packs;
  for (const auto& [name, pack] : manifest->pack) {
    const fs::path dir = root / name;
    const policy::PackLayout layout = policy::pack_layout(dir);
    const auto* external = std::get_if<ExternalPackSource>(&pack.source);
    if (external != nullptr) VORLA_TRY(prepare_external(dir, *external));
    VORLA_TRY(policy::check_pack_layout(layout));
    VORLA_TRY(check_pack_confinement(layout, root));

    CachedPackState record;
    record.pack_type = external != nullptr ? PackType::external : PackType::embedded;
    if (external != nullptr) {
      VORLA_TRY_ASSIGN(auto head, git_head(dir));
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
  if (previous != nullptr) {
    for (const auto& [name, _] : previous->packs) {
      if (!packs.contains(name)) outcome.packs_removed.push_back(name);
    }
  }

  CachedRegistryState& state = outcome.registry_state;
  state.org = manifest->org;
  state.name = manifest->name;
  state.source = registry.source;
  state.ref = registry.ref;
  state.resolved_ref = std::move(resolved_ref);
  state.added_at = previous != nullptr && previous->added_at ? previous->added_at : now;
  state.last_sync_at = now;
  state.packs = std::move(packs);
  return outcome;
}

Result<SyncOutcome> sync_registry_into_state(const settings::AppPaths& paths,
                                             const settings::ConfiguredRegistry& registry,
                                             settings::State& state) {
  const CachedRegistryState* previous = nullptr;
  for (const auto& [id, record] : state.registries) {
    if (record.source == registry.source) {
      previous = &record;
      break;
    }
  }
  const std::string slug =
      settings::heuristic_registry_id(registry.source).value_or(registry.source);
  VORLA_TRY_ASSIGN(auto outcome, sync_registry(paths, registry, slug, previous));

  std::erase_if(state.registries, [&](const auto& entry) {
    return entry.first != outcome.registry_id && entry.second.source == registry.source;
  });
  state.registries.insert_or_assign(outcome.registry_id, outcome.registry_state);
  return outcome;
}

}  // namespace vorla::registry
