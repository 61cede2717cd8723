#pragma once

// Operations on values with Jinja's (Python's) semantics: truth, equality, ordering,
// arithmetic, membership, iteration, item access.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "jinja/jinja.hpp"

namespace jinja::detail {

/// Largest text or list an operation may build (repetition, padding, ranges).
inline constexpr std::size_t k_max_size = 64u * 1024u * 1024u;
/// Most items a list built by an operation may hold (ranges, repetition, concatenation, the
/// characters of a text).
inline constexpr std::size_t k_max_items = k_max_size / 64;

/// Thrown where a text would grow beyond every limit deep inside printing, which has no way
/// to return an error; a render turns it into one.
struct TextTooLarge {};

/// Short name of a value's type for messages ("string", "integer", ...).
std::string_view type_name(const Value& v);
/// The error for using an undefined value.
Error undefined_error(const Value& undefined);
/// An invalid_operation error.
Error invalid(std::string message);
/// Fails with undefined_error when `v` is undefined and `strict`.
std::expected<void, Error> check_defined(const Value& v, bool strict);

/// Python truth value; an undefined value fails when strict.
std::expected<bool, Error> truthy(const Value& v, bool strict);
/// Python ==; an undefined operand fails when strict.
std::expected<bool, Error> equals(const Value& a, const Value& b, bool strict);
/// Equality for values known to be defined (used by sort, unique, groupby).
bool equal_values(const Value& a, const Value& b);
/// Three-way ordering (-1, 0, 1); unorderable pairs fail with invalid_operation.
std::expected<int, Error> compare(const Value& a, const Value& b);
/// Ordering with optional case folding of text (sort, min, max, dictsort).
std::expected<int, Error> compare_folded(const Value& a, const Value& b, bool case_sensitive);

/// Binary arithmetic (+ - * / // % **) with Python's int/float rules on 64-bit integers.
enum class Arith { add, sub, mul, div, floordiv, mod, pow };
std::expected<Value, Error> arithmetic(Arith op, const Value& a, const Value& b, bool autoescape);
/// Unary minus and plus.
std::expected<Value, Error> negate(const Value& v, bool minus);

/// `needle in haystack`.
std::expected<bool, Error> contains(const Value& haystack, const Value& needle, bool strict);
/// The items a for loop visits: list items, map keys, characters of text.
std::expected<List, Error> iterate(const Value& v, bool strict);
/// Python's len().
std::expected<std::int64_t, Error> length(const Value& v);
/// Text form used by filters and concatenation (the printed form); undefined fails when strict.
std::expected<std::string, Error> text_of(const Value& v, bool strict);

/// Jinja's getattr without building an undefined value: true and `out` set when found.
bool lookup_attr(const Value& obj, std::string_view name, Value& out);
/// Jinja's getitem without building an undefined value: true and `out` set when found.
bool lookup_item(const Value& obj, const Value& key, Value& out);
/// obj[key] as Jinja's getitem: item first, then attribute; a missing one is undefined named
/// `path`.
Value get_item(const Value& obj, const Value& key, std::string_view path);
/// obj.name as Jinja's getattr: attribute (method) first, then item.
Value get_attr(const Value& obj, std::string_view name, std::string_view path);
/// Python slicing of text or lists; fails for other values.
std::expected<Value, Error> slice(const Value& obj, const Value& start, const Value& stop,
                                  const Value& step);

/// Number as double, or nullopt when not a number (bools count as numbers).
std::optional<double> number_of(const Value& v);

}  // namespace jinja::detail
