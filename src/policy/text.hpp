#pragma once

// Trimming as the policy checks define it: Unicode white space at either end.

#include <string_view>

namespace vorla::policy {

/// The text without leading and trailing Unicode white space.
std::string_view trim_unicode(std::string_view text);

/// Whether the text is empty after trim_unicode.
bool is_blank(std::string_view text);

}  // namespace vorla::policy
