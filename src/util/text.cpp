#include "util/text.hpp"

#include <fmt/format.h>

#include "util/unicode.hpp"

namespace vorla::util {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string pad_scalars(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t count = scalar_count(text);
  if (count < width) out.append(width - count, ' ');
  return out;
}

std::string escape_controls(std::string_view text, KeptControls kept) {
  const auto plain = [](unsigned char c) { return c >= 0x20 && c < 0x7F; };
  std::size_t pos = 0;
  while (pos < text.size() && plain(static_cast<unsigned char>(text[pos]))) ++pos;
  if (pos == text.size()) return std::string(text);

  std::string out(text.substr(0, pos));
  out.reserve(text.size() + 8);
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (plain(byte)) {
      out.push_back(static_cast<char>(byte));
      ++pos;
      continue;
    }
    if (byte < 0x80) {
      const bool keep = kept == KeptControls::line_feed_and_tab && (byte == '\n' || byte == '\t');
      if (keep) {
        out.push_back(static_cast<char>(byte));
      } else if (byte == '\n') {
        out += "\\n";
      } else if (byte == '\r') {
        out += "\\r";
      } else if (byte == '\t') {
        out += "\\t";
      } else if (byte == 0x7F) {
        out += "\\u007f";  // as JSON would write it, so escaped JSON text stays JSON
      } else {
        out += fmt::format("\\x{:02x}", byte);
      }
      ++pos;
      continue;
    }
    const Utf8Step step = decode_utf8(text, pos);
    if (step.valid && step.scalar >= 0x80 && step.scalar <= 0x9F) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(step.scalar));
    } else if (step.valid) {
      out.append(text.substr(pos, step.length));
    } else {
      append_utf8(out, U'\uFFFD');
    }
    pos += step.length;
  }
  return out;
}

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) return true;
    // U+0080 to U+009F are encoded as C2 80 to C2 9F.
    if (byte == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

}  // namespace vorla::util
