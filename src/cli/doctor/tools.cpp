#include "cli/doctor/tools.hpp"

#include <fmt/format.h>

#include "errors/error.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace vorla::cli::doctor {

ToolCheck check_tool(const ToolSpec& tool, const Environment& environment) {
  ToolCheck check{.name = std::string(tool.name),
                  .kind = tool.kind,
                  .optional = tool.need == Need::optional,
                  .ok = false,
                  .detail = {}};
  const auto result = util::run_process({.program = std::string(tool.name),
                                         .args = {std::string(tool.version_arg)},
                                         .working_dir = std::nullopt,
                                         .environment = environment});
  if (!result) {
    check.detail = "not available on PATH: " + errors::os_error_text(result.error().errno_value);
    return check;
  }
  if (!result->success()) {
    check.detail = std::string(util::trim(util::decode_output(result->stderr_bytes)));
    if (check.detail.empty()) check.detail = fmt::format("{} command failed", tool.name);
    return check;
  }
  check.ok = true;
  check.detail = std::string(util::trim(util::decode_output(result->stdout_bytes)));
  return check;
}

std::vector<ToolCheck> check_tools(const Environment& environment) {
  std::vector<ToolCheck> checks;
  checks.reserve(k_tools.size());
  for (const ToolSpec& tool : k_tools) checks.push_back(check_tool(tool, environment));
  return checks;
}

}  // namespace vorla::cli::doctor
