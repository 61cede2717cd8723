#pragma once

#include <string_view>

namespace vorla::generate {

/// Whether walking the "/"-separated components of a relative path ever climbs above its
/// starting directory: a normal component goes one level down, ".." one up, "." and repeated
/// separators stay.
bool escapes_root(std::string_view path);

/// Whether some component of the path is ".git" in any letter case. Generated files must never
/// land in a repository's metadata, where hooks and configuration would make git run them.
bool has_git_component(std::string_view path);

}  // namespace vorla::generate
