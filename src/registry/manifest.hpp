#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "errors/result.hpp"

namespace vorla::registry {

/// A pack kept in its own git repository, cloned from `url` at `ref` (remote default when unset).
struct ExternalPackSource {
  std::string url;
  std::optional<std::string> ref;
  bool operator==(const ExternalPackSource&) const = default;
};

/// A pack held in the registry repository, in the folder named after the pack.
struct EmbeddedPackSource {
  bool operator==(const EmbeddedPackSource&) const = default;
};

/// How a pack is provided; the manifest's `type` key chooses the form.
using RegistryPackSource = std::variant<ExternalPackSource, EmbeddedPackSource>;

/// One [pack.<name>] table of a manifest.
struct RegistryPackConfig {
  std::optional<std::string> description;
  RegistryPackSource source;
  bool operator==(const RegistryPackConfig&) const = default;
};

/// The registry manifest (vorla.toml at the root of a registry repository).
struct RegistryManifest {
  std::string org;
  std::string name;
  std::optional<std::uint32_t> registries_api;
  /// Packs by name, in byte order.
  std::map<std::string, RegistryPackConfig> pack;
  bool operator==(const RegistryManifest&) const = default;
};

/// Reads and checks a manifest file. Fails with RegistryManifestInvalid: `path` and `error` for an
/// unreadable or ill-formed file; `path` and `reason` when the file is a link, not a regular file
/// or larger than 1 MiB, when the registry id holds a control character or is not a single plain
/// directory name, when a pack name is not one (both become folders of the cache that get
/// deleted), or when an external pack's url or ref holds a NUL.
Result<RegistryManifest> load_registry_manifest(const std::filesystem::path& path);

/// The registry id a manifest declares: org, ".", name.
std::string manifest_registry_id(const RegistryManifest& manifest);

}  // namespace vorla::registry
