#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "errors/result.hpp"

namespace vorla::generate {

/// Whether `text` matches `pattern` as a whole: "?" is any one byte, "*" any run of bytes
/// (including "/" and the empty run), every other byte itself. Case-sensitive.
bool match_pattern(std::string_view pattern, std::string_view text);

/// The regular files under `root`, depth first in the order the file system lists each
/// directory, as "/"-separated paths relative to `root`. Symbolic links inside the tree are
/// neither followed nor returned, nor are directories, devices, FIFOs or sockets. Fails with
/// "File set is invalid" (`operation`, `root`, `error`) when the walk cannot proceed.
Result<std::vector<std::string>> walk_regular_files(const std::filesystem::path& root);

/// `base` joined with `rest` as "/"-separated text; an empty base gives `rest` alone.
std::string join_text(std::string_view base, std::string_view rest);

/// The text with every backslash replaced by "/".
std::string forward_slashes(std::string_view text);

/// The extension of the last component: the text after its last dot, empty when there is no
/// dot or the only dot leads the name.
std::string_view file_extension(std::string_view path);

/// A path resolved through the file system, links followed.
struct ResolvedPath {
  /// The canonical absolute path.
  std::filesystem::path canonical;
  /// Whether it names a regular file.
  bool regular_file = false;
};

/// Resolves a path to its canonical form and file type with a single lookup of the whole path;
/// the operating-system error when some component is missing or unreadable, and "no such file"
/// for a path holding a NUL.
std::expected<ResolvedPath, std::error_code> resolve_path(const std::filesystem::path& path);

/// Resolves paths below one canonical directory with the answers resolve_path gives for them.
/// A path without links that stays beneath the directory is looked up relative to it in one
/// call that also proves it stays inside, with no need to ask the kernel for its name; anything
/// else (a link, an absolute path, a missing file, a kernel without that lookup) goes through
/// resolve_path. Safe to use from several threads at once.
class BelowResolver {
 public:
  /// Resolves below `canonical_root`, which must be canonical.
  explicit BelowResolver(std::filesystem::path canonical_root);
  ~BelowResolver();
  BelowResolver(const BelowResolver&) = delete;
  BelowResolver& operator=(const BelowResolver&) = delete;

  /// What resolve_path(`root_as_given` / `relative`) answers, where `root_as_given` is any
  /// spelling of the root.
  std::expected<ResolvedPath, std::error_code> resolve(const std::filesystem::path& root_as_given,
                                                       std::string_view relative) const;

 private:
  std::filesystem::path m_root;
  int m_fd = -1;
  mutable std::atomic<bool> m_lookup_works{true};
};

/// Whether `inner` equals `outer` or lies beneath it, compared component by component.
bool path_is_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace vorla::generate
