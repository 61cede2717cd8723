#pragma once

// Policy packs written into temporary folders for tests: a policy document, a specs index, spec
// documents (refs with "/" go into subdirectories) and templates, each given as plain text.

#include <filesystem>
#include <string>
#include <string_view>

namespace vorla::test {

/// The smallest policy document that loads: version 1 and a pack name.
inline constexpr std::string_view k_minimal_policy = "version = 1\n\n[policy]\nname = \"test\"\n";

/// Writes the files of one pack under a root directory; every call replaces the file it names.
class PackBuilder {
 public:
  /// A pack rooted at `root` with a minimal policy, an empty specs index and an empty
  /// templates directory, so that the layout check passes from the start.
  explicit PackBuilder(std::filesystem::path root);

  /// The pack root.
  const std::filesystem::path& root() const { return m_root; }

  /// Writes policy.toml.
  PackBuilder& policy(std::string_view toml);
  /// Writes specs/specs.toml.
  PackBuilder& index(std::string_view toml);
  /// Writes specs/{ref}.toml.
  PackBuilder& spec(std::string_view ref, std::string_view toml);
  /// Writes templates/{path}.
  PackBuilder& template_file(std::string_view path, std::string_view content);
  /// Writes any file of the pack, relative to its root.
  PackBuilder& file(std::string_view relative, std::string_view content);

 private:
  std::filesystem::path m_root;
};

/// Writes `content` to `path`, creating parent directories; fails the test when it cannot.
void write_text(const std::filesystem::path& path, std::string_view content);

}  // namespace vorla::test
