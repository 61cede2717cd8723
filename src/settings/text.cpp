#include "settings/text.hpp"

#include "util/unicode.hpp"

namespace vorla::settings {

namespace {

// The Unicode White_Space property: sources and assignments are trimmed the way users see
// blanks, which includes no-break and ideographic spaces pasted from documents.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto step = util::decode_utf8(text, i);
    if (!step.valid || !is_white_space(step.scalar)) {
      if (begin == text.size()) begin = i;
      end = i + step.length;
    }
    i += step.length;
  }
  if (begin == text.size()) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

}  // namespace vorla::settings
