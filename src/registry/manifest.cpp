#include "registry/manifest.hpp"

#include <fmt/format.h>

#include "doc/decode.hpp"
#include "doc/text_file.hpp"
#include "errors/error.hpp"
#include "registry/cache_paths.hpp"
#include "util/text.hpp"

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

// The url and ref of an external pack become arguments of git; a NUL would cut them short.
std::optional<std::string> nul_problem(const std::string& name, const PackDoc& doc) {
  const auto* external = std::get_if<ExternalDoc>(&doc.form);
  if (external == nullptr) return std::nullopt;
  constexpr std::string_view k_nul("\0", 1);
  if (external->url.find(k_nul) != std::string::npos) {
    return fmt::format("pack {:?} url contains NUL", name);
  }
  if (external->ref && external->ref->find(k_nul) != std::string::npos) {
    return fmt::format("pack {:?} ref contains NUL", name);
  }
  return std::nullopt;
}

}  // namespace

Result<RegistryManifest> load_registry_manifest(const std::filesystem::path& path) {
  // The manifest is the clone's own file: never a link that could lead to the user's files, never
  // a device or FIFO, never so large that reading it could exhaust memory.
  auto text = doc::read_document(path, doc::Links::refuse);
  if (!text) {
    if (text.error().kind == doc::ReadFailure::Kind::refused) {
      return fail(invalid(path).with_detail("reason", "manifest is " + text.error().error));
    }
    return fail(invalid(path).with_detail("error", text.error().error));
  }
  auto decoded = doc::decode<ManifestDoc>(*text);
  if (!decoded) return fail(invalid(path).with_detail("error", decoded.error().message));

  RegistryManifest manifest{
      std::move(decoded->org), std::move(decoded->name), decoded->registries_api, {}};
  // The id names the registry's cache folder, which synchronisation deletes and replaces, and
  // each pack name a folder inside it: neither may reach anywhere else.
  const std::string id = manifest_registry_id(manifest);
  // The id is shown on the terminal and names folders; it must not carry terminal controls.
  if (util::has_control_character(id)) {
    return fail(invalid(path).with_detail("reason", "registry id contains a control character"));
  }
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
    if (auto problem = nul_problem(name, pack))
      return fail(invalid(path).with_detail("reason", *problem));
    manifest.pack.emplace_hint(manifest.pack.end(), name, to_config(std::move(pack)));
  }
  return manifest;
}

std::string manifest_registry_id(const RegistryManifest& manifest) {
  return manifest.org + "." + manifest.name;
}

}  // namespace vorla::registry
