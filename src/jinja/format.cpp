// Python's two string formatting languages: "%s" % args and "{}".format(args).

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "jinja/builtins.hpp"
#include "jinja/ops.hpp"
#include "jinja/try.hpp"
#include "jinja/unicode.hpp"
#include "jinja/value_impl.hpp"

namespace jinja::detail {

namespace {

// Python's repr of text: single quotes unless the text holds one and no double quote.
std::string py_repr(const Value& v) {
  // Non-text values use their plain string form; only text gets quotes and escapes.
  if (!v.is_string()) return v.to_string();
  const std::string& s = v.as_string();
  // The quote is double only when the text has a single quote and no double quote: it's becomes
  // "it's". Text holding both kinds keeps single quotes and escapes the single one.
  char q = (s.find('\'') != std::string::npos && s.find('"') == std::string::npos) ? '"' : '\'';
  std::string out(1, q);
  for (char c : s) {
    // Only the chosen quote and the backslash get a backslash, so the other quote character passes
    // through unchanged.
    if (c == q || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      // Remaining control bytes and DEL become two-digit lowercase \x escapes, e.g. byte 0x1b
      // gives \x1b. Bytes 0x80 and above pass through, so multibyte UTF-8 stays intact.
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  out += q;
  return out;
}

// Width is counted in code points, not bytes, and fill may be a multibyte character repeated once
// per missing column. A body already at least `width` wide is returned unchanged. Any align value
// other than '<', '^' or '=' pads on the left.
std::string pad(std::string body, std::size_t width, char align, std::string_view fill,
                std::size_t sign_len = 0) {
  std::size_t len = code_point_count(body);
  if (len >= width) return body;
  std::size_t n = width - len;
  std::string fill_n;
  auto repeat = [&](std::size_t k) {
    std::string r;
    for (std::size_t i = 0; i < k; ++i) r += fill;
    return r;
  };
  switch (align) {
    case '<':
      return body + repeat(n);
    case '^':
      // Centering puts the odd column on the right: with 5 columns missing, 2 go before the body
      // and 3 after.
      return repeat(n / 2) + body + repeat(n - n / 2);
    case '=':
      // Padding goes after the first sign_len bytes. Body "-0x1f" with sign_len 3 and width 8
      // gives "-0x" + "000" + "1f".
      return body.substr(0, sign_len) + repeat(n) + body.substr(sign_len);
    default:
      return repeat(n) + body;
  }
}

// Takes the next positional argument for a '*' width or precision and advances `next`. Bools are
// accepted as ints.
std::expected<std::int64_t, Error> star_arg(std::span<const Value> args, std::size_t& next) {
  if (next >= args.size())
    return std::unexpected(invalid("not enough arguments for format string"));
  const Value& v = args[next++];
  if (!v.is_int() && !v.is_bool()) return std::unexpected(invalid("* wants int"));
  return v.as_int();
}

// Fixed notation with a few decimals by integer arithmetic, which is several times cheaper
// than the general conversion. Gives up (false) when the scaled value is too large or is an
// exact tie, which the general conversion rounds by its own rule.
bool fast_fixed(double d, int precision, std::string& out) {
  // Yields nothing for non-finite input, large scaled values, precision above 9, or exact ties.
  // The caller then uses the general conversion instead.
  auto nearest = scaled_nearest_integer(d, precision);
  if (!nearest) return false;
  std::uint64_t k = *nearest;
  // The digits of k written from the right, with the point `precision` places in.
  char buf[48];
  char* const end = buf + sizeof buf;
  char* p = end;
  int places = precision;
  // Digits are emitted from the right end of buf toward its start, two at a time. For 3.14159 at
  // precision 2, k is 314: the pair "14" is written first, then the point, then the leading "3",
  // giving "3.14".
  for (; places >= 2; places -= 2) {
    put_digit_pair(p, k % 100);
    k /= 100;
  }
  if (places == 1) {
    *--p = static_cast<char>('0' + k % 10);
    k /= 10;
  }
  // Precision 0 writes no point, so 2.6 gives "3".
  if (precision > 0) *--p = '.';
  put_digits(p, k);
  // Checking signbit keeps the minus for -0.0 and for negatives that round to zero, giving "-0.00"
  // as printf does.
  if (std::signbit(d)) *--p = '-';
  out.append(p, static_cast<std::size_t>(end - p));
  return true;
}

}  // namespace

std::optional<std::uint64_t> scaled_nearest_integer(double x, std::int64_t n) {
  // n indexes both ten-entry powers tables, so only 0 to 9 is allowed. The result is the rounded
  // magnitude of x: the sign is dropped here.
  if (n < 0 || n > 9 || !std::isfinite(x)) return std::nullopt;
  double a = std::fabs(x);
  // The bound keeps the scaled magnitude below 2^52, so the integer result also converts to a
  // double exactly.
  if (!(a * k_small_powers_of_ten[n] < 4.0e15)) return std::nullopt;
  // |x| is m * 2^e exactly, so |x| * 10^n is m * 10^n * 2^e: an integer shifted right by -e,
  // whose dropped bits decide the rounding.
  __extension__ using Wide = unsigned __int128;
  static constexpr std::uint64_t powers[] = {1,      10,      100,      1000,      10000,
                                             100000, 1000000, 10000000, 100000000, 1000000000};
  auto bits = std::bit_cast<std::uint64_t>(a);
  // a is non-negative, so the top bits hold only the biased exponent.
  auto biased = static_cast<int>(bits >> 52);
  std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
  if (biased != 0) m |= std::uint64_t{1} << 52;
  // Normal numbers carry an implicit leading 1 with exponent biased-1075; subnormals have none and
  // a fixed exponent of -1074. For 1.0, biased is 1023 and m is 2^52, so e is -52.
  int e = biased == 0 ? -1074 : biased - 1075;
  // A non-negative exponent means |x| is already an integer. The earlier bound keeps this product
  // within 64 bits.
  if (e >= 0) return static_cast<std::uint64_t>((static_cast<Wide>(m) * powers[n]) << e);
  auto shift = static_cast<unsigned>(-e);
  if (n <= 3 && shift < 64) {
    // Below 2^53 * 1000, the product fits in 64 bits.
    std::uint64_t product = m * powers[n];
    std::uint64_t whole = product >> shift;
    std::uint64_t rest = product & ((std::uint64_t{1} << shift) - 1);
    // A remainder above half rounds up. For x = 0.125 and n = 2, m is 2^52 and shift is 55: whole
    // is 12 and rest equals half exactly. That is the tie 12.5, so nothing is returned.
    std::uint64_t half = std::uint64_t{1} << (shift - 1);
    if (rest == half) return std::nullopt;
    return whole + (rest > half ? 1 : 0);
  }
  Wide product = static_cast<Wide>(m) * powers[n];
  // The product is below 2^83: shifted further than that, it is a fraction below one half.
  if (e < -100) return 0;
  Wide whole = product >> shift;
  Wide rest = product - (whole << shift);
  Wide half = Wide{1} << (shift - 1);
  // An exact tie is left to the caller's own rule.
  if (rest == half) return std::nullopt;
  return static_cast<std::uint64_t>(whole) + (rest > half ? 1 : 0);
}

std::optional<double> scaled_nearest(double x, std::int64_t n) {
  // Same rounding, returned as a double. This is exact because the integer stays below 2^53.
  auto k = scaled_nearest_integer(x, n);
  if (!k) return std::nullopt;
  return static_cast<double>(*k);
}

namespace {

std::string c_format(char conv, std::string_view flags, int precision, double d) {
  // Fixed and exponent forms without '#' go through fmt, which rounds exactly as printf does
  // and is much faster; the rest keeps printf's own rules.
  if ((conv == 'f' || conv == 'F' || conv == 'e' || conv == 'E') &&
      flags.find('#') == std::string_view::npos && std::isfinite(d)) {
    // The explicit sign applies only to non-negative values; a minus comes from the digit
    // conversion itself.
    const char* sign = flags.find('+') != std::string_view::npos   ? "+"
                       : flags.find(' ') != std::string_view::npos ? " "
                                                                   : "";
    std::string out(std::signbit(d) ? "" : sign);
    // fast_fixed appends to out only on success, so on a miss out still holds just the sign.
    if ((conv == 'f' || conv == 'F') && fast_fixed(d, precision, out)) return out;
    char buf[128];
    auto format =
        conv == 'f' || conv == 'F' ? std::chars_format::fixed : std::chars_format::scientific;
    auto res = std::to_chars(buf, buf + sizeof buf, d, format, precision);
    // When buf is too small, fmt produces the text instead.
    if (res.ec != std::errc()) return fmt::format("{}{:.{}f}", out, d, precision);
    std::string_view digits(buf, static_cast<std::size_t>(res.ptr - buf));
    if (format == std::chars_format::fixed) {
      out += digits;
      return out;
    }
    // to_chars writes "1.5e+03"; printf's exponent has at least two digits, as here.
    std::size_t e = digits.find('e');
    out += digits.substr(0, e);
    out += conv == 'E' ? 'E' : 'e';
    out += digits.substr(e + 1);
    // Uppercasing the whole result only touches the exponent letter. Infinities and NaN never
    // reach this branch.
    if (conv == 'E')
      for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
  }
  // printf handles 'g', 'G', every '#' form and non-finite values, with a spec built such as
  // "%+#.3g".
  std::string spec = "%";
  spec += flags;
  spec += '.';
  spec += std::to_string(precision);
  spec += conv;
  char buf[512];
  // A negative result gives an empty string. Output of 512 bytes or more is formatted a second
  // time into a buffer of the exact size, and the slot for the terminator is then dropped.
  int n = std::snprintf(buf, sizeof buf, spec.c_str(), d);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof buf)
    return std::string(buf, static_cast<std::size_t>(n));
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), spec.c_str(), d);
  big.pop_back();
  return big;
}

// Base must be at most 16. Digits come out least significant first and are reversed, so 255 in
// base 16 gives "ff".
std::string digits_of(std::uint64_t v, int base, bool upper) {
  if (v == 0) return "0";
  std::string out;
  const char* d = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  while (v > 0) {
    out += d[v % static_cast<unsigned>(base)];
    v /= static_cast<unsigned>(base);
  }
  return std::string(out.rbegin(), out.rend());
}

std::uint64_t magnitude(std::int64_t v) {
  // This avoids negating INT64_MIN directly: -(v+1) fits, and adding 1 in unsigned gives 2^63.
  return v < 0 ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
}

}  // namespace

std::expected<std::string, Error> percent_format(std::string_view f, std::span<const Value> args,
                                                 const Value* mapping, bool strict) {
  // On error the partial text is discarded.
  std::string out;
  JINJA_CHECK(percent_format_into(out, f, args, mapping, strict));
  return out;
}

bool append_fixed_format(std::string& out, std::string_view f, std::span<const Value> args) {
  // Shortcut only for exactly "%.Nf" with a single digit N and one numeric argument. Otherwise it
  // returns false without writing, and the full parser runs. "%.2f" with 3.14159 appends "3.14".
  if (f.size() != 4 || f[0] != '%' || f[1] != '.' || f[2] < '0' || f[2] > '9' || f[3] != 'f' ||
      args.size() != 1 || !args[0].is_number())
    return false;
  if (!fast_fixed(args[0].as_double(), f[2] - '0', out))
    out += c_format('f', "", f[2] - '0', args[0].as_double());
  return true;
}

std::expected<void, Error> percent_format_into(std::string& out, std::string_view f,
                                               std::span<const Value> args, const Value* mapping,
                                               bool strict) {
  if (mapping == nullptr && append_fixed_format(out, f, args)) return {};
  // out may already hold text, so the size limit counts only what this call appends.
  const std::size_t written_before = out.size();
  std::size_t next = 0;
  bool used_mapping = false;
  for (std::size_t i = 0; i < f.size();) {
    char c = f[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    if (i >= f.size()) return std::unexpected(invalid("incomplete format"));
    const Value* arg = nullptr;
    // Parentheses nest inside a key, so "%(a(b))s" looks up "a(b)".
    if (f[i] == '(') {
      if (mapping == nullptr) return std::unexpected(invalid("format requires a mapping"));
      int depth = 1;
      std::size_t start = ++i;
      while (i < f.size() && depth > 0) {
        if (f[i] == '(') ++depth;
        if (f[i] == ')') --depth;
        ++i;
      }
      if (depth > 0) return std::unexpected(invalid("incomplete format key"));
      // i has moved past the closing parenthesis, so i-1 excludes it from the key.
      std::string key(f.substr(start, i - 1 - start));
      arg = mapping->as_map().find(key);
      if (arg == nullptr) return std::unexpected(invalid("format key `" + key + "` not given"));
      used_mapping = true;
    }
    std::string flags;
    while (i < f.size() && std::string_view("-+ #0").find(f[i]) != std::string_view::npos)
      flags += f[i++];
    std::int64_t width = 0;
    if (i < f.size() && f[i] == '*') {
      ++i;
      JINJA_TRY(w, star_arg(args, next));
      width = w;
      // A negative '*' width means left alignment, as in printf: -5 becomes the '-' flag with
      // width 5.
      if (width < 0) {
        flags += '-';
        width = -width;
      }
    } else {
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        width = width * 10 + (f[i++] - '0');
        if (width > static_cast<std::int64_t>(k_max_size))
          return std::unexpected(invalid("format width too large"));
      }
    }
    int precision = -1;
    if (i < f.size() && f[i] == '.') {
      ++i;
      precision = 0;
      if (i < f.size() && f[i] == '*') {
        ++i;
        JINJA_TRY(p, star_arg(args, next));
        // A '*' precision is clamped to 0..10000 rather than rejected, so a negative value acts as
        // 0.
        precision = static_cast<int>(std::clamp<std::int64_t>(p, 0, 10000));
      } else {
        while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
          precision = precision * 10 + (f[i++] - '0');
          if (precision > 10000) return std::unexpected(invalid("format precision too large"));
        }
      }
    }
    while (i < f.size() && (f[i] == 'h' || f[i] == 'l' || f[i] == 'L')) ++i;
    if (i >= f.size()) return std::unexpected(invalid("incomplete format"));
    char conv = f[i++];
    // "%%" consumes no argument, and any flags or width before it are ignored.
    if (conv == '%') {
      out += '%';
      continue;
    }
    // A mapping key takes precedence; otherwise the next positional argument is used.
    if (arg == nullptr) {
      if (next >= args.size())
        return std::unexpected(invalid("not enough arguments for format string"));
      arg = &args[next++];
    }
    const Value& v = *arg;
    // Undefined values are rejected only in strict mode; otherwise they are formatted like any
    // other value.
    if (v.is_undefined() && strict) return std::unexpected(undefined_error(v));
    bool left = flags.find('-') != std::string::npos;
    // '-' overrides '0', as in printf.
    bool zero = flags.find('0') != std::string::npos && !left;
    bool plus = flags.find('+') != std::string::npos;
    bool space = flags.find(' ') != std::string::npos;
    bool alt = flags.find('#') != std::string::npos;
    std::string body;
    std::size_t sign_len = 0;
    switch (conv) {
      case 's':
      case 'r':
      case 'a': {
        body = conv == 's' ? v.to_string() : py_repr(v);
        // Precision truncates by code points, never splitting a multibyte character.
        if (precision >= 0)
          body = body.substr(0, byte_offset_of(body, static_cast<std::size_t>(precision)));
        zero = false;
        break;
      }
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        std::int64_t n;
        if (v.is_int() || v.is_bool()) {
          n = v.as_int();
        } else if (v.is_double() && (conv == 'd' || conv == 'i' || conv == 'u')) {
          double t = std::trunc(v.as_double());
          if (!std::isfinite(t) || std::fabs(t) >= 9.2e18)
            return std::unexpected(invalid("cannot convert float to integer"));
          n = static_cast<std::int64_t>(t);
        } else if (conv == 'd' || conv == 'i' || conv == 'u') {
          return std::unexpected(invalid(
              fmt::format("%{} format: a real number is required, not {}", conv, type_name(v))));
        } else {
          return std::unexpected(invalid(
              fmt::format("%{} format: an integer is required, not {}", conv, type_name(v))));
        }
        int base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X') ? 16 : 10;
        std::string digits = digits_of(magnitude(n), base, conv == 'X');
        // Precision sets a minimum digit count ahead of any prefix: "%.5d" of 42 gives "00042".
        if (precision >= 0 && digits.size() < static_cast<std::size_t>(precision))
          digits.insert(0, static_cast<std::size_t>(precision) - digits.size(), '0');
        // "%#x" of -255 gives "-0xff" with sign_len 3, so zero padding lands after "0x".
        std::string prefix = n < 0 ? "-" : plus ? "+" : space ? " " : "";
        if (alt && base == 8) prefix += "0o";
        if (alt && base == 16) prefix += conv == 'X' ? "0X" : "0x";
        body = prefix + digits;
        sign_len = prefix.size();
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G': {
        auto d = number_of(v);
        if (!d)
          return std::unexpected(invalid(fmt::format("must be real number, not {}", type_name(v))));
        std::string cflags;
        if (plus) cflags += '+';
        if (space) cflags += ' ';
        if (alt) cflags += '#';
        // Float conversions default to six digits of precision, as printf does.
        body = c_format(conv, cflags, precision < 0 ? 6 : precision, *d);
        sign_len = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
        // inf and nan are padded with spaces even under the '0' flag.
        if (!std::isfinite(*d)) zero = false;
        break;
      }
      case 'c': {
        if (v.is_int() || v.is_bool()) {
          // The check keeps the value within the Unicode code point range before it is encoded as
          // UTF-8.
          if (v.as_int() < 0 || v.as_int() > 0x10FFFF)
            return std::unexpected(invalid("%c arg not in range(0x110000)"));
          append_utf8(body, static_cast<std::uint32_t>(v.as_int()));
        } else if (v.is_string() && code_point_count(v.as_string()) == 1) {
          body = v.as_string();
        } else {
          return std::unexpected(invalid("%c requires an int or a single character"));
        }
        zero = false;
        break;
      }
      default:
        return std::unexpected(
            invalid(fmt::format("unsupported format character '{}' (0x{:x}) at index {}", conv,
                                static_cast<unsigned>(static_cast<unsigned char>(conv)), i - 1)));
    }
    // Width 0 means no padding at all.
    auto w = static_cast<std::size_t>(width);
    if (w == 0) {
      out += body;
    } else if (left) {
      out += pad(std::move(body), w, '<', " ");
    } else if (zero) {
      out += pad(std::move(body), w, '=', "0", sign_len);
    } else {
      out += pad(std::move(body), w, '>', " ");
    }
    // The limit is checked after every conversion, so a runaway width fails early.
    if (out.size() - written_before > k_max_size)
      return std::unexpected(invalid("formatted text too large"));
  }
  // Leftover positional arguments are an error, unless a mapping was given and either a key was
  // used or there is exactly one argument.
  if (next < args.size() && !(mapping != nullptr && (used_mapping || args.size() == 1)))
    return std::unexpected(invalid("not all arguments converted during string formatting"));
  return {};
}

namespace {

// Holds a parsed brace spec. A '\0' align or type means not given; sign '-' marks negatives only;
// width 0 and precision -1 mean not given.
struct Spec {
  std::string fill = " ";
  char align = '\0';
  char sign = '-';
  bool alt = false;
  bool zero = false;
  std::size_t width = 0;
  char grouping = '\0';
  int precision = -1;
  char type = '\0';
};

// Reads [[fill]align][sign][#][0][width][grouping][.precision][type] in that fixed order, with at
// most one type character. "*^10" gives fill "*", align '^' and width 10. "10.2fx" fails because
// text remains after the type.
std::expected<Spec, Error> parse_spec(std::string_view s) {
  Spec spec;
  std::size_t i = 0;
  auto is_align = [](char c) { return c == '<' || c == '>' || c == '^' || c == '='; };
  if (!s.empty()) {
    std::string_view first = utf8_char_at(s, 0);
    // A leading character counts as fill only when an align character follows it. So "<<5" fills
    // with '<', while "<5" is just left alignment.
    if (first.size() < s.size() && is_align(s[first.size()])) {
      spec.fill = std::string(first);
      spec.align = s[first.size()];
      i = first.size() + 1;
    } else if (is_align(s[0])) {
      spec.align = s[0];
      i = 1;
    }
  }
  if (i < s.size() && (s[i] == '+' || s[i] == '-' || s[i] == ' ')) spec.sign = s[i++];
  if (i < s.size() && s[i] == '#') {
    spec.alt = true;
    ++i;
  }
  if (i < s.size() && s[i] == '0') {
    spec.zero = true;
    ++i;
  }
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    spec.width = spec.width * 10 + static_cast<std::size_t>(s[i++] - '0');
    if (spec.width > k_max_size) return std::unexpected(invalid("format width too large"));
  }
  if (i < s.size() && (s[i] == ',' || s[i] == '_')) spec.grouping = s[i++];
  if (i < s.size() && s[i] == '.') {
    ++i;
    spec.precision = 0;
    bool any = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      spec.precision = spec.precision * 10 + (s[i++] - '0');
      any = true;
      if (spec.precision > 10000) return std::unexpected(invalid("format precision too large"));
    }
    // A '.' with no digits after it is rejected.
    if (!any) return std::unexpected(invalid("format specifier missing precision"));
  }
  if (i < s.size()) spec.type = s[i++];
  if (i != s.size()) return std::unexpected(invalid("invalid format specifier"));
  return spec;
}

std::string group_digits(std::string digits, char sep, std::size_t every) {
  std::string out;
  std::size_t n = digits.size();
  for (std::size_t i = 0; i < n; ++i) {
    // A separator goes before each position whose remaining digit count is a multiple of `every`,
    // never at the start. "1234567" gives "1,234,567", and "deadbeef" with '_' and 4 gives
    // "dead_beef".
    if (i > 0 && (n - i) % every == 0) out += sep;
    out += digits[i];
  }
  return out;
}

std::expected<std::string, Error> format_value(const Value& v, std::string_view spec_text) {
  // An empty spec gives the plain string form, the same as str().
  if (spec_text.empty()) return v.to_string();
  JINJA_TRY(spec, parse_spec(spec_text));
  std::string body;
  std::size_t sign_len = 0;
  char default_align = '>';
  bool numeric = v.is_int() || v.is_double() || v.is_bool();
  if (!numeric) {
    // Non-numbers accept only text, with no type or type 's'. Any other value with a spec is an
    // error.
    if (!v.is_string() || (spec.type != '\0' && spec.type != 's'))
      return std::unexpected(
          invalid(fmt::format("unsupported format `{}` for {}", spec_text, type_name(v))));
    body = v.as_string();
    if (spec.precision >= 0)
      body = body.substr(0, byte_offset_of(body, static_cast<std::size_t>(spec.precision)));
    // Text aligns left by default; numbers align right.
    default_align = '<';
  } else {
    char t = spec.type;
    // Ints and bools stay integral for integer type codes or no type. Float codes send them down
    // the float path, so 5 with ".2f" gives "5.00".
    bool as_int = (v.is_int() || v.is_bool()) && (t == '\0' || t == 'd' || t == 'b' || t == 'o' ||
                                                  t == 'x' || t == 'X' || t == 'c' || t == 'n');
    std::string sign;
    if (as_int) {
      std::int64_t n = v.as_int();
      if (t == 'c') {
        // 'c' writes the code point as UTF-8 with no sign, grouping or prefix, so sign_len stays
        // 0.
        append_utf8(body, static_cast<std::uint32_t>(n));
      } else {
        int base = t == 'b' ? 2 : t == 'o' ? 8 : (t == 'x' || t == 'X') ? 16 : 10;
        std::string digits = digits_of(magnitude(n), base, t == 'X');
        // Grouping is applied every 3 digits in decimal and every 4 in other bases, before the
        // sign and prefix are added.
        if (spec.grouping) digits = group_digits(digits, spec.grouping, base == 10 ? 3 : 4);
        sign = n < 0 ? "-" : spec.sign == '+' ? "+" : spec.sign == ' ' ? " " : "";
        if (spec.alt && base != 10)
          sign += base == 2 ? "0b" : base == 8 ? "0o" : t == 'X' ? "0X" : "0x";
        body = sign + digits;
      }
    } else {
      if (t != '\0' && std::string_view("eEfFgGn%").find(t) == std::string_view::npos)
        return std::unexpected(invalid(fmt::format("unknown format code '{}' for float", t)));
      double d = v.as_double();
      std::string text;
      // Text is built from the magnitude alone; the sign is prepended afterwards.
      if (t == '\0' && spec.precision < 0) {
        text = v.is_double() ? format_double(std::fabs(d)) : std::to_string(magnitude(v.as_int()));
      } else {
        // No type and 'n' behave as 'g'. '%' is 'f' on the value times 100, so 0.256 with ".1%"
        // gives "25.6%".
        char conv = t == '\0' || t == 'n' ? 'g' : t == '%' ? 'f' : t;
        double x = t == '%' ? std::fabs(d) * 100 : std::fabs(d);
        text = c_format(conv, spec.alt ? "#" : "", spec.precision < 0 ? 6 : spec.precision, x);
        if (t == '%') text += '%';
        // With a precision but no type, a result with no point or exponent gets ".0": 3.0 with
        // ".3" gives "3.0".
        if (t == '\0' && text.find_first_of(".e") == std::string::npos && std::isfinite(d))
          text += ".0";
      }
      if (spec.grouping) {
        // Only the leading run of integer digits is grouped, stopping at '.', 'e' or '%'. For inf
        // or nan the run is empty.
        std::size_t end = text.find_first_not_of("0123456789");
        if (end == std::string::npos) end = text.size();
        text = group_digits(text.substr(0, end), spec.grouping, 3) + text.substr(end);
      }
      // -0.0 counts as negative; NaN never takes a minus.
      bool negative = std::signbit(d) && !std::isnan(d);
      sign = negative ? "-" : spec.sign == '+' ? "+" : spec.sign == ' ' ? " " : "";
      body = sign + text;
    }
    sign_len = sign.size();
  }
  char align = spec.align;
  std::string fill = spec.fill;
  // The '0' flag takes effect only for numbers with no explicit alignment. It pads with zeros
  // after the sign: "08.2f" of -3.14159 gives "-0003.14".
  if (align == '\0' && spec.zero && numeric) {
    align = '=';
    fill = "0";
  }
  if (align == '\0') align = default_align;
  return pad(std::move(body), spec.width, align, fill, sign_len);
}

}  // namespace

// Literal text is copied, "{{" and "}}" become single braces, and each replacement field is
// resolved, converted and formatted. A field is resolved in order: head name, attribute or index
// chain, '!' conversion, nested spec expansion, then format_value.
std::expected<std::string, Error> brace_format(std::string_view f, const CallArgs& args,
                                               bool strict) {
  std::string out;
  std::size_t auto_index = 0;
  bool manual = false;
  bool automatic = false;
  for (std::size_t i = 0; i < f.size();) {
    char c = f[i];
    if (c == '}') {
      if (i + 1 < f.size() && f[i + 1] == '}') {
        out += '}';
        i += 2;
        continue;
      }
      // A lone '}' outside a field is an error.
      return std::unexpected(invalid("single '}' encountered in format string"));
    }
    if (c != '{') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < f.size() && f[i + 1] == '{') {
      out += '{';
      i += 2;
      continue;
    }
    // Find the matching close brace, allowing one level of nesting in the spec.
    std::size_t j = i + 1;
    int depth = 1;
    // Brace depth is tracked so j stops at the matching close brace: "{0:{1}}" yields the field
    // "0:{1}".
    while (j < f.size() && depth > 0) {
      if (f[j] == '{') ++depth;
      if (f[j] == '}') --depth;
      if (depth > 0) ++j;
    }
    if (j >= f.size()) return std::unexpected(invalid("expected '}' before end of string"));
    std::string_view field = f.substr(i + 1, j - i - 1);
    i = j + 1;
    std::size_t colon = std::string_view::npos;
    std::size_t bang = std::string_view::npos;
    // Only '!' and ':' outside square brackets split the field, so "{0[a:b]}" keeps "a:b" as a
    // key. The first ':' ends the scan, so a '!' inside the spec is ignored.
    for (std::size_t k = 0, brackets = 0; k < field.size(); ++k) {
      if (field[k] == '[') ++brackets;
      if (field[k] == ']' && brackets > 0) --brackets;
      if (brackets == 0 && field[k] == '!' && bang == std::string_view::npos) bang = k;
      if (brackets == 0 && field[k] == ':') {
        colon = k;
        break;
      }
    }
    std::string_view name = field.substr(0, std::min(bang, colon));
    char conversion = '\0';
    if (bang != std::string_view::npos && bang < colon) {
      // The conversion must be a single character followed by ':' or the end of the field;
      // "{0!rx}" is an error.
      if (bang + 2 != std::min(colon, field.size()))
        return std::unexpected(invalid("expected ':' after conversion specifier"));
      conversion = field[bang + 1];
    }
    std::string spec(colon == std::string_view::npos ? std::string_view()
                                                     : field.substr(colon + 1));
    std::size_t head_end = name.find_first_of(".[");
    std::string_view head = name.substr(0, head_end);
    const Value* base = nullptr;
    // An empty head takes the next automatic index. Mixing automatic and manual numbering fails in
    // either direction.
    if (head.empty()) {
      if (manual)
        return std::unexpected(invalid("cannot switch from manual field numbering to automatic"));
      automatic = true;
      if (auto_index >= args.positional.size())
        return std::unexpected(
            invalid(fmt::format("replacement index {} out of range", auto_index)));
      base = &args.positional[auto_index++];
    } else if (head.find_first_not_of("0123456789") == std::string_view::npos) {
      if (automatic)
        return std::unexpected(invalid("cannot switch from automatic field numbering to manual"));
      manual = true;
      // Heads with more than nine digits are treated as out of range, so stoul never sees an
      // oversized number.
      std::size_t idx = head.size() > 9 ? args.positional.size() : std::stoul(std::string(head));
      if (idx >= args.positional.size())
        return std::unexpected(invalid(fmt::format("replacement index {} out of range", head)));
      base = &args.positional[idx];
    } else {
      // Any other head is looked up among the named arguments.
      base = args.find(head);
      if (base == nullptr)
        return std::unexpected(invalid(fmt::format("format key `{}` not given", head)));
    }
    // A copy, so lookups along the chain can replace v without touching args.
    Value v = *base;
    std::string_view rest =
        head_end == std::string_view::npos ? std::string_view() : name.substr(head_end);
    while (!rest.empty()) {
      if (rest[0] == '.') {
        rest.remove_prefix(1);
        std::size_t end = rest.find_first_of(".[");
        std::string_view attr = rest.substr(0, end);
        v = get_attr(v, attr, attr);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
      } else {
        std::size_t end = rest.find(']');
        if (end == std::string_view::npos)
          return std::unexpected(invalid("missing ']' in format string"));
        std::string_view key = rest.substr(1, end - 1);
        // An all-digit key shorter than 18 digits becomes an int index. Any other key stays text:
        // "[0]" is 0, while "[-1]" and "[name]" are strings.
        if (!key.empty() && key.find_first_not_of("0123456789") == std::string_view::npos &&
            key.size() < 18)
          v = get_item(v, Value(static_cast<std::int64_t>(std::stoll(std::string(key)))), key);
        else
          v = get_item(v, Value(std::string(key)), key);
        rest.remove_prefix(end + 1);
      }
      // An undefined step in a lookup chain always fails, while an undefined head alone fails only
      // in strict mode.
      if (v.is_undefined()) return std::unexpected(undefined_error(v));
    }
    if (v.is_undefined() && strict) return std::unexpected(undefined_error(v));
    // After a conversion the value is text, so the spec is applied under the text rules.
    if (conversion == 'r' || conversion == 'a') {
      v = Value(py_repr(v));
    } else if (conversion == 's') {
      v = Value(v.to_string());
    } else if (conversion != '\0') {
      return std::unexpected(invalid(fmt::format("unknown conversion specifier {}", conversion)));
    }
    // Replacement fields inside the spec are expanded first by a recursive call over the same
    // arguments. "{0:{1}}" with argument 1 equal to 8 uses the spec "8".
    if (spec.find('{') != std::string::npos) {
      CallArgs nested = args;
      auto expanded = brace_format(spec, nested, strict);
      if (!expanded) return expanded;
      spec = *expanded;
    }
    JINJA_TRY(text, format_value(v, spec));
    out += text;
    // The size limit is checked after each field.
    if (out.size() > k_max_size) return std::unexpected(invalid("formatted text too large"));
  }
  return out;
}

}  // namespace jinja::detail
