#pragma once

// The values a user gives a project's variables on the command line: `--var NAME=VALUE` texts
// typed by the pack, and `--vars-file` documents; both may only name variables the spec knows.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "doc/value.hpp"
#include "errors/result.hpp"
#include "policy/compose.hpp"
#include "policy/policy.hpp"
#include "policy/validate.hpp"

namespace vorla::policy {

/// One `--var NAME=VALUE` as given: NAME trimmed, VALUE untouched.
struct VarAssignment {
  std::string name;
  std::string value;
  bool operator==(const VarAssignment&) const = default;
};

/// Splits `NAME=VALUE` at the first "=" and trims NAME; nothing when there is no "=" or NAME is
/// blank.
std::optional<VarAssignment> parse_var_assignment(std::string_view text);

/// What a text given for a variable is read as.
enum class TextType { text, boolean, integer, floating };

/// The variable's `vars_schema` type when it has one, else the type of its composed value
/// (boolean, integer, float), else text.
TextType text_type_of(const Policy& policy, const ComposedProfile& profile, std::string_view name);

/// The name used in "expected {type}": "string", "bool", "integer" or "float".
std::string_view text_type_name(TextType type);

/// Reads a text as `type`: `true` or `false`; a decimal integer in the signed 64-bit range; a
/// decimal number; or the text as it is. Nothing when the text does not read as the type.
std::optional<doc::Value> read_var_text(std::string_view text, TextType type);

/// Reads a `--vars-file`: a TOML document, or a JSON object when the name ends in ".json". A file
/// that cannot be read or parsed fails with InvalidArgument (`option`, `path`, `error`).
Result<doc::Value::Table> load_vars_file(const std::filesystem::path& path);

/// The user's values in the order they apply: the vars file's variables in key order, then each
/// `--var` in command-line order, typed by text_type_of. A name that neither `vars_schema` nor
/// the composed `vars` knows fails with InvalidArgument (`option`, `name`, `reason`, `hint`
/// naming the closest known variables); a `--var` value that does not read as its type fails
/// with InvalidArgument (`option`, `name`, `value`, `reason` = "expected {type}").
Result<UserVars> type_user_vars(const Policy& policy, const ComposedProfile& profile,
                                const doc::Value::Table& file_vars,
                                std::span<const VarAssignment> assignments);

}  // namespace vorla::policy
