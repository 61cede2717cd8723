#pragma once

// Real git repositories in temporary folders for registry tests: registries with a vorla.toml
// and embedded packs, and separate repositories for external packs. Everything runs the `git`
// executable; failures are reported as gtest failures.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorla::test {

/// A fresh directory under the system temporary folder, removed with everything in it at the end.
class ScratchDir {
 public:
  /// Creates the directory (canonical path, so that comparisons with resolved paths hold).
  ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();

  /// The directory.
  const std::filesystem::path& path() const { return m_path; }
  /// The directory joined with a relative path.
  std::filesystem::path operator/(std::string_view rel) const { return m_path / rel; }

 private:
  std::filesystem::path m_path;
};

/// What a git child printed and how it ended.
struct GitOutput {
  int exit_code = -1;
  std::string out;
  std::string err;
};

/// Runs git with `args` in `dir` (fixed author and committer, no system or global config) and
/// returns whatever happened; never fails the test by itself.
GitOutput try_git(const std::filesystem::path& dir, const std::vector<std::string>& args);
/// Runs git and fails the test (non-fatally) unless it exits with status 0; returns stdout.
std::string git(const std::filesystem::path& dir, const std::vector<std::string>& args);

/// Writes a file, creating its parent directories.
void write_file(const std::filesystem::path& path, std::string_view content);
/// The whole content of a file, or an empty text when it cannot be read.
std::string read_file_text(const std::filesystem::path& path);
/// Writes the files of a minimal valid policy pack named `name` into `dir`: policy.toml,
/// specs/specs.toml with one spec `basic`, specs/basic.toml and templates/README.md.
void write_pack(const std::filesystem::path& dir, std::string_view name);

/// A git working copy made for a test.
class GitRepo {
 public:
  /// Creates (or reuses) `dir` and initialises a repository whose first branch is `branch`.
  explicit GitRepo(std::filesystem::path dir, std::string_view branch = "main");

  /// The working copy.
  const std::filesystem::path& dir() const { return m_dir; }
  /// The repository as a source text for `git clone` and manifests.
  std::string source() const { return m_dir.string(); }
  /// Writes a file relative to the working copy.
  void write(std::string_view rel, std::string_view content) const;
  /// Deletes a file or folder relative to the working copy.
  void remove(std::string_view rel) const;
  /// Writes a minimal valid pack into the folder `rel`.
  void add_pack(std::string_view rel) const;
  /// Stages everything and commits; returns the new HEAD.
  std::string commit(std::string_view message = "change") const;
  /// The full commit id of HEAD.
  std::string head() const;
  /// Runs git in the working copy; returns stdout.
  std::string run(const std::vector<std::string>& args) const;

 private:
  std::filesystem::path m_dir;
};

/// One [pack.<name>] entry of a manifest.
struct ManifestPack {
  std::string name;
  /// Unset: embedded; set: external with this url.
  std::optional<std::string> url;
  std::optional<std::string> ref;
};

/// The text of a vorla.toml with the given identity and packs.
std::string manifest_text(std::string_view org, std::string_view name,
                          const std::vector<ManifestPack>& packs);

/// A registry repository at `dir`: a vorla.toml naming org/name and listing `packs`, with every
/// embedded pack's folder filled by write_pack, committed on `main`.
GitRepo make_registry(const std::filesystem::path& dir, std::string_view org, std::string_view name,
                      const std::vector<ManifestPack>& packs);

/// A repository at `dir` holding one valid pack at its root, committed on `branch`.
GitRepo make_pack_repo(const std::filesystem::path& dir, std::string_view name,
                       std::string_view branch = "main");

}  // namespace vorla::test
