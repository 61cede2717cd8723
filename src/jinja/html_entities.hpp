#pragma once

// Lookup tables for turning HTML character references back into text.

#include <cstdint>
#include <optional>
#include <string_view>

namespace jinja::detail {

/// The text of a named reference ("amp;" or the legacy "amp"), or nullopt.
std::optional<std::string_view> html_entity(std::string_view name);
/// Numeric references browsers remap (the Windows-1252 range, NUL, CR), or nullopt.
std::optional<std::uint32_t> html_invalid_charref(std::uint32_t cp);
/// Numeric references that decode to nothing (control and non-characters).
bool html_dropped_codepoint(std::uint32_t cp);

}  // namespace jinja::detail
