/*
 * Byte-level text helpers: ASCII case folding and trimming, shell quoting, escaping of control
 * characters for display, strict decimal parsing and an edit distance. The functions share no
 * state. The ones that must respect UTF-8, pad_scalars and escape_controls, walk the text with
 * decode_utf8 or count it with scalar_count, so each malformed byte counts as one scalar and is
 * never merged with its neighbours.
 */
#include "util/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <vector>

#include <fmt/format.h>

#include "util/unicode.hpp"

namespace vorla::util {
namespace {

// Only A to Z change, so every byte of a multi-byte UTF-8 sequence, all 0x80 or above, passes
// through untouched.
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

// The size check first keeps the index valid in both texts; bytes are compared after lower-casing
// A to Z only.
bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Strips only the six ASCII blanks; a no-break space or other Unicode space stays (trim_unicode
// handles those). The result views the caller's text.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Pads by scalar count, not display width: "é" (two bytes, one scalar) padded to 3 gets two
// blanks, and a wide character still counts as one.
std::string pad_scalars(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t count = scalar_count(text);
  if (count < width) out.append(width - count, ' ');
  return out;
}

// Every byte but the single quote is literal inside single quotes; a quote closes the word, adds
// an escaped quote and reopens it, so "it's" becomes 'it'\''s'.
std::string shell_quote(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string escape_controls(std::string_view text, KeptControls kept) {
  const auto plain = [](unsigned char c) { return c >= 0x20 && c < 0x7F; };
  // Fast path: text that is all printable ASCII is returned as a copy without any escaping work.
  std::size_t pos = 0;
  while (pos < text.size() && plain(static_cast<unsigned char>(text[pos]))) ++pos;
  if (pos == text.size()) return std::string(text);

  // The printable prefix already scanned is copied once, and the loop resumes at the first byte
  // that needs a look.
  std::string out(text.substr(0, pos));
  out.reserve(text.size() + 8);
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (plain(byte)) {
      out.push_back(static_cast<char>(byte));
      ++pos;
      continue;
    }
    // Below 0x80 and not printable means a C0 control or DEL: kept when asked, else written as a
    // short escape or as \xNN, e.g. ESC (0x1B) becomes \x1b.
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

// Scans bytes instead of decoding: 0xC2 can only be a lead byte, so C2 followed by 80 to 9F is
// always an encoded C1 control.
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

// The shape is checked first, so "+" or "-" alone, blanks and other characters give nothing before
// from_chars runs.
std::optional<std::int64_t> parse_decimal_integer(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes a "-" but not a "+".
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value outside the 64-bit range, e.g. 9223372036854775808, comes back as result_out_of_range
  // and gives nothing rather than a clamped number.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_decimal_number(std::string_view text) {
  // The shape is checked here: from_chars would also take "inf", "nan" and hexadecimal forms.
  std::size_t i = 0;
  // Advances i over a run of digits and reports whether there was at least one, which rejects "1."
  // and ".5".
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i > start;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // Remembered so that a leading "+" can be skipped for from_chars; the mantissa needs a digit, so
  // text is non-empty wherever text.front() is read below.
  const std::size_t mantissa = i;
  if (!digits()) return std::nullopt;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits()) return std::nullopt;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  double value = 0;
  const char* first = text.data() + (text.front() == '+' ? mantissa : 0);
  const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
  // An exponent beyond the double range, e.g. "1e400", fails here and gives nothing.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Optimal string alignment over bytes: a swapped pair counts once, e.g. "ab" to "ba" is 1 through
// before[0] + 1, where substitutions alone would need 2.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // Three rows: the one two back is needed for a swap of neighbours.
  std::vector<std::size_t> before(b.size() + 1);
  std::vector<std::size_t> previous(b.size() + 1);
  std::vector<std::size_t> current(b.size() + 1);
  // Row 0: turning the empty prefix of a into the first j bytes of b takes j insertions.
  std::iota(previous.begin(), previous.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        current[j] = std::min(current[j], before[j - 2] + 1);
      }
    }
    // Rotates the three buffers without copying: the oldest row becomes current and is fully
    // overwritten in the next pass, so previous holds the last row at the end. An empty a skips
    // the loop and gives the size of b.
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return previous[b.size()];
}

}  // namespace vorla::util
