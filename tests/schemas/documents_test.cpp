// The documents the JSON Schemas are checked against (tests/schemas/check-schemas runs Taplo on
// them) are read by vorla's own loaders too, so that vorla and the schemas agree: every valid
// document loads, and every invalid one is refused, except a misspelt key, which vorla ignores
// and only the stricter schema rejects.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "policy/layout.hpp"
#include "policy/policy.hpp"
#include "policy/specs.hpp"
#include "registry/manifest.hpp"
#include "settings/config.hpp"
#include "support/git_fixture.hpp"

namespace vorla {
namespace {

namespace fs = std::filesystem;

const fs::path k_documents = fs::path(VORLA_SOURCE_DIR) / "tests/schemas";

// Loads `doc` as the kind of document its folder names; the error text when vorla refuses it.
std::optional<std::string> load(const std::string& kind, const fs::path& doc) {
  test::ScratchDir dir;
  const fs::path pack = dir.path() / "pack";
  fs::create_directories(pack / "specs");
  fs::create_directories(pack / "templates");
  const auto layout = policy::pack_layout(pack);
  auto message = [](const auto& result) -> std::optional<std::string> {
    if (result) return std::nullopt;
    std::string text;
    for (const auto& [key, value] : result.error().details()) text += key + ": " + value + "\n";
    return text.empty() ? std::string("refused") : text;
  };
  if (kind == "vorla") return message(registry::load_registry_manifest(doc));
  if (kind == "config") return message(settings::load_config(doc));
  if (kind == "policy") {
    fs::copy_file(doc, pack / "policy.toml");
    return message(policy::load_policy(layout));
  }
  if (kind == "specs") {
    fs::copy_file(doc, pack / "specs/specs.toml");
    return message(policy::load_specs_index(layout));
  }
  fs::copy_file(doc, pack / "specs/doc.toml");
  return message(policy::load_profile(layout, "doc"));
}

std::vector<fs::path> documents(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

const char* const k_kinds[] = {"vorla", "policy", "specs", "spec", "config"};

TEST(SchemaDocuments, ValidDocumentsLoad) {
  for (const char* kind : k_kinds) {
    const auto docs = documents(k_documents / "valid" / kind);
    EXPECT_FALSE(docs.empty()) << kind;
    for (const auto& doc : docs) {
      EXPECT_EQ(load(kind, doc), std::nullopt) << doc;
    }
  }
}

TEST(SchemaDocuments, InvalidDocumentsAreRefusedUnlessOnlyAKeyIsMisspelt) {
  for (const char* kind : k_kinds) {
    const auto docs = documents(k_documents / "invalid" / kind);
    EXPECT_FALSE(docs.empty()) << kind;
    for (const auto& doc : docs) {
      const bool misspelt = doc.filename().string().starts_with("misspelt-key");
      EXPECT_EQ(load(kind, doc).has_value(), !misspelt) << doc;
    }
  }
}

}  // namespace
}  // namespace vorla
