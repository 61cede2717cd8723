#include "policy/text.hpp"

#include "util/unicode.hpp"

namespace vorla::policy {
namespace {

// The White_Space property of Unicode.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto step = util::decode_utf8(text, begin);
    if (!step.valid || !is_white_space(step.scalar)) break;
    begin += step.length;
  }
  // Walk forward remembering where the last non-space character ends, since UTF-8 is awkward to
  // decode backwards.
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    const auto step = util::decode_utf8(text, i);
    i += step.length;
    if (!step.valid || !is_white_space(step.scalar)) end = i;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

}  // namespace vorla::policy
