#pragma once

// Where `init` generates and what the project is called. The destination is settled before the
// name is asked for, so that the name prompt can offer the destination's own folder name.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "errors/result.hpp"
#include "ui/ui.hpp"

namespace vorla::cli::init {

/// The name used when neither the project name nor a folder name can provide one.
inline constexpr std::string_view k_fallback_name = "my-project";

/// Where a run generates into.
struct Destination {
  /// The directory to generate into, as built from the working directory (not made absolute).
  std::filesystem::path path;
  /// Its metadata could not be read: it does not exist or cannot be reached.
  bool missing = false;
  /// Whether the next steps should tell the user to change into it.
  bool show_cd_hint = false;

  bool operator==(const Destination&) const = default;
};

/// The components of a path as a sequence of texts: "/" for a leading root, "." for a leading
/// current-directory mark, then every other component; later "." and empty components are
/// dropped, so "a/./b/" and "a/b" compare equal.
std::vector<std::string> path_components(const std::filesystem::path& path);

/// The last component when it is an ordinary name, valid UTF-8 and not blank; nothing for ".",
/// "..", "/" or an empty path.
std::optional<std::string> last_name(const std::filesystem::path& path);

/// Settles the destination from the working directory, the PATH argument and --project-name:
/// no PATH joins the name (trimmed --project-name, else the working directory's last name, else
/// "my-project") onto the working directory; "." is the working directory; an absolute PATH is
/// taken as is; any other PATH is joined onto the working directory. Never fails.
Destination resolve_destination(const std::filesystem::path& working_dir,
                                const std::optional<std::filesystem::path>& path_arg,
                                const std::optional<std::string>& project_name);

/// The project name: --project-name untrimmed when not blank; else, without prompts, the
/// destination's last name or "my-project"; else the answer to the "Project name" prompt that
/// offers that default. Fails only with the prompt's error.
Result<std::string> resolve_project_name(const std::optional<std::string>& project_name,
                                         const std::filesystem::path& destination,
                                         const ui::Ui& ui);

}  // namespace vorla::cli::init
