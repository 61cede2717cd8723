#pragma once

#include <string_view>

namespace vorla::settings {

/// The text without leading and trailing Unicode white space; malformed bytes count as text.
std::string_view trim_white_space(std::string_view text);

}  // namespace vorla::settings
