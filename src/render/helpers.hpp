#pragma once

#include <span>
#include <string_view>

#include "jinja/jinja.hpp"

namespace vorla::render {

/// The nine helper names a policy may allow, in the order of the helper table.
std::span<const std::string_view> helper_names();

/// Installs the helper of that name as a filter; returns false for a name that is not one of
/// the nine.
bool register_helper(jinja::Environment& env, std::string_view name);

/// Installs `trim`: the text without leading and trailing Unicode white space.
void register_trim(jinja::Environment& env);
/// Installs `lower`: full Unicode lower-casing.
void register_lower(jinja::Environment& env);
/// Installs `upper`: full Unicode upper-casing.
void register_upper(jinja::Environment& env);
/// Installs `contains`: substring test for text, membership by text form for sequences and maps.
void register_contains(jinja::Environment& env);
/// Installs `replace`: every non-overlapping occurrence replaced, left to right.
void register_replace(jinja::Environment& env);
/// Installs `has_prefix`: whether the text begins with the argument, byte for byte.
void register_has_prefix(jinja::Environment& env);
/// Installs `has_suffix`: whether the text ends with the argument, byte for byte.
void register_has_suffix(jinja::Environment& env);
/// Installs `join`: the text forms of the items joined with an optional separator.
void register_join(jinja::Environment& env);
/// Installs `default`: the fallback for none, undefined, empty text and empty collections.
void register_default(jinja::Environment& env);

}  // namespace vorla::render
