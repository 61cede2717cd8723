#pragma once

// Small text helpers shared across modules.

#include <string>
#include <string_view>

namespace vorla::util {

/// The text with ASCII letters lower-cased; other bytes unchanged.
std::string ascii_lower(std::string_view text);

/// Whether two texts are equal ignoring the case of ASCII letters.
bool iequals_ascii(std::string_view a, std::string_view b);

/// The text without leading and trailing ASCII white space (blank, tab, CR, LF, FF, VT).
std::string_view trim(std::string_view text);

/// The text padded with blanks on the right to `width` scalar values (never cut).
std::string pad_scalars(std::string_view text, std::size_t width);

}  // namespace vorla::util
