#pragma once

// The staging area of synchronisation and the promotion of a staged clone. Every run keeps its
// clones in a folder of its own under the cache's tmp/, named after the process that made it
// (its id and start time), so that a later run can tell a folder left by a run that no longer
// exists, and remove it, from one a running process may still be using. Promotion replaces a
// registry's cache folder so that a kill at any moment leaves either the old or the new folder.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "errors/result.hpp"
#include "settings/paths.hpp"

namespace vorla::registry {

/// A process as it can be told apart from a later one that reuses its id: the id and the start
/// time in clock ticks since boot (0 when the system does not tell).
struct RunId {
  long pid = 0;
  unsigned long long start = 0;
  bool operator==(const RunId&) const = default;
};

/// The RunId of the process with this id (start 0 when the system does not tell).
RunId run_of(long pid);

/// This process's RunId.
RunId current_run();

/// Whether the run is still a process of this machine: alive, dead, or unknown when the system
/// cannot tell (then its folders are left alone).
enum class Liveness { alive, dead, unknown };

/// Judges a run by its process id and start time.
Liveness run_liveness(const RunId& run);

/// The name of a run's staging folder, "run-{pid}-{start}".
std::string run_folder_name(const RunId& run);

/// The run a folder name stands for, when it is a run's staging folder name.
std::optional<RunId> parse_run_folder_name(std::string_view name);

/// This run's staging folder: cache_dir/tmp/run-{pid}-{start}.
std::filesystem::path run_staging_dir(const settings::AppPaths& paths);

/// Removes the staging folders of runs that no longer exist; never one whose run is alive or
/// cannot be judged, nor anything else in tmp/. A registry folder that such a run had set aside
/// while promoting, and that has no folder in its place, is first moved back. Best effort: what
/// cannot be removed stays for a later run.
void remove_stale_staging(const settings::AppPaths& paths);

/// The name under which promotion sets an existing registry folder aside, inside the run's
/// staging folder, when the file system cannot exchange two folders.
std::string aside_folder_name(std::string_view registry_id);

/// Moments of a promotion after which a kill leaves a known state; tests stop the process there.
enum class PromotionStep { exchanged, set_aside, promoted };

/// How an existing registry folder is replaced: by one atomic exchange (falling back to the
/// two renames when the file system refuses it), or by the two renames only.
enum class Exchange { atomic, rename_aside };

/// Moves the staged clone to `root`. With no folder at `root`, a plain rename. Otherwise the two
/// are exchanged atomically and the old tree, now at `staging`, is deleted; where the file system
/// cannot exchange, the old folder is renamed to `aside` first, then the clone into place (and
/// the old one back when that fails). Fails with IoFailure: `operation` "remove existing registry
/// root" (`path`) when the old folder cannot be set aside, "promote staged registry" (`from`,
/// `to`) when the clone cannot be moved. `observe` is told of each step as it completes.
Result<void> promote_staging(const std::filesystem::path& staging,
                             const std::filesystem::path& root, const std::filesystem::path& aside,
                             Exchange exchange = Exchange::atomic,
                             const std::function<void(PromotionStep)>& observe = {});

}  // namespace vorla::registry
