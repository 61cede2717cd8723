#include "settings/config_keys.hpp"

#include "util/text.hpp"
#include "util/unicode.hpp"

namespace vorla::settings {

namespace {

constexpr std::string_view k_unset = "<unset>";
constexpr std::string_view k_bad_registry_reason =
    "defaults.registry must be a registry id like 'com.example.main' or a valid registry source";

AppError unknown_key(std::string_view key) {
  return AppError(ErrorKind::config_invalid).with_detail("key", key);
}

Result<void> set_default_registry(Config& config, std::string_view raw) {
  const std::string_view value = util::trim_unicode(raw);
  if (value.empty()) {
    config.defaults.registry.reset();
    return {};
  }
  if (!looks_like_source(value)) {
    config.defaults.registry = std::string(value);
    return {};
  }
  std::string normalized = normalize_source(value);
  // A source that needed trimming of "/" must still name something a registry id can come from;
  // "///" would otherwise be stored as an empty selector.
  if (normalized != value && !heuristic_registry_id(normalized)) {
    return fail(AppError(ErrorKind::config_invalid).with_detail("reason", k_bad_registry_reason));
  }
  config.defaults.registry = std::move(normalized);
  return {};
}

}  // namespace

Result<Assignment> parse_assignment(std::string_view text) {
  const auto equals = text.find('=');
  if (equals == std::string_view::npos) {
    return fail(AppError(ErrorKind::invalid_argument).with_detail("assignment", text));
  }
  Assignment assignment{std::string(util::trim_unicode(text.substr(0, equals))),
                        std::string(util::trim_unicode(text.substr(equals + 1)))};
  if (assignment.key.empty()) {
    return fail(
        AppError(ErrorKind::invalid_argument).with_detail("reason", "config key cannot be empty"));
  }
  return assignment;
}

Result<bool> parse_bool_word(std::string_view text) {
  const std::string word = util::ascii_lower(util::trim_unicode(text));
  if (word == "1" || word == "true" || word == "yes" || word == "on") return true;
  if (word == "0" || word == "false" || word == "no" || word == "off") return false;
  return fail(AppError(ErrorKind::invalid_argument).with_detail("value", word));
}

Result<std::string> config_get(const Config& config, std::string_view key) {
  if (key == k_key_default_registry) {
    return config.defaults.registry ? *config.defaults.registry : std::string(k_unset);
  }
  if (key == k_key_default_non_interactive) {
    return std::string(config.defaults.non_interactive ? "true" : "false");
  }
  return fail(unknown_key(key));
}

Result<void> config_set(Config& config, std::string_view key, std::string_view value) {
  if (key == k_key_default_registry) return set_default_registry(config, value);
  if (key == k_key_default_non_interactive) {
    VORLA_TRY_ASSIGN(config.defaults.non_interactive, parse_bool_word(value));
    return {};
  }
  return fail(unknown_key(key));
}

Result<ConfigUpdate> plan_config_set(const Config& config, std::string_view assignment) {
  VORLA_TRY_ASSIGN(auto parsed, parse_assignment(assignment));
  ConfigUpdate update{parsed.key, {}, {}, config};
  VORLA_TRY_ASSIGN(update.old_value, config_get(config, parsed.key));
  VORLA_TRY(config_set(update.config, parsed.key, parsed.value));
  VORLA_TRY_ASSIGN(update.new_value, config_get(update.config, parsed.key));
  return update;
}

}  // namespace vorla::settings
