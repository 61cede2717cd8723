#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorla::util {

/// What the child gets as its standard input.
enum class StdinMode { closed, inherit };

/// Whether a child's output stream is read into memory or shared with this process.
enum class StreamMode { capture, inherit };

/// One child process to run: an explicit argument vector, never a shell command line.
struct ProcessRequest {
  /// Program to start; searched in the PATH of `environment` when it holds no "/".
  std::string program;
  /// Arguments after the program name.
  std::vector<std::string> args;
  /// Working directory of the child; unset keeps this process's own.
  std::optional<std::filesystem::path> working_dir;
  /// The child's whole environment as "NAME=value" entries.
  std::vector<std::string> environment;
  /// Closed means the child reads end of file at once.
  StdinMode stdin_mode = StdinMode::closed;
  /// Captured streams come back in ProcessResult; inherited ones go where this process's go.
  StreamMode stdout_mode = StreamMode::capture;
  /// As stdout_mode, for standard error.
  StreamMode stderr_mode = StreamMode::capture;
};

/// How a child ended and what it wrote to the captured streams (raw bytes).
struct ProcessResult {
  /// Exit status when the child exited normally.
  std::optional<int> exit_code;
  /// Signal number when the child was killed by a signal.
  std::optional<int> signal;
  /// Everything written to a captured standard output; empty when inherited.
  std::string stdout_bytes;
  /// Everything written to a captured standard error; empty when inherited.
  std::string stderr_bytes;

  /// True for a normal exit with status 0.
  bool success() const { return exit_code == 0; }
};

/// Why a child could not be started (or waited for): the errno value of the failing call.
struct SpawnError {
  /// ENOENT when the program is not found, EACCES when it is not executable, and so on.
  int errno_value = 0;
};

/// Starts the child, feeds nothing to it, reads both captured streams without deadlock until they
/// close, and waits for it without a time-out. Fails only when the child cannot be started
/// (EINVAL when the program, an argument, an environment entry or the working directory holds a
/// NUL, which the child would never see in full).
std::expected<ProcessResult, SpawnError> run_process(const ProcessRequest& request);

/// The absolute path of the executable file that `program` names, found as the runner finds it
/// (a name without "/" is searched in the PATH of `environment`); the errno value otherwise.
std::expected<std::string, SpawnError> find_program(std::string_view program,
                                                    const std::vector<std::string>& environment);

/// This process's environment as "NAME=value" entries, in the order the system holds them.
std::vector<std::string> current_environment();

/// The entries of `environment` whose name is not one of `names`.
std::vector<std::string> environment_without(std::span<const std::string> environment,
                                             std::span<const std::string_view> names);

/// A child's output bytes decoded as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string decode_output(std::string_view bytes);

}  // namespace vorla::util
