#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.hpp"

namespace vorla::registry {

/// Whether a git child may ask the user for anything (a password, a host key, a passphrase).
/// Refused, it runs with terminal prompts off and ssh in batch mode, so it fails at once instead.
enum class GitPrompts { allowed, refused };

/// What to clone, where to, and which branch or tag (the remote's default when unset).
struct CloneRequest {
  std::string source;
  std::filesystem::path destination;
  std::optional<std::string> ref;
  GitPrompts prompts = GitPrompts::allowed;
};

/// Which working copy to update, and the ref to check out and fast-forward (none: fetch only).
struct UpdateRequest {
  std::filesystem::path repository;
  std::optional<std::string> ref;
  GitPrompts prompts = GitPrompts::allowed;
};

/// The working copy's HEAD after an update, with the request's ref copied back.
struct UpdateResult {
  std::string head;
  std::optional<std::string> ref;
};

/// The environment variables that tell git which repository to act on; they are removed from
/// every git child so that a caller's settings cannot redirect clone, fetch or checkout.
inline constexpr std::string_view k_git_location_variables[] = {"GIT_DIR",
                                                                "GIT_WORK_TREE",
                                                                "GIT_INDEX_FILE",
                                                                "GIT_OBJECT_DIRECTORY",
                                                                "GIT_ALTERNATE_OBJECT_DIRECTORIES",
                                                                "GIT_COMMON_DIR",
                                                                "GIT_NAMESPACE"};

/// The environment of a git child: `base` without the repository-locating variables. With prompts
/// refused also GIT_TERMINAL_PROMPT=0 and GIT_SSH_COMMAND = the ssh command git would otherwise
/// run (the caller's GIT_SSH_COMMAND, else `configured_ssh` from core.sshCommand, else GIT_SSH,
/// else ssh) with batch mode added, so the user's own ssh command keeps working.
std::vector<std::string> git_environment(std::span<const std::string> base, GitPrompts prompts,
                                         const std::optional<std::string>& configured_ssh);

/// Runs `git` with the given arguments (passed as they are, byte for byte) in `working_dir` (or
/// this process's directory), standard input closed and both streams captured; returns standard
/// output decoded as text. Fails with ProcessFailure (`operation` "spawn git" or "git command
/// failed", `args` in display form).
Result<std::string> run_git(const std::vector<std::string>& args,
                            const std::optional<std::filesystem::path>& working_dir,
                            GitPrompts prompts = GitPrompts::allowed);

/// Clones `source` into `destination` (`clone --branch REF -- SOURCE DEST`, the destination's own
/// bytes); returns the destination's display text. A ref beginning with "-" is refused with
/// InvalidArgument before git runs.
Result<std::string> git_clone(const CloneRequest& request);

/// Fetches all remotes and tags, then with a ref checks it out and fast-forwards it; returns HEAD.
/// Stops at the first failing step; a ref beginning with "-" is refused with InvalidArgument.
Result<UpdateResult> git_update(const UpdateRequest& request);

/// The full commit id of a working copy's HEAD, without surrounding white space.
Result<std::string> git_head(const std::filesystem::path& repository,
                             GitPrompts prompts = GitPrompts::allowed);

}  // namespace vorla::registry
