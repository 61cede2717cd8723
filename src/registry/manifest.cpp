#include "registry/manifest.hpp"

#include <fmt/format.h>

#include "doc/decode.hpp"
#include "doc/text_file.hpp"
#include "errors/error.hpp"
#include "registry/cache_paths.hpp"

namespace vorla::registry {
namespace {

// The document shapes as the decoder reads them; the public structs keep `description` beside
// the source instead of repeating it in each form.
struct ExternalDoc {
  static constexpr std::string_view k_doc_type = "struct External";
  static constexpr std::string_view k_tag_word = "external";
  std::optional<std::string> description;
  std::string url;
  std::optional<std::string> ref;
  template <class V>
  void fields(V& v) {
    v.optional("description", description);
    v.required("url", url);
    v.optional("ref", ref);
  }
};

struct EmbeddedDoc {
  static constexpr std::string_view k_doc_type = "struct Embedded";
  static constexpr std::string_view k_tag_word = "embedded";
  std::optional<std::string> description;
  template <class V>
  void fields(V& v) {
    v.optional("description", description);
  }
};

struct PackDoc {
  static constexpr std::string_view k_doc_type = "internally tagged enum RegistryPackSource";
  static constexpr std::string_view k_tag = "type";
  std::variant<ExternalDoc, EmbeddedDoc> form;
};

struct ManifestDoc {
  static constexpr std::string_view k_doc_type = "struct RegistryManifest";
  std::string org;
  std::string name;
  std::optional<std::uint32_t> registries_api;
  std::map<std::string, PackDoc> pack;
  template <class V>
  void fields(V& v) {
    v.required("org", org);
    v.required("name", name);
    v.optional("registries_api", registries_api);
    v.optional("pack", pack);
  }
};

AppError invalid(const std::filesystem::path& path) {
  return AppError(ErrorKind::registry_manifest_invalid).with_detail("path", path);
}

RegistryPackConfig to_config(PackDoc&& doc) {
  if (auto* external = std::get_if<ExternalDoc>(&doc.form)) {
    return {std::move(external->description),
            ExternalPackSource{std::move(external->url), std::move(external->ref)}};
  }
  return {std::move(std::get<EmbeddedDoc>(doc.form).description), EmbeddedPackSource{}};
}

}  // namespace

Result<RegistryManifest> load_registry_manifest(const std::filesystem::path& path) {
  auto text = doc::read_text_file(path);
  if (!text) return fail(invalid(path).with_detail("error", text.error().error));
  auto decoded = doc::decode<ManifestDoc>(*text);
  if (!decoded) return fail(invalid(path).with_detail("error", decoded.error().message));

  RegistryManifest manifest{
      std::move(decoded->org), std::move(decoded->name), decoded->registries_api, {}};
  // The id names the registry's cache folder, which synchronisation deletes and replaces, and
  // each pack name a folder inside it: neither may reach anywhere else.
  const std::string id = manifest_registry_id(manifest);
  if (auto problem = directory_name_problem(id)) {
    return fail(invalid(path).with_detail(
        "reason",
        fmt::format("registry id {:?} is not a single directory name: it {}", id, *problem)));
  }
  for (auto& [name, pack] : decoded->pack) {
    if (auto problem = directory_name_problem(name)) {
      return fail(invalid(path).with_detail(
          "reason",
          fmt::format("pack name {:?} is not a single directory name: it {}", name, *problem)));
    }
    manifest.pack.emplace_hint(manifest.pack.end(), name, to_config(std::move(pack)));
  }
  return manifest;
}

std::string manifest_registry_id(const RegistryManifest& manifest) {
  return manifest.org + "." + manifest.name;
}

}  // namespace vorla::registry
