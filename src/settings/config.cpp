#include "settings/config.hpp"

#include <fmt/format.h>

#include "doc/decode.hpp"
#include "doc/text_file.hpp"
#include "util/files.hpp"
#include "util/unicode.hpp"

namespace vorla::settings {
namespace fs = std::filesystem;

namespace {

// A TOML basic string: quotes, backslashes and control characters escaped, everything else kept,
// so any text the user stored reads back unchanged. TOML documents must be UTF-8, so other bytes
// cannot be represented at all.
std::expected<std::string, std::string> toml_string(std::string_view text) {
  if (!util::is_valid_utf8(text)) {
    return std::unexpected("a string is not valid UTF-8 and cannot be written as TOML");
  }
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{:04X}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::expected<void, std::string> write_text_key(std::string& out, std::string_view key,
                                                const std::optional<std::string>& value) {
  if (!value) return {};
  auto quoted = toml_string(*value);
  if (!quoted) return std::unexpected(quoted.error());
  out += fmt::format("{} = {}\n", key, *quoted);
  return {};
}

void write_bool_key(std::string& out, std::string_view key, bool value) {
  out += fmt::format("{} = {}\n", key, value ? "true" : "false");
}

// The one serialisation both the file and `config list` use; the error is a plain message that
// each caller wraps in its own kind.
std::expected<std::string, std::string> serialize(const Config& config) {
  std::string out = "[defaults]\n";
  if (auto r = write_text_key(out, "registry", config.defaults.registry); !r)
    return std::unexpected(r.error());
  if (auto r = write_text_key(out, "policy", config.defaults.policy); !r)
    return std::unexpected(r.error());
  write_bool_key(out, "non_interactive", config.defaults.non_interactive);
  for (const auto& registry : config.registries) {
    out += "\n[[registries]]\n";
    write_bool_key(out, "enabled", registry.enabled);
    if (auto r = write_text_key(out, "source", registry.source); !r)
      return std::unexpected(r.error());
    if (auto r = write_text_key(out, "ref", registry.ref); !r) return std::unexpected(r.error());
  }
  return out;
}

// The configuration's texts become paths and process arguments (a source is handed to git, a
// registry id names a cache folder): the system would read each only up to a NUL, so a text
// holding one would name something else than what it says.
std::optional<std::string> key_holding_nul(const Config& config) {
  const auto holds_nul = [](const std::optional<std::string>& text) {
    return text && text->find('\0') != std::string::npos;
  };
  if (holds_nul(config.defaults.registry)) return "defaults.registry";
  if (holds_nul(config.defaults.policy)) return "defaults.policy";
  for (std::size_t i = 0; i < config.registries.size(); ++i) {
    const ConfiguredRegistry& registry = config.registries[i];
    if (holds_nul(registry.source)) return fmt::format("registries[{}].source", i);
    if (holds_nul(registry.ref)) return fmt::format("registries[{}].ref", i);
  }
  return std::nullopt;
}

}  // namespace

Result<Config> load_config(const fs::path& path) {
  if (!util::path_exists(path)) return Config{};
  auto text = doc::read_text_file(path);
  if (!text) {
    return fail(AppError(ErrorKind::config_invalid)
                    .with_detail("path", path)
                    .with_detail("error", text.error().error));
  }
  auto config = doc::decode<Config>(*text);
  if (!config) {
    return fail(AppError(ErrorKind::config_invalid)
                    .with_detail("path", path)
                    .with_detail("error", config.error().message));
  }
  if (const auto key = key_holding_nul(*config)) {
    return fail(AppError(ErrorKind::config_invalid)
                    .with_detail("path", path)
                    .with_detail("error", fmt::format("`{}` contains a NUL character", *key)));
  }
  return std::move(*config);
}

Result<std::string> config_to_toml(const Config& config) {
  auto text = serialize(config);
  if (!text)
    return fail(AppError(ErrorKind::serialization_failure).with_detail("error", text.error()));
  return std::move(*text);
}

Result<void> save_config(const fs::path& path, const Config& config) {
  VORLA_TRY(util::create_parent_dirs(path));
  auto text = serialize(config);
  if (!text) return fail(AppError(ErrorKind::config_invalid).with_detail("error", text.error()));
  return util::write_file_atomic(path, *text);
}

std::string normalize_source(std::string_view source) {
  std::string_view text = util::trim_unicode(source);
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

bool looks_like_source(std::string_view text) {
  return text.find_first_of("/:") != std::string_view::npos || text.ends_with(".git");
}

std::optional<std::string> heuristic_registry_id(std::string_view source) {
  const std::string normalized = normalize_source(source);
  const std::string_view text = normalized;
  const auto last_slash = text.rfind('/');

  std::string_view name = last_slash == std::string_view::npos ? text : text.substr(last_slash + 1);
  if (name.ends_with(".git")) name.remove_suffix(4);

  std::string_view owner;
  if (last_slash == std::string_view::npos) {
    owner = text.substr(0, text.find('.'));
  } else {
    const std::string_view before = text.substr(0, last_slash);
    const auto previous = before.rfind('/');
    owner = previous == std::string_view::npos ? before : before.substr(previous + 1);
  }

  if (name.empty() || owner.empty()) return std::nullopt;
  return fmt::format("{}.{}", owner, name);
}

}  // namespace vorla::settings
