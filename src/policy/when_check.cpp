#include "policy/when_check.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "util/unicode.hpp"

namespace vorla::policy {
namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The logical words a reader may expect, as they would sit between two operands.
constexpr std::string_view k_words[] = {"and", "or"};

void check_right(const WhenParts& parts, std::vector<std::string>& found) {
  const auto compares = [&](std::string_view why) {
    found.push_back(
        fmt::format("compares {} with the text `{}`: {}", parts.operand, parts.right, why));
  };
  if (contains(parts.right, "==") || contains(parts.right, "!=")) {
    compares("a condition holds one comparison only");
  }
  for (const std::string_view word : k_words) {
    if (contains(parts.right, fmt::format(" {} ", word))) {
      compares(fmt::format("conditions have no `{}`", word));
    }
  }
  if (parts.right.starts_with("not ")) compares("conditions have no `not`");
  const std::string_view written = parts.right_as_written;
  if (written.size() >= 2 && written.front() == '\'' && written.back() == '\'') {
    compares("single quotes are part of the text; write double quotes or none");
  }
}

// Findings about the operand; true when the operand itself is malformed, so that its name is not
// judged as well.
bool check_operand(std::string_view condition, const WhenParts& parts,
                   std::vector<std::string>& found) {
  bool malformed = false;
  if (parts.op == WhenParts::Op::truthy && contains(condition, "=")) {
    found.push_back(fmt::format(
        "reads `{}` as one name to test: comparisons are written `==` and `!=`", condition));
    malformed = true;
  }
  for (const std::string_view word : k_words) {
    if (contains(parts.operand, fmt::format(" {} ", word))) {
      found.push_back(
          fmt::format("reads `{}` as one name: conditions have no `{}`", parts.operand, word));
      malformed = true;
    }
  }
  return malformed;
}

}  // namespace

WhenParts split_when(std::string_view trimmed) {
  WhenParts parts;
  parts.operand = trimmed;
  std::size_t split = trimmed.find("==");
  if (split != std::string_view::npos) {
    parts.op = WhenParts::Op::equal;
  } else if ((split = trimmed.find("!=")) != std::string_view::npos) {
    parts.op = WhenParts::Op::not_equal;
  }
  if (parts.op == WhenParts::Op::truthy) return parts;
  parts.operand = util::trim_unicode(trimmed.substr(0, split));
  parts.right_as_written = util::trim_unicode(trimmed.substr(split + 2));
  std::string_view right = parts.right_as_written;
  while (!right.empty() && right.front() == '"') right.remove_prefix(1);
  while (!right.empty() && right.back() == '"') right.remove_suffix(1);
  parts.right = right;
  return parts;
}

std::vector<std::string> when_misreadings(std::string_view condition,
                                          const std::set<std::string, std::less<>>& var_names,
                                          std::span<const std::string_view> project_names) {
  std::vector<std::string> found;
  const std::string_view text = util::trim_unicode(condition);
  if (text.empty()) return found;
  const WhenParts parts = split_when(text);
  const bool reads_vars = parts.operand.starts_with("vars.");
  const bool reads_project = parts.operand.starts_with("project.");
  if (!reads_vars && !reads_project) return found;

  const bool malformed = check_operand(text, parts, found);
  if (!malformed && reads_vars && !var_names.contains(parts.operand.substr(5))) {
    found.push_back(fmt::format("reads {}, which neither the spec's vars nor vars_schema define",
                                parts.operand));
  }
  if (!malformed && reads_project &&
      std::find(project_names.begin(), project_names.end(), parts.operand.substr(8)) ==
          project_names.end()) {
    found.push_back(fmt::format("reads {}, which is not a project input", parts.operand));
  }
  if (parts.op != WhenParts::Op::truthy) check_right(parts, found);
  return found;
}

}  // namespace vorla::policy
