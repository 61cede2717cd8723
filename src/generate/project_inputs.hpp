#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "policy/choose.hpp"

namespace vorla::generate {

/// What the user said about the project: name forms, type, language, framework, author and
/// copyright holder, keyed by input name in byte order. Every value is text.
using ProjectInputs = policy::ProjectInputs;

/// Every name a project input may have; which of them a run has depends on its options.
inline constexpr std::string_view k_project_input_names[] = {
    "author",     "copyright_holder", "framework",  "lang",         "name",
    "name_kebab", "name_pascal",      "name_snake", "project_type", "type"};

/// Builds the project inputs from the name and the optional --type/--lang/--framework values,
/// reading VORLA_AUTHOR, GIT_AUTHOR_NAME, USER and VORLA_COPYRIGHT_HOLDER now. Never fails.
ProjectInputs build_project_inputs(std::string_view name,
                                   const std::optional<std::string>& project_type,
                                   const std::optional<std::string>& lang,
                                   const std::optional<std::string>& framework);

/// The PascalCase form of a name: split at every byte that is not an ASCII letter or digit,
/// each piece's leading a-z upper-cased, pieces joined.
std::string pascal_case(std::string_view name);

}  // namespace vorla::generate
