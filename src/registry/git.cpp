#include "registry/git.hpp"

#include <fmt/format.h>

#include "errors/error.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace vorla::registry {
namespace {

// The command record of error details: arguments may hold any bytes (a cache path that is not
// UTF-8), the record is shown in display form.
std::string join_args(const std::vector<std::string>& args) {
  return util::decode_output(fmt::format("{}", fmt::join(args, " ")));
}

std::optional<std::string_view> variable(std::span<const std::string> environment,
                                         std::string_view name) {
  for (const auto& entry : environment) {
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return std::string_view(entry).substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

// The program name a shell command starts with, without its folder.
std::string_view program_name(std::string_view command) {
  const auto start = command.find_first_not_of(" \t'\"");
  if (start == std::string_view::npos) return {};
  command.remove_prefix(start);
  command = command.substr(0, command.find_first_of(" \t'\""));
  if (const auto slash = command.rfind('/'); slash != std::string_view::npos) {
    command.remove_prefix(slash + 1);
  }
  if (command.ends_with(".exe")) command.remove_suffix(4);
  return command;
}

// The ssh command with batch mode added in the option syntax of its kind, as git tells the kinds
// apart: PuTTY's plink takes "-batch"; a "simple" command takes no options at all and stays as is.
std::string batch_ssh_command(std::string command, std::optional<std::string_view> variant) {
  const std::string_view kind = variant ? *variant : program_name(command);
  if (kind == "simple") return command;
  if (kind == "plink" || kind == "putty" || kind == "tortoiseplink") return command + " -batch";
  return command + " -o BatchMode=yes";
}

// core.sshCommand as git would see it in `working_dir`; nothing when it is unset or unreadable.
std::optional<std::string> configured_ssh_command(
    std::span<const std::string> environment,
    const std::optional<std::filesystem::path>& working_dir) {
  util::ProcessRequest request;
  request.program = "git";
  request.args = {"config", "--get", "core.sshCommand"};
  request.working_dir = working_dir;
  request.environment.assign(environment.begin(), environment.end());
  request.environment.push_back("GIT_TERMINAL_PROMPT=0");
  auto result = util::run_process(request);
  if (!result || !result->success()) return std::nullopt;
  std::string command = result->stdout_bytes;
  while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) {
    command.pop_back();
  }
  return command;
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

std::vector<std::string> git_environment(std::span<const std::string> base, GitPrompts prompts,
                                         const std::optional<std::string>& configured_ssh) {
  static constexpr std::string_view k_replaced[] = {"GIT_TERMINAL_PROMPT", "GIT_SSH_COMMAND"};
  std::vector<std::string> environment = util::environment_without(base, k_git_location_variables);
  if (prompts == GitPrompts::allowed) return environment;

  std::string ssh;
  if (auto command = variable(environment, "GIT_SSH_COMMAND")) {
    ssh = std::string(*command);
  } else if (configured_ssh) {
    ssh = *configured_ssh;
  } else if (auto program = variable(environment, "GIT_SSH"); program && !program->empty()) {
    ssh = util::shell_quote(*program);
  } else {
    ssh = "ssh";
  }
  ssh = batch_ssh_command(std::move(ssh), variable(environment, "GIT_SSH_VARIANT"));
  environment = util::environment_without(environment, k_replaced);
  environment.push_back("GIT_TERMINAL_PROMPT=0");
  environment.push_back("GIT_SSH_COMMAND=" + ssh);
  return environment;
}

Result<std::string> run_git(const std::vector<std::string>& args,
                            const std::optional<std::filesystem::path>& working_dir,
                            GitPrompts prompts) {
  util::ProcessRequest request;
  request.program = "git";
  request.args = args;
  request.working_dir = working_dir;
  const std::vector<std::string> base = util::current_environment();
  std::optional<std::string> configured_ssh;
  if (prompts == GitPrompts::refused && !variable(base, "GIT_SSH_COMMAND")) {
    configured_ssh = configured_ssh_command(
        util::environment_without(base, k_git_location_variables), working_dir);
  }
  request.environment = git_environment(base, prompts, configured_ssh);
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
  std::vector<std::string> args = {"clone"};
  if (request.ref) {
    args.push_back("--branch");
    args.push_back(*request.ref);
  }
  // "--" keeps a source or destination that begins with "-" from being read as an option.
  args.push_back("--");
  args.push_back(request.source);
  args.push_back(request.destination.native());
  VORLA_TRY(run_git(args, std::nullopt, request.prompts));
  return errors::display_path(request.destination);
}

Result<UpdateResult> git_update(const UpdateRequest& request) {
  VORLA_TRY(check_ref(request.ref));
  VORLA_TRY(run_git({"fetch", "--all", "--tags", "--prune"}, request.repository, request.prompts));
  if (request.ref) {
    VORLA_TRY(run_git({"checkout", *request.ref}, request.repository, request.prompts));
    VORLA_TRY(run_git({"pull", "--ff-only"}, request.repository, request.prompts));
  }
  VORLA_TRY_ASSIGN(auto head, git_head(request.repository, request.prompts));
  return UpdateResult{std::move(head), request.ref};
}

Result<std::string> git_head(const std::filesystem::path& repository, GitPrompts prompts) {
  VORLA_TRY_ASSIGN(auto out, run_git({"rev-parse", "HEAD"}, repository, prompts));
  return trimmed(out);
}

}  // namespace vorla::registry
