#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vorla::generate {

/// Whether walking the "/"-separated components of a relative path ever climbs above its
/// starting directory: a normal component goes one level down, ".." one up, "." and repeated
/// separators stay.
bool escapes_root(std::string_view path);

/// Whether some component of the path is ".git" in any letter case. Generated files must never
/// land in a repository's metadata, where hooks and configuration would make git run them.
bool has_git_component(std::string_view path);

/// Whether the path holds a control character other than line feed and carriage return:
/// U+0000 to U+001F or U+007F. The system stops reading a path at a NUL, so a path holding one
/// would be written somewhere other than where the checks looked.
bool has_control_character(std::string_view path);

/// The path as it is really written beneath the destination: "name/.." pairs folded, "." and
/// empty components dropped, so the system never resolves a ".." after following a link the
/// destination holds. A path naming a folder ("a/b/..", "a/.", "a/") keeps a trailing "/"; one
/// that folds away entirely ("a/..") gives the empty text. The
/// path must not escape its root (escapes_root false).
std::string written_path(std::string_view path);

/// The file an output path writes: the destination joined with written_path(path).
std::filesystem::path output_target(const std::filesystem::path& destination,
                                    std::string_view path);

}  // namespace vorla::generate
