#pragma once

// UTF-8 text operations with Python's str semantics (code points, full case mapping).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace jinja::detail {

/// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string& out, std::uint32_t cp);
/// Decodes the code point at `pos` (invalid bytes decode as themselves); advances `pos`.
std::uint32_t next_code_point(std::string_view s, std::size_t& pos);
/// The bytes of the UTF-8 character starting at `pos`.
std::string_view utf8_char_at(std::string_view s, std::size_t pos);
/// Byte length of the white-space character at `pos` (Python's str.isspace), or 0.
std::size_t space_length(std::string_view s, std::size_t pos);
/// Whether a code point is white space in Python's sense.
bool is_space(std::uint32_t cp);
/// Length of `s` once trailing white space is removed.
std::size_t rstrip_length(std::string_view s);
/// Byte offset where `s` starts once leading white space is removed.
std::size_t lstrip_offset(std::string_view s);
/// `s` without leading and trailing white space.
std::string_view strip(std::string_view s);
/// Number of code points.
std::size_t code_point_count(std::string_view s);
/// The code points of `s`, each as its own UTF-8 text.
std::vector<std::string> split_chars(std::string_view s);
/// Byte offset of the code point with index `index` (clamped to the end).
std::size_t byte_offset_of(std::string_view s, std::size_t index);

/// Full Unicode upper-casing (root locale): "straße" becomes "STRASSE".
std::string to_upper(std::string_view s);
/// Full Unicode lower-casing (root locale).
std::string to_lower(std::string_view s);
/// Appends to_upper(s) to `out`.
void append_upper(std::string& out, std::string_view s);
/// Appends to_lower(s) to `out`.
void append_lower(std::string& out, std::string_view s);
/// First character title-cased, the rest lower-cased (Python's str.capitalize).
std::string capitalize(std::string_view s);
/// Python's str.title: cased runs get an upper-case start and lower-case rest.
std::string title_words(std::string_view s);
/// Jinja's title filter: each piece after "-", white space or an opening bracket is capitalised.
std::string title_filter(std::string_view s);
/// Python's str.islower / str.isupper.
bool is_lower(std::string_view s);
bool is_upper(std::string_view s);
/// Number of runs of word characters (letters, digits, underscore).
std::size_t word_count(std::string_view s);
/// Python's str.isalpha for one code point (a letter of any script).
bool is_alpha(std::uint32_t cp);
/// Python's str.isdigit for one code point.
bool is_digit_cp(std::uint32_t cp);
/// Whether a code point is a word character in Python's regular expressions.
bool is_word_char(std::uint32_t cp);

}  // namespace jinja::detail
