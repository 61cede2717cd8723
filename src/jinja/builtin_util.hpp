#pragma once

// Argument helpers shared by the standard filters, tests, globals and methods.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jinja/builtins.hpp"
#include "jinja/jinja.hpp"

namespace jinja::detail {

/// An integer argument (booleans count); fails with invalid_operation naming `what`.
std::expected<std::int64_t, Error> int_arg(const Value& v, std::string_view what);
/// An optional integer argument: nullptr gives `fallback`.
std::expected<std::int64_t, Error> int_arg_or(const Value* v, std::string_view what,
                                              std::int64_t fallback);
/// A text argument; fails with invalid_operation naming `what` for non-text.
std::expected<std::string, Error> str_arg(const Value& v, std::string_view what);
/// Truth value of an optional argument: nullptr gives `fallback`.
bool bool_arg_or(const Value* v, bool fallback);
/// Whether an optional argument is missing or none.
inline bool absent(const Value* v) { return v == nullptr || v->is_none(); }

/// Looks up a dotted attribute path ("a.b", "items.0") on `item` the way Jinja's attribute
/// getters do; a missing value is undefined, or `fallback` when given.
Value get_path(const Value& item, const Value& path, const Value* fallback);
/// Whether the attribute path `path` is a single key (text with no dots, not an index).
bool is_plain_key(const Value& path);

/// Python's str.strip/lstrip/rstrip: white space, or any of the characters in `chars`.
std::string strip_text(std::string_view s, const std::string* chars, bool left, bool right);
/// Python's str.replace; a negative `count` replaces all.
std::string replace_text(std::string_view s, std::string_view old, std::string_view repl,
                         std::int64_t count);
/// Python's str.splitlines.
std::vector<std::string_view> text_lines(std::string_view s);

/// Text value keeping the safe mark of `like`.
Value text_like(const Value& like, std::string text);

}  // namespace jinja::detail
