#pragma once

#include <string>
#include <string_view>

namespace vorla::render {

/// Whether the text is empty or holds only Unicode white space.
bool is_blank(std::string_view text);
/// The text without leading and trailing Unicode white space.
std::string_view trim_unicode(std::string_view text);
/// Full Unicode lower-casing (one character may become several).
std::string to_lower_full(std::string_view text);
/// Full Unicode upper-casing (one character may become several).
std::string to_upper_full(std::string_view text);

}  // namespace vorla::render
