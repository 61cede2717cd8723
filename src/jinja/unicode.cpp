#include "jinja/unicode.hpp"

#include <cstring>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "jinja/value_impl.hpp"

namespace jinja::detail {

namespace {

icu::UnicodeString to_icu(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string from_icu(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Full title-case mapping of one code point, without moving to the next cased letter.
std::string title_char(std::uint32_t cp) {
  icu::UnicodeString u(static_cast<UChar32>(cp));
  u.toTitle(nullptr, icu::Locale::getRoot(),
            U_TITLECASE_NO_LOWERCASE | U_TITLECASE_NO_BREAK_ADJUSTMENT);
  return from_icu(u);
}

}  // namespace

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::uint32_t next_code_point(std::string_view s, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = byte(pos);
  std::size_t len = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 0;
  if (len == 0 || pos + len > s.size()) {
    ++pos;
    return c;
  }
  std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) {
      ++pos;
      return c;
    }
    cp = (cp << 6) | (byte(pos + i) & 0x3F);
  }
  pos += len;
  return cp;
}

std::string_view utf8_char_at(std::string_view s, std::size_t pos) {
  std::size_t end = pos;
  next_code_point(s, end);
  return s.substr(pos, end - pos);
}

bool is_space(std::uint32_t cp) {
  if (cp < 0x80) return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20);
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
         cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::size_t space_length(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return 0;
  std::size_t end = pos;
  return is_space(next_code_point(s, end)) ? end - pos : 0;
}

std::size_t rstrip_length(std::string_view s) {
  // ASCII white space at the end is dropped directly; anything else needs the forward scan,
  // since a multi-byte space can only be recognised from its first byte.
  std::size_t end = s.size();
  while (end > 0) {
    auto c = static_cast<unsigned char>(s[end - 1]);
    if (c >= 0x80) break;
    if (!is_space(c)) return end;
    --end;
  }
  if (end == 0) return 0;
  std::size_t keep = 0;
  for (std::size_t pos = 0; pos < end;) {
    std::uint32_t cp = next_code_point(s, pos);
    if (!is_space(cp)) keep = pos;
  }
  return keep;
}

std::size_t lstrip_offset(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    auto c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {
      if (!is_space(c)) break;
      ++pos;
      continue;
    }
    std::size_t n = space_length(s, pos);
    if (n == 0) break;
    pos += n;
  }
  return pos;
}

std::string_view strip(std::string_view s) {
  s = s.substr(0, rstrip_length(s));
  return s.substr(lstrip_offset(s));
}

std::size_t code_point_count(std::string_view s) {
  unsigned char high = 0;
  for (char c : s) high |= static_cast<unsigned char>(c);
  if (high < 0x80) return s.size();
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size(); ++n) next_code_point(s, pos);
  return n;
}

std::vector<std::string> split_chars(std::string_view s) {
  std::vector<std::string> out;
  for (std::size_t pos = 0; pos < s.size();) {
    std::size_t start = pos;
    next_code_point(s, pos);
    out.emplace_back(s.substr(start, pos - start));
  }
  return out;
}

std::size_t byte_offset_of(std::string_view s, std::size_t index) {
  std::size_t ascii = 0;
  while (ascii < s.size() && ascii < index && static_cast<unsigned char>(s[ascii]) < 0x80) ++ascii;
  if (ascii == index || ascii == s.size()) return ascii;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < index && pos < s.size(); ++i) next_code_point(s, pos);
  return pos;
}

namespace {

// Appends `s` case-mapped: ASCII text in place, anything else through ICU's full mapping.
template <bool Upper>
void append_case_mapped(std::string& out, std::string_view s) {
  const std::size_t start = out.size();
  append_text(out, s);
  char* p = out.data() + start;
  char* const end = p + s.size();
  const unsigned char first = Upper ? 'a' : 'A';
  // Letters of the other case differ in bit 5 only. Eight bytes at a time: with each byte's
  // top bit cleared, adding 0x80 - first sets the top bit of bytes from `first` on, and adding
  // 0x80 - (first + 26) that of bytes past the last letter; no sum carries into the next byte.
  constexpr std::uint64_t ones = 0x0101010101010101u;
  constexpr std::uint64_t tops = ones * 0x80;
  std::uint64_t high = 0;
  for (; end - p >= 8; p += 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    high |= w;
    std::uint64_t low7 = w & ~tops;
    std::uint64_t letters =
        (low7 + ones * (0x80 - first)) & ~(low7 + ones * (0x80 - first - 26)) & ~w & tops;
    w ^= letters >> 2;
    std::memcpy(p, &w, 8);
  }
  for (; p != end; ++p) {
    auto c = static_cast<unsigned char>(*p);
    high |= c;
    *p = static_cast<char>(c ^ (static_cast<unsigned char>(c - first) < 26 ? 0x20 : 0));
  }
  if ((high & tops) == 0) return;
  out.resize(start);
  icu::UnicodeString u = to_icu(s);
  if (Upper) {
    u.toUpper(icu::Locale::getRoot());
  } else {
    u.toLower(icu::Locale::getRoot());
  }
  out += from_icu(u);
}

}  // namespace

void append_upper(std::string& out, std::string_view s) { append_case_mapped<true>(out, s); }

void append_lower(std::string& out, std::string_view s) { append_case_mapped<false>(out, s); }

std::string to_upper(std::string_view s) {
  std::string out;
  append_upper(out, s);
  return out;
}

std::string to_lower(std::string_view s) {
  std::string out;
  append_lower(out, s);
  return out;
}

std::string capitalize(std::string_view s) {
  if (s.empty()) return {};
  std::size_t pos = 0;
  std::uint32_t first = next_code_point(s, pos);
  return title_char(first) + to_lower(s.substr(pos));
}

// Whether the capital sigma at [start, end) ends a word: a cased letter comes before it and
// none after it (case-ignorable characters skipped), so it lower-cases to the final form.
bool is_final_sigma(std::string_view s, std::size_t start, std::size_t end) {
  auto cased = [](std::uint32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED);
  };
  auto ignorable = [](std::uint32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASE_IGNORABLE);
  };
  bool before = false;
  std::vector<std::uint32_t> prefix;
  for (std::size_t p = 0; p < start;) prefix.push_back(next_code_point(s, p));
  for (auto it = prefix.rbegin(); it != prefix.rend(); ++it) {
    if (ignorable(*it)) continue;
    before = cased(*it);
    break;
  }
  if (!before) return false;
  for (std::size_t p = end; p < s.size();) {
    std::uint32_t c = next_code_point(s, p);
    if (ignorable(c)) continue;
    return !cased(c);
  }
  return true;
}

std::string title_words(std::string_view s) {
  std::string out;
  bool previous_cased = false;
  for (std::size_t pos = 0; pos < s.size();) {
    std::size_t start = pos;
    std::uint32_t cp = next_code_point(s, pos);
    std::string_view ch = s.substr(start, pos - start);
    if (previous_cased && cp == 0x03A3) {
      out += is_final_sigma(s, start, pos) ? "\u03c2" : "\u03c3";
      previous_cased = true;
      continue;
    }
    out += previous_cased ? to_lower(ch) : title_char(cp);
    previous_cased = u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_CASED);
  }
  return out;
}

std::string title_filter(std::string_view s) {
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(s);
    bool start = true;
    for (char& c : out) {
      bool sep = c == '-' || c == '(' || c == '{' || c == '[' || c == '<' || c == ' ' ||
                 (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f);
      if (sep) {
        start = true;
        continue;
      }
      if (start) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      } else if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c + 32);
      }
      start = false;
    }
    return out;
  }
  // Pieces alternate between separators ("-", white space, opening brackets) and words.
  auto is_separator = [](std::uint32_t cp) {
    return cp == '-' || cp == '(' || cp == '{' || cp == '[' || cp == '<' || is_space(cp);
  };
  std::string out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t start = pos;
    std::size_t probe = pos;
    bool sep = is_separator(next_code_point(s, probe));
    while (pos < s.size()) {
      std::size_t next = pos;
      if (is_separator(next_code_point(s, next)) != sep) break;
      pos = next;
    }
    std::string_view piece = s.substr(start, pos - start);
    if (sep) {
      out += piece;
    } else {
      std::size_t after_first = 0;
      next_code_point(piece, after_first);
      out += to_upper(piece.substr(0, after_first));
      out += to_lower(piece.substr(after_first));
    }
  }
  return out;
}

bool is_lower(std::string_view s) {
  bool cased = false;
  for (std::size_t pos = 0; pos < s.size();) {
    auto cp = static_cast<UChar32>(next_code_point(s, pos));
    if (u_hasBinaryProperty(cp, UCHAR_UPPERCASE) || u_charType(cp) == U_TITLECASE_LETTER)
      return false;
    if (u_hasBinaryProperty(cp, UCHAR_LOWERCASE)) cased = true;
  }
  return cased;
}

bool is_upper(std::string_view s) {
  bool cased = false;
  for (std::size_t pos = 0; pos < s.size();) {
    auto cp = static_cast<UChar32>(next_code_point(s, pos));
    if (u_hasBinaryProperty(cp, UCHAR_LOWERCASE) || u_charType(cp) == U_TITLECASE_LETTER)
      return false;
    if (u_hasBinaryProperty(cp, UCHAR_UPPERCASE)) cased = true;
  }
  return cased;
}

bool is_word_char(std::uint32_t cp) {
  if (cp < 0x80) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
           cp == '_';
  }
  auto mask = U_GET_GC_MASK(static_cast<UChar32>(cp));
  if (mask & (U_GC_L_MASK | U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) return true;
  return u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_alpha(std::uint32_t cp) {
  return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_L_MASK) != 0;
}

bool is_digit_cp(std::uint32_t cp) {
  auto t = u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE);
  return t == U_NT_DECIMAL || t == U_NT_DIGIT;
}

std::size_t word_count(std::string_view s) {
  std::size_t n = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < s.size();) {
    bool w = is_word_char(next_code_point(s, pos));
    if (w && !in_word) ++n;
    in_word = w;
  }
  return n;
}

}  // namespace jinja::detail
