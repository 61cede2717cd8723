#pragma once

// UTF-8 helpers: validity, scalar values, white space, case mapping and terminal display width.
// ICU is consulted only for case mapping and for the display width of text that is not pure
// ASCII, so short-lived commands never touch it.

#include <cstddef>
#include <string>
#include <string_view>

namespace vorla::util {

/// One decoded step through UTF-8 text.
struct Utf8Step {
  char32_t scalar = 0;     ///< the scalar value, U+FFFD for a malformed byte
  std::size_t length = 1;  ///< bytes consumed (a malformed byte consumes one)
  bool valid = true;       ///< false when the byte at the position starts no well-formed sequence
};

/// Decodes the sequence starting at byte `pos` (which must be < text.size()).
Utf8Step decode_utf8(std::string_view text, std::size_t pos);

/// Whether the text is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view text);

/// The text with every malformed byte replaced by U+FFFD, safe to show on a terminal.
std::string to_valid_utf8(std::string_view text);

/// Number of Unicode scalar values; each malformed byte counts as one.
std::size_t scalar_count(std::string_view text);

/// Columns the text takes in a terminal: East-Asian wide and fullwidth characters count 2,
/// combining marks and zero-width characters 0, everything else 1.
std::size_t display_width(std::string_view text);

/// Columns one scalar value takes (0, 1 or 2).
std::size_t scalar_display_width(char32_t scalar);

/// Byte offset just after the first `count` scalar values (the text's size if it has fewer).
std::size_t scalar_prefix_bytes(std::string_view text, std::size_t count);

/// The text cut to `max` scalar values: its first max − 1 followed by "…" when it is longer;
/// "…" alone when max is 0 or 1 and the text is longer.
std::string truncate_scalars(std::string_view text, std::size_t max);

/// Whether a scalar value has the Unicode White_Space property.
bool is_white_space(char32_t scalar);

/// The text without leading and trailing Unicode white space (so no-break and ideographic spaces
/// pasted from documents count as blanks); malformed bytes count as text.
std::string_view trim_unicode(std::string_view text);

/// Whether the text is empty after trim_unicode.
bool is_blank(std::string_view text);

/// Full Unicode lower-casing with the root locale (one character may become several).
std::string to_lower_full(std::string_view text);

/// Full Unicode upper-casing with the root locale ("ß" becomes "SS").
std::string to_upper_full(std::string_view text);

/// Appends the UTF-8 encoding of a scalar value.
void append_utf8(std::string& out, char32_t scalar);

}  // namespace vorla::util
