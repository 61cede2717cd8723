#pragma once

// Small text helpers shared across modules.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorla::util {

/// The text with ASCII letters lower-cased; other bytes unchanged.
std::string ascii_lower(std::string_view text);

/// Whether two texts are equal ignoring the case of ASCII letters.
bool iequals_ascii(std::string_view a, std::string_view b);

/// The text without leading and trailing ASCII white space (blank, tab, CR, LF, FF, VT).
std::string_view trim(std::string_view text);

/// Whether the UTF-8 text holds a control character: U+0000 to U+001F, U+007F or U+0080 to
/// U+009F.
bool has_control_character(std::string_view text);

/// The text padded with blanks on the right to `width` scalar values (never cut).
std::string pad_scalars(std::string_view text, std::size_t width);

/// The text as one single-quoted POSIX shell word (a quote inside becomes `'\''`).
std::string shell_quote(std::string_view text);

/// Which control characters escape_controls leaves as they are.
enum class KeptControls { none, line_feed_and_tab };

/// Text that did not come from vorla made safe to show: every C0 control (U+0000 to U+001F),
/// U+007F and every C1 control (U+0080 to U+009F) is written visibly (`\n`, `\r`, `\t`,
/// `\x1b`, `\u007f`, `\u009b`: U+007F and above as JSON writes them) and each malformed UTF-8 byte
/// becomes U+FFFD; everything else, backslashes included, is kept. The result holds no control
/// character beyond the kept ones, so escaping it again changes nothing.
std::string escape_controls(std::string_view text, KeptControls kept = KeptControls::none);

/// A decimal integer: an optional "+" or "-", then digits only, within the signed 64-bit range;
/// nothing for any other text.
std::optional<std::int64_t> parse_decimal_integer(std::string_view text);

/// A decimal number: an optional sign, digits with an optional fraction and exponent (`3`,
/// `-2.5`, `1e3`), finite as a double; nothing for any other text.
std::optional<double> parse_decimal_number(std::string_view text);

/// The number of single-byte edits (insertion, deletion, substitution, swap of two neighbours)
/// that turn `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b);

}  // namespace vorla::util
