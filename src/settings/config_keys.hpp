#pragma once

#include <string>
#include <string_view>

#include "errors/result.hpp"
#include "settings/config.hpp"

namespace vorla::settings {

/// The key naming the default registry selector.
inline constexpr std::string_view k_key_default_registry = "defaults.registry";
/// The key naming the stored non-interactive default.
inline constexpr std::string_view k_key_default_non_interactive = "defaults.non_interactive";

/// A `key=value` assignment split at its first "=", both sides trimmed.
struct Assignment {
  std::string key;
  std::string value;
};

/// The outcome of `config set` before anything is written: the key, its old and new display
/// values, and the changed copy of the configuration.
struct ConfigUpdate {
  std::string key;
  std::string old_value;
  std::string new_value;
  Config config;
};

/// Splits `key=value`; InvalidArgument without "=" (`assignment`) or with an empty key (`reason`).
Result<Assignment> parse_assignment(std::string_view text);

/// Reads 1/true/yes/on and 0/false/no/off in any ASCII case; InvalidArgument (`value`) otherwise.
Result<bool> parse_bool_word(std::string_view text);

/// The display value of a settable key ("<unset>" for no registry); ConfigInvalid (`key`) for any
/// other key.
Result<std::string> config_get(const Config& config, std::string_view key);

/// Stores a value under a settable key; ConfigInvalid for an unknown key or a registry source
/// that names no registry, InvalidArgument for a word that is not a boolean.
Result<void> config_set(Config& config, std::string_view key, std::string_view value);

/// Applies an assignment to a copy of the configuration, as `config set` does before saving.
Result<ConfigUpdate> plan_config_set(const Config& config, std::string_view assignment);

}  // namespace vorla::settings
