#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "errors/result.hpp"

namespace vorla::settings {

/// How a pack is provided by its registry.
enum class PackType { embedded, external };

/// What the cache knows about one pack of a registry.
struct CachedPackState {
  PackType pack_type = PackType::embedded;
  std::optional<std::string> source;
  std::optional<std::string> ref;
  std::optional<std::string> resolved_ref;
  std::optional<std::string> added_at;
  std::optional<std::string> last_sync_at;
  bool operator==(const CachedPackState&) const = default;
};

/// What the cache knows about one synchronised registry.
struct CachedRegistryState {
  std::optional<std::string> org;
  std::optional<std::string> name;
  std::string source;
  std::optional<std::string> ref;
  std::optional<std::string> resolved_ref;
  std::optional<std::string> added_at;
  std::optional<std::string> last_sync_at;
  std::map<std::string, CachedPackState> packs;
  bool operator==(const CachedRegistryState&) const = default;
};

/// The cache state document, keyed by registry id.
struct State {
  std::map<std::string, CachedRegistryState> registries;
  bool operator==(const State&) const = default;
};

/// Reads the state file; a missing file gives an empty State, StateInvalid otherwise.
Result<State> load_state(const std::filesystem::path& path);
/// Writes the whole state (atomically) as pretty JSON, creating its directory.
Result<void> save_state(const std::filesystem::path& path, const State& state);
/// The state as the exact JSON text the tool writes; StateInvalid when a text is not UTF-8.
Result<std::string> state_to_json(const State& state);

/// The id of a cached registry whose source equals the given one, if any.
std::optional<std::string> cached_id_for_source(const State& state, std::string_view source);
/// The cached id for a source, or the heuristic id guessed from it.
std::optional<std::string> registry_id_for_source(const State& state, std::string_view source);
/// The current time as whole seconds since 1970-01-01 UTC, in decimal text.
std::string epoch_seconds_text();

}  // namespace vorla::settings
