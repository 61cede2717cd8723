#include "settings/state.hpp"

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "settings/config.hpp"
#include "util/files.hpp"

namespace vorla::settings {
namespace fs = std::filesystem;

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// A decoding failure: the message names the offending place as a JSON pointer.
using Decoded = std::expected<void, std::string>;

std::string at(std::string_view message, const Json::json_pointer& where) {
  const std::string pointer = where.to_string();
  return std::string(message) + " at " + (pointer.empty() ? "/" : pointer);
}

std::string invalid_type(const Json& value, std::string_view expected,
                         const Json::json_pointer& where) {
  return at(
      std::string("invalid type: ") + value.type_name() + ", expected " + std::string(expected),
      where);
}

// The library prefixes its messages with "[json.exception.kind.N] ", which means nothing to a user.
std::string reader_message(const std::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    if (const auto end = text.find("] "); end != std::string_view::npos)
      text.remove_prefix(end + 2);
  }
  return std::string(text);
}

// Absent keys and explicit nulls both leave an optional text unset.
Decoded read_optional_text(const Json& object, const char* key, const Json::json_pointer& where,
                           std::optional<std::string>& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) return std::unexpected(invalid_type(*it, "a string", where / key));
  out = it->get<std::string>();
  return {};
}

Decoded read_required_text(const Json& object, const char* key, const Json::json_pointer& where,
                           std::string& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    return std::unexpected(at(std::string("missing field `") + key + "`", where));
  }
  if (!it->is_string()) return std::unexpected(invalid_type(*it, "a string", where / key));
  out = it->get<std::string>();
  return {};
}

// Yields the object under a key, or nullptr when the key is absent or null.
std::expected<const Json*, std::string> read_optional_object(const Json& object, const char* key,
                                                             const Json::json_pointer& where) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  if (!it->is_object()) return std::unexpected(invalid_type(*it, "a map", where / key));
  return &*it;
}

Decoded decode_pack(const Json& value, const Json::json_pointer& where, CachedPackState& pack) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "a pack record", where));
  std::string type;
  if (auto r = read_required_text(value, "pack_type", where, type); !r) return r;
  if (type == "embedded") {
    pack.pack_type = PackType::embedded;
  } else if (type == "external") {
    pack.pack_type = PackType::external;
  } else {
    return std::unexpected(at("unknown variant `" + type + "`, expected `embedded` or `external`",
                              where / "pack_type"));
  }
  for (auto [key, field] :
       {std::pair{"source", &pack.source}, std::pair{"ref", &pack.ref},
        std::pair{"resolved_ref", &pack.resolved_ref}, std::pair{"added_at", &pack.added_at},
        std::pair{"last_sync_at", &pack.last_sync_at}}) {
    if (auto r = read_optional_text(value, key, where, *field); !r) return r;
  }
  return {};
}

Decoded decode_registry(const Json& value, const Json::json_pointer& where,
                        CachedRegistryState& registry) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "a registry record", where));
  if (auto r = read_required_text(value, "source", where, registry.source); !r) return r;
  for (auto [key, field] :
       {std::pair{"org", &registry.org}, std::pair{"name", &registry.name},
        std::pair{"ref", &registry.ref}, std::pair{"resolved_ref", &registry.resolved_ref},
        std::pair{"added_at", &registry.added_at},
        std::pair{"last_sync_at", &registry.last_sync_at}}) {
    if (auto r = read_optional_text(value, key, where, *field); !r) return r;
  }
  auto packs = read_optional_object(value, "packs", where);
  if (!packs) return std::unexpected(packs.error());
  if (*packs == nullptr) return {};
  for (const auto& [name, pack_value] : (*packs)->items()) {
    if (auto r = decode_pack(pack_value, where / "packs" / name, registry.packs[name]); !r) {
      return r;
    }
  }
  return {};
}

std::expected<State, std::string> decode_state(const Json& root) {
  const Json::json_pointer top;
  if (!root.is_object()) return std::unexpected(invalid_type(root, "a state document", top));
  State state;
  auto registries = read_optional_object(root, "registries", top);
  if (!registries) return std::unexpected(registries.error());
  if (*registries == nullptr) return state;
  for (const auto& [id, value] : (*registries)->items()) {
    if (auto r = decode_registry(value, top / "registries" / id, state.registries[id]); !r) {
      return std::unexpected(r.error());
    }
  }
  return state;
}

OrderedJson text_or_null(const std::optional<std::string>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

OrderedJson encode_pack(const CachedPackState& pack) {
  OrderedJson out = OrderedJson::object();
  out["pack_type"] = pack.pack_type == PackType::embedded ? "embedded" : "external";
  out["source"] = text_or_null(pack.source);
  out["ref"] = text_or_null(pack.ref);
  out["resolved_ref"] = text_or_null(pack.resolved_ref);
  out["added_at"] = text_or_null(pack.added_at);
  out["last_sync_at"] = text_or_null(pack.last_sync_at);
  return out;
}

OrderedJson encode_registry(const CachedRegistryState& registry) {
  OrderedJson out = OrderedJson::object();
  out["org"] = text_or_null(registry.org);
  out["name"] = text_or_null(registry.name);
  out["source"] = registry.source;
  out["ref"] = text_or_null(registry.ref);
  out["resolved_ref"] = text_or_null(registry.resolved_ref);
  out["added_at"] = text_or_null(registry.added_at);
  out["last_sync_at"] = text_or_null(registry.last_sync_at);
  OrderedJson packs = OrderedJson::object();
  for (const auto& [name, pack] : registry.packs) packs[name] = encode_pack(pack);
  out["packs"] = std::move(packs);
  return out;
}

}  // namespace

Result<State> load_state(const fs::path& path) {
  if (!util::path_exists(path)) return State{};
  auto text = util::read_file(path);
  if (!text) {
    return fail(AppError(ErrorKind::state_invalid)
                    .with_detail("path", path)
                    .with_detail("error", text.error()));
  }
  Json root;
  try {
    root = Json::parse(*text);
  } catch (const Json::exception& e) {
    return fail(AppError(ErrorKind::state_invalid)
                    .with_detail("path", path)
                    .with_detail("error", reader_message(e)));
  }
  auto state = decode_state(root);
  if (!state) {
    return fail(AppError(ErrorKind::state_invalid)
                    .with_detail("path", path)
                    .with_detail("error", state.error()));
  }
  return std::move(*state);
}

Result<std::string> state_to_json(const State& state) {
  OrderedJson registries = OrderedJson::object();
  for (const auto& [id, registry] : state.registries) registries[id] = encode_registry(registry);
  OrderedJson root = OrderedJson::object();
  root["registries"] = std::move(registries);
  try {
    return root.dump(2, ' ', false, OrderedJson::error_handler_t::strict);
  } catch (const OrderedJson::exception& e) {
    return fail(AppError(ErrorKind::state_invalid).with_detail("error", reader_message(e)));
  }
}

Result<void> save_state(const fs::path& path, const State& state) {
  VORLA_TRY(util::create_parent_dirs(path));
  VORLA_TRY_ASSIGN(const std::string text, state_to_json(state));
  return util::write_file_atomic(path, text);
}

std::optional<std::string> cached_id_for_source(const State& state, std::string_view source) {
  for (const auto& [id, registry] : state.registries) {
    if (registry.source == source) return id;
  }
  return std::nullopt;
}

std::optional<std::string> registry_id_for_source(const State& state, std::string_view source) {
  if (auto id = cached_id_for_source(state, source)) return id;
  return heuristic_registry_id(source);
}

std::string epoch_seconds_text() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  return std::to_string(seconds < 0 ? 0 : seconds);
}

}  // namespace vorla::settings
