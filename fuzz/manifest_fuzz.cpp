// The registry manifest: any bytes either load or fail as RegistryManifestInvalid naming the file,
// and a loaded manifest names only plain folder names, since its registry id and pack names
// become cache folders that synchronisation deletes and replaces.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "errors/error.hpp"
#include "fuzz_support.hpp"
#include "registry/manifest.hpp"
#include "util/text.hpp"

namespace {

bool plain_folder_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorla;
  static const fuzz::ScratchFile file("vorla.toml");
  const std::string_view text = fuzz::as_text(data, size);
  const auto manifest = registry::load_registry_manifest(file.write(text));
  if (!manifest) {
    const auto& error = manifest.error();
    fuzz::check(error.kind() == ErrorKind::registry_manifest_invalid,
                "a manifest failure is RegistryManifestInvalid: " + errors::render(error), text);
    const auto* path = error.detail("path");
    fuzz::check(path != nullptr && *path == file.path().string(),
                "a manifest failure names the file: " + errors::render(error), text);
    if (const auto* message = error.detail("error"); message != nullptr) {
      // Unreadable files (not UTF-8) carry the reader's message, not a document position.
      if (message->starts_with("TOML")) fuzz::check_decode_message(text, *message);
    }
    return 0;
  }

  const std::string id = registry::manifest_registry_id(*manifest);
  fuzz::check(id == manifest->org + "." + manifest->name, "the id is org, a full stop, name", text);
  fuzz::check(plain_folder_name(id), "a loaded registry id is a plain folder name: " + id, text);
  fuzz::check(!util::has_control_character(id), "a loaded registry id holds no control character",
              text);
  for (const auto& entry : manifest->pack) {
    const std::string& name = entry.first;
    fuzz::check(plain_folder_name(name), "a loaded pack name is a plain folder name: " + name,
                text);
  }
  return 0;
}
