#include "registry/git.hpp"

#include <fmt/format.h>

#include "errors/error.hpp"
#include "util/process.hpp"

namespace vorla::registry {
namespace {

std::string join_args(const std::vector<std::string>& args) {
  return fmt::format("{}", fmt::join(args, " "));
}

std::string trimmed(std::string_view text) {
  constexpr std::string_view k_space = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(k_space);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(k_space);
  return std::string(text.substr(first, last - first + 1));
}

// Git reads an argument that begins with "-" as an option wherever it stands; no branch or tag
// name can begin with one, so such a ref can only be an attempt to smuggle an option in.
Result<void> check_ref(const std::optional<std::string>& ref) {
  if (ref && ref->starts_with('-')) {
    return fail(AppError(ErrorKind::invalid_argument)
                    .with_detail("reason", "git ref must not begin with \"-\"")
                    .with_detail("ref", *ref));
  }
  return {};
}

}  // namespace

Result<std::string> run_git(const std::vector<std::string>& args,
                            const std::optional<std::filesystem::path>& working_dir) {
  util::ProcessRequest request;
  request.program = "git";
  request.args = args;
  request.working_dir = working_dir;
  request.environment =
      util::environment_without(util::current_environment(), k_git_location_variables);
  auto result = util::run_process(request);
  if (!result) {
    return fail(AppError(ErrorKind::process_failure)
                    .with_detail("operation", "spawn git")
                    .with_detail("args", join_args(args))
                    .with_detail("error", errors::os_error_text(result.error().errno_value)));
  }
  if (!result->success()) {
    return fail(AppError(ErrorKind::process_failure)
                    .with_detail("operation", "git command failed")
                    .with_detail("args", join_args(args))
                    .with_detail("stderr", trimmed(util::decode_output(result->stderr_bytes))));
  }
  return util::decode_output(result->stdout_bytes);
}

Result<std::string> git_clone(const CloneRequest& request) {
  VORLA_TRY(check_ref(request.ref));
  const std::string destination = errors::display_path(request.destination);
  std::vector<std::string> args = {"clone"};
  if (request.ref) {
    args.push_back("--branch");
    args.push_back(*request.ref);
  }
  // "--" keeps a source or destination that begins with "-" from being read as an option.
  args.push_back("--");
  args.push_back(request.source);
  args.push_back(destination);
  VORLA_TRY(run_git(args, std::nullopt));
  return destination;
}

Result<UpdateResult> git_update(const UpdateRequest& request) {
  VORLA_TRY(check_ref(request.ref));
  VORLA_TRY(run_git({"fetch", "--all", "--tags", "--prune"}, request.repository));
  if (request.ref) {
    VORLA_TRY(run_git({"checkout", *request.ref}, request.repository));
    VORLA_TRY(run_git({"pull", "--ff-only"}, request.repository));
  }
  VORLA_TRY_ASSIGN(auto head, git_head(request.repository));
  return UpdateResult{std::move(head), request.ref};
}

Result<std::string> git_head(const std::filesystem::path& repository) {
  VORLA_TRY_ASSIGN(auto out, run_git({"rev-parse", "HEAD"}, repository));
  return trimmed(out);
}

}  // namespace vorla::registry
