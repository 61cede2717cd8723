#pragma once

// The external tools vorla relies on, and whether each of them can be run.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace vorla::cli::doctor {

/// The child's environment ("NAME=value" entries); its PATH is the one searched for programs.
using Environment = std::vector<std::string>;

/// How a missing tool gets installed.
enum class ToolKind { git, mise };

/// Whether vorla can do its work without the tool.
enum class Need { required, optional };

/// One tool vorla runs: its program name and the argument that makes it print its version.
struct ToolSpec {
  std::string_view name;
  std::string_view version_arg;
  ToolKind kind;
  Need need;
};

/// The tools, in the order they are checked, reported and installed.
inline constexpr std::array<ToolSpec, 2> k_tools = {{
    {"git", "--version", ToolKind::git, Need::required},
    {"mise", "--version", ToolKind::mise, Need::optional},
}};

/// The outcome of running one tool with its version argument.
struct ToolCheck {
  std::string name;
  ToolKind kind = ToolKind::git;
  bool optional = false;
  bool ok = false;
  /// The version text when ok; otherwise why the tool cannot be used.
  std::string detail;

  bool operator==(const ToolCheck&) const = default;
};

/// Runs the tool with its version argument (stdin closed, output captured); never fails: a tool
/// that cannot be started, or exits non-zero, gives a check that is not ok with the reason.
ToolCheck check_tool(const ToolSpec& tool, const Environment& environment);

/// One check per tool of `k_tools`, in order.
std::vector<ToolCheck> check_tools(const Environment& environment);

}  // namespace vorla::cli::doctor
