#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.hpp"

namespace vorla::settings {

/// The [defaults] table of the configuration.
struct ConfigDefaults {
  static constexpr std::string_view k_doc_type = "struct ConfigDefaults";
  std::optional<std::string> registry;
  std::optional<std::string> policy;
  bool non_interactive = false;
  /// Lists the document keys for the typed decoder.
  template <class V>
  void fields(V& v) {
    v.optional("registry", registry);
    v.optional("policy", policy);
    v.optional("non_interactive", non_interactive);
  }
  bool operator==(const ConfigDefaults&) const = default;
};

/// One [[registries]] entry.
struct ConfiguredRegistry {
  static constexpr std::string_view k_doc_type = "struct ConfiguredRegistry";
  bool enabled = true;
  std::string source;
  std::optional<std::string> ref;
  /// Lists the document keys for the typed decoder.
  template <class V>
  void fields(V& v) {
    v.optional("enabled", enabled);
    v.required("source", source);
    v.optional("ref", ref);
  }
  bool operator==(const ConfiguredRegistry&) const = default;
};

/// The user configuration document.
struct Config {
  static constexpr std::string_view k_doc_type = "struct Config";
  ConfigDefaults defaults;
  std::vector<ConfiguredRegistry> registries;
  /// Lists the document keys for the typed decoder.
  template <class V>
  void fields(V& v) {
    v.optional("defaults", defaults);
    v.optional("registries", registries);
  }
  bool operator==(const Config&) const = default;
};

/// Reads the configuration; a missing file gives the default Config, ConfigInvalid otherwise.
Result<Config> load_config(const std::filesystem::path& path);
/// Writes the whole configuration (atomically), creating the parent directory when it has one.
Result<void> save_config(const std::filesystem::path& path, const Config& config);
/// The configuration as the TOML text the tool writes.
Result<std::string> config_to_toml(const Config& config);

/// Normalises a registry source as `registry add` stores it.
std::string normalize_source(std::string_view source);
/// Whether a text looks like a registry source rather than a registry id.
bool looks_like_source(std::string_view text);
/// Guesses a registry id from a source, or nothing.
std::optional<std::string> heuristic_registry_id(std::string_view source);

}  // namespace vorla::settings
