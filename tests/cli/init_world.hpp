#pragma once

// A user's world for driving `vorla init` end to end: a temporary home and working directory, a
// registry published as a real git repository in the same scratch folder, and the built binary
// run against both. Header-only, shared by the init test files of this folder.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/git_fixture.hpp"
#include "support/pack_builder.hpp"
#include "support/temp_home.hpp"

namespace vorla::test {

/// The executable under test.
inline const std::filesystem::path k_vorla = VORLA_BINARY;

/// A temporary home plus a registry repository (`registry/`) to publish packs from.
class InitWorld {
 public:
  InitWorld() { std::filesystem::create_directories(registry()); }

  /// The scratch folder holding home, work and registry.
  const std::filesystem::path& root() const { return home.root(); }
  /// The registry's working copy, published with `publish`.
  std::filesystem::path registry() const { return home.root() / "registry"; }
  /// The working directory the program starts in.
  std::filesystem::path work() const { return home.work(); }
  /// The registries cache folder of this home.
  std::filesystem::path registries_cache() const { return home.home() / ".cache/vorla/registries"; }

  /// Starts an embedded pack named `name` in the registry's working copy.
  PackBuilder pack(std::string_view name) const { return PackBuilder(registry() / name); }

  /// Writes the manifest listing `packs` as embedded packs, makes the working copy a git
  /// repository (once) and commits everything in it.
  void publish(const std::vector<std::string>& packs, std::string_view org = "acme",
               std::string_view name = "tools") const {
    std::vector<ManifestPack> entries;
    for (const auto& pack : packs) entries.push_back({pack, std::nullopt, std::nullopt});
    write_file(registry() / "vorla.toml", manifest_text(org, name, entries));
    commit_registry();
  }

  /// Makes the registry's working copy a git repository (once) and commits everything in it.
  void commit_registry() const {
    if (!std::filesystem::exists(registry() / ".git")) {
      git(registry(), {"init", "-q", "-b", "main"});
    }
    git(registry(), {"add", "-A"});
    git(registry(), {"commit", "-q", "--allow-empty", "-m", "publish"});
  }

  /// Runs the binary in the working directory with this home.
  RunResult vorla(const std::vector<std::string>& args, const RunOptions& extra = {}) const {
    return home.run(k_vorla, args, extra);
  }

  /// `registry add` of the published registry; the test fails when it does not succeed.
  void add_registry() const {
    const RunResult added = vorla({"--ci", "registry", "add", registry().string()});
    ASSERT_EQ(added.exit_code, 0) << added.out << added.err;
  }

  TempHome home;
};

/// A small pack with three specs: `app` (a rendered README that shows the project name in
/// brackets, a `skip` entry, and a file set holding a rendered file and an executable copied
/// script), `broken` (a copied file, then a template that prints an undefined value) and `many`
/// (the project name in NAME.txt and twelve copied files); a selector picks `app` for `--type app`.
inline void write_demo_pack(const InitWorld& world, std::string_view name) {
  PackBuilder pack = world.pack(name);
  pack.policy("version = 1\n\n[policy]\nname = \"" + std::string(name) + "\"\n")
      .index(
          "[specs.app]\nref = \"app\"\n\n[specs.broken]\nref = \"broken\"\n\n"
          "[specs.many]\nref = \"many\"\n\n"
          "[[selectors]]\nwhen = { project_type = \"app\" }\nuse = \"app\"\n")
      .spec("app",
            "[spec]\nname = \"app\"\n\n"
            "[[files]]\npath = \"README.md\"\ntemplate = \"README.md.tpl\"\n\n"
            "[[files]]\npath = \"NOTES.txt\"\ntemplate = \"notes.txt\"\naction = \"skip\"\n\n"
            "[[file_sets]]\nsource = \"src\"\ndestination = \"src\"\n")
      .spec("broken",
            "[spec]\nname = \"broken\"\n\n"
            "[[files]]\npath = \"a.txt\"\ntemplate = \"notes.txt\"\n\n"
            "[[files]]\npath = \"b.txt\"\ntemplate = \"broken.txt.tpl\"\n")
      .spec("many",
            "[spec]\nname = \"many\"\n\n"
            "[[files]]\npath = \"NAME.txt\"\ntemplate = \"name.txt.tpl\"\n\n"
            "[[file_sets]]\nsource = \"many\"\ndestination = \"many\"\n")
      .template_file("README.md.tpl", "# [{{ project.name }}]\n")
      .template_file("notes.txt", "pack notes\n")
      .template_file("name.txt.tpl", "{{ project.name }}\n")
      .template_file("broken.txt.tpl", "{{ project.missing }}\n")
      .template_file("src/main.py.tpl", "print('{{ project.name_snake }}')\n")
      .template_file("src/run.sh", "#!/bin/sh\necho run\n");
  std::filesystem::permissions(world.registry() / name / "templates/src/run.sh",
                               std::filesystem::perms(0755));
  for (int i = 1; i <= 12; ++i) {
    const std::string file = (i < 10 ? "f0" : "f") + std::to_string(i) + ".txt";
    pack.template_file("many/" + file, file + "\n");
  }
}

/// Every regular file and symbolic link under `dir` as "/"-separated relative paths, sorted.
inline std::vector<std::string> files_under(const std::filesystem::path& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory() && !it->is_symlink()) continue;
    files.push_back(std::filesystem::relative(it->path(), dir).generic_string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

/// A file's permission bits (the last nine), or -1 when it cannot be read.
inline int mode_bits(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
}

/// Every entry under `dir` (links not followed) with its content or link target, so that a test
/// can show that nothing in a folder changed.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
  std::map<std::string, std::string> entries;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = std::filesystem::relative(it->path(), dir).generic_string();
    if (it->is_symlink()) {
      entries[rel] = "-> " + std::filesystem::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      entries[rel] = "<dir>";
    } else if (it->is_regular_file()) {
      entries[rel] = read_file_text(it->path()) + " mode " + std::to_string(mode_bits(it->path()));
    } else {
      entries[rel] = "<special>";
    }
  }
  return entries;
}

}  // namespace vorla::test
