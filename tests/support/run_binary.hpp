#pragma once

// Runs a built program the way a user would: its own process, a chosen working directory and
// environment, standard input closed, both output streams captured.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorla::test {

/// How a child ended and what it printed.
struct RunResult {
  /// The exit status, or 128 + the signal number when a signal ended the child.
  int exit_code = -1;
  std::string out;
  std::string err;
};

/// Where and with what environment a child runs.
struct RunOptions {
  /// The working directory; empty keeps the test's own.
  std::filesystem::path cwd;
  /// Changes to the test's environment: a value sets the variable, nothing removes it.
  std::map<std::string, std::optional<std::string>> env;
};

/// This process's environment with the changes of `options` applied, as "NAME=value" entries.
std::vector<std::string> child_environment(const RunOptions& options);

/// Runs `program` with `args` and waits for it; fails the test (non-fatally) when it cannot start.
RunResult run_binary(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const RunOptions& options = {});

}  // namespace vorla::test
