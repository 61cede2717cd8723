/*
 * Decodes, measures, trims and case-maps UTF-8 text. decode_utf8 is the single step every other
 * function loops with; an invalid or cut-off sequence always yields U+FFFD with length 1, so every
 * loop advances at least one byte and picks up again at the next. Display width and case mapping
 * take character properties from ICU. ASCII-only text skips ICU in the case mapping.
 */
#include "util/unicode.hpp"

#include <optional>
#include <string>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace vorla::util {
namespace {

constexpr char32_t k_replacement = 0xFFFD;

}  // namespace

// pos must be below text.size(). Example: E2 82 AC starts from 2, then (2 << 6) | 2 = 130, then
// (130 << 6) | 0x2C = 0x20AC.
Utf8Step decode_utf8(std::string_view text, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t len = 0;
  // lo and hi limit only the second byte; narrowing them rejects overlong forms, surrogates and
  // values above U+10FFFF before decoding, e.g. ED A0 80 fails because A0 is above 9F.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t scalar = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    scalar = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    scalar = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    scalar = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    // Reached for continuation bytes 80 to BF used as a lead, for C0 and C1, and for F5 to FF.
    return {k_replacement, 1, false};
  }
  // A sequence cut off by the end of the text fails at its lead; its remaining bytes then fail one
  // at a time, so a trailing E2 82 gives two replacements.
  if (pos + len > text.size()) return {k_replacement, 1, false};
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[pos + k]);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return {k_replacement, 1, false};
    scalar = (scalar << 6) | (b & 0x3F);
  }
  return {scalar, len, true};
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Step step = decode_utf8(text, i);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

// Valid sequences keep their original bytes; each invalid byte becomes the three bytes of U+FFFD.
std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Step step = decode_utf8(text, i);
    if (step.valid) {
      out.append(text.substr(i, step.length));
    } else {
      append_utf8(out, k_replacement);
    }
    i += step.length;
  }
  return out;
}

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  // Each invalid byte counts as one scalar, just as to_valid_utf8 replaces each one.
  for (std::size_t i = 0; i < text.size(); i += decode_utf8(text, i).length) ++count;
  return count;
}

std::size_t scalar_display_width(char32_t scalar) {
  // C0 controls and DEL take no cells, printable ASCII one, without asking ICU.
  if (scalar < 0x20 || scalar == 0x7F) return 0;
  if (scalar < 0x7F) return 1;
  const auto c = static_cast<UChar32>(scalar);
  // Hangul medial vowels and final consonants join the preceding syllable.
  if (c >= 0x1160 && c <= 0x11FF) return 0;
  if (c == 0x200B) return 0;
  switch (u_charType(c)) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_FORMAT_CHAR:
    case U_CONTROL_CHAR:
      return c == 0x00AD ? 1 : 0;  // the soft hyphen is shown by terminals
    default:
      break;
  }
  const auto width = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  // Wide and Fullwidth take two cells; every other value, ambiguous included, takes one.
  return width == U_EA_WIDE || width == U_EA_FULLWIDTH ? 2 : 1;
}

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Step step = decode_utf8(text, i);
    // An invalid byte is measured as U+FFFD, the scalar decode_utf8 reports for it.
    width += scalar_display_width(step.scalar);
    i += step.length;
  }
  return width;
}

std::size_t scalar_prefix_bytes(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  // Stops after count scalars or at the end of the text, so the offset never falls inside a valid
  // sequence.
  for (; i < text.size() && count > 0; --count) i += decode_utf8(text, i).length;
  return i;
}

// For max of at least 1 the result has at most max scalars: "abcdef" with max 4 gives cut 4, below
// 6, so three scalars are kept and the ellipsis makes four; text that fits is returned unchanged.
std::string truncate_scalars(std::string_view text, std::size_t max) {
  const std::size_t keep = max == 0 ? 0 : max - 1;
  const std::size_t cut = scalar_prefix_bytes(text, max);
  if (cut == text.size()) return std::string(text);
  std::string out(text.substr(0, scalar_prefix_bytes(text, keep)));
  out += "\u2026";
  return out;
}

void append_utf8(std::string& out, char32_t scalar) {
  // Writes the 1- to 4-byte form; scalar must not exceed U+10FFFF. Example U+00E9: 0xC0 | (0xE9 >>
  // 6) is C3 and 0x80 | 0x29 is A9.
  if (scalar < 0x80) {
    out += static_cast<char>(scalar);
  } else if (scalar < 0x800) {
    out += static_cast<char>(0xC0 | (scalar >> 6));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  } else if (scalar < 0x10000) {
    out += static_cast<char>(0xE0 | (scalar >> 12));
    out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (scalar >> 18));
    out += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  }
}

bool is_white_space(char32_t c) {
  // Includes the no-break space, the ideographic space and the other listed spaces, which the
  // ASCII trim keeps.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode(std::string_view text) {
  // begin stays at text.size() until a non-space scalar or an invalid byte is seen, and end is the
  // byte after the last one; empty or all-space text gives an empty view at the start.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto step = decode_utf8(text, i);
    if (!step.valid || !is_white_space(step.scalar)) {
      if (begin == text.size()) begin = i;
      end = i + step.length;
    }
    i += step.length;
  }
  if (begin == text.size()) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

namespace {

// ASCII text maps byte by byte, exactly as the full mapping would; anything else goes to ICU.
std::optional<std::string> map_ascii(std::string_view text, char from, char to, int shift) {
  std::string out(text);
  // Every byte is ORed in, so one test after the loop finds any byte of 0x80 or above; the mapped
  // copy is then discarded.
  unsigned char high = 0;
  for (char& c : out) {
    high |= static_cast<unsigned char>(c);
    if (c >= from && c <= to) c = static_cast<char>(c + shift);
  }
  if (high >= 0x80) return std::nullopt;
  return out;
}

}  // namespace

std::string to_lower_full(std::string_view text) {
  // Root locale, so no language-specific rules apply; outside ASCII the full mapping may change
  // the text's length.
  if (auto ascii = map_ascii(text, 'A', 'Z', 'a' - 'A')) return std::move(*ascii);
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string to_upper_full(std::string_view text) {
  // As to_lower_full; full upper-casing can lengthen text, e.g. "ß" becomes "SS".
  if (auto ascii = map_ascii(text, 'a', 'z', 'A' - 'a')) return std::move(*ascii);
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace vorla::util
