#include "generate/project_inputs.hpp"

#include <cstdlib>

#include "util/unicode.hpp"

namespace vorla::generate {
namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string replace_all(std::string text, char from, char to) {
  for (char& c : text) {
    if (c == from) c = to;
  }
  return text;
}

// A variable counts only when it is set, is valid UTF-8 and is not blank; its value is kept
// exactly as set.
std::optional<std::string> usable_env(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::nullopt;
  const std::string_view value(raw);
  if (!util::is_valid_utf8(value) || util::is_blank(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::string pascal_case(std::string_view name) {
  std::string out;
  bool at_piece_start = true;
  for (const char c : name) {
    if (!is_ascii_alnum(c)) {
      at_piece_start = true;
      continue;
    }
    out.push_back(at_piece_start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    at_piece_start = false;
  }
  return out;
}

ProjectInputs build_project_inputs(std::string_view name,
                                   const std::optional<std::string>& project_type,
                                   const std::optional<std::string>& lang,
                                   const std::optional<std::string>& framework) {
  ProjectInputs inputs;
  inputs.emplace("name", std::string(name));
  const std::string lower = util::to_lower_full(name);
  inputs.emplace("name_kebab", replace_all(lower, '_', '-'));
  inputs.emplace("name_snake", replace_all(lower, '-', '_'));
  inputs.emplace("name_pascal", pascal_case(name));
  if (project_type) {
    inputs.emplace("project_type", *project_type);
    inputs.emplace("type", *project_type);
  }
  if (lang) inputs.emplace("lang", *lang);
  if (framework) inputs.emplace("framework", *framework);

  std::string author = "Unknown Author";
  for (const char* var : {"VORLA_AUTHOR", "GIT_AUTHOR_NAME", "USER"}) {
    if (auto value = usable_env(var)) {
      author = std::move(*value);
      break;
    }
  }
  inputs.emplace("copyright_holder", usable_env("VORLA_COPYRIGHT_HOLDER").value_or(author));
  inputs.emplace("author", std::move(author));
  return inputs;
}

}  // namespace vorla::generate
