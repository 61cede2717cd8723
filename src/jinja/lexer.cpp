/*
 * Splits template source into a flat token vector ending in an eof token. Text outside tags
 * becomes data tokens, `{{ }}` and `{% %}` tags become begin and end markers around name, number,
 * string and operator tokens, comments yield nothing, and a raw block's body becomes one data
 * token. Lexer::run finds each opener, trims the preceding text by the tag's `-`/`+` modifier and
 * the lstrip option, then hands off to lex_raw, lex_comment or lex_tag, each returning the
 * position after its closing delimiter. Failures come back as std::expected errors, while
 * exceeding the token limit throws. The free functions outside the lexer normalize line breaks,
 * recover token offsets and columns, and format errors with a quoted excerpt.
 */
#include "jinja/lexer.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "jinja/unicode.hpp"

namespace jinja::detail {

namespace {

// Every byte from 0x80 up counts, so any UTF-8 sequence may start a name candidate; lex_name then
// judges it by code point.
bool is_ident_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}
bool is_ident_char(unsigned char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }
// ASCII-only fast path for the body of a name; it stops at the first non-ASCII byte so lex_tag can
// switch to lex_name.
bool is_ascii_ident_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= '0' && c <= '9');
}

// Characters a name is read over: word characters and the marks and connectors that may
// continue an identifier. The run is a name only if it is an identifier (see lex_name).
bool is_name_run_char(std::uint32_t cp) {
  return is_word_char(cp) || u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_XID_CONTINUE);
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Single-use lexer over one source: run hands its token vector out by move. Tokens keep views into
// the source, or into the arena for strings with escapes, so both must outlive the result.
class Lexer {
 public:
  Lexer(std::string_view source, const LexOptions& opts, Arena& arena)
      : m_src(source), m_opts(opts), m_arena(arena) {
    // Roughly one token per few source bytes; growing the vector moves every token each time.
    m_tokens.reserve(std::min(m_src.size() / 6 + 8, m_opts.max_tokens));
  }

  // `pos` is the start of text not yet consumed. `line_starting` records whether the previous tag
  // ended just after a line break, so lstrip_tail knows whether the next text chunk begins a line.
  std::expected<std::vector<Token>, Error> run() {
    std::size_t pos = 0;
    bool line_starting = true;
    while (pos < m_src.size()) {
      std::size_t open = find_open(pos);
      if (open == std::string::npos) {
        push_data(pos, m_src.substr(pos));
        break;
      }
      // find_open only returns an index whose next byte exists and is one of these three.
      char kind = m_src[open + 1];  // '{', '%' or '#'
      char modifier = open + 2 < m_src.size() ? m_src[open + 2] : '\0';
      // Any other byte after the opener belongs to the tag body, so it is not treated as a
      // modifier.
      if (modifier != '-' && modifier != '+') modifier = '\0';
      // Nonzero only for a `{% raw %}` opener, where it is the position after that tag's close,
      // which is always past `open`.
      std::size_t raw_end = kind == '%' ? match_raw_begin(open) : 0;

      std::string_view text(m_src.data() + pos, open - pos);
      // A `-` strips all trailing white space from the text before the tag, a `+` disables
      // lstrip_blocks for it, and lstrip never applies before `{{`.
      if (modifier == '-') {
        text = text.substr(0, rstrip_length(text));
      } else if (modifier != '+' && m_opts.lstrip_blocks && kind != '{') {
        text = lstrip_tail(text, line_starting);
      }
      push_data(pos, text);

      if (raw_end != 0) {
        auto next = lex_raw(open, raw_end);
        if (!next) return std::unexpected(next.error());
        pos = *next;
      } else if (kind == '#') {
        auto next = lex_comment(open);
        if (!next) return std::unexpected(next.error());
        pos = *next;
      } else {
        // With a modifier the opener is three bytes long, so the `-` or `+` is not lexed as a
        // minus or plus operator.
        auto next = lex_tag(open, kind, modifier != '\0' ? 3 : 2);
        if (!next) return std::unexpected(next.error());
        pos = *next;
      }
      line_starting = pos > 0 && m_src[pos - 1] == '\n';
    }
    // The eof token's int_value is the source size, which is the offset just past the end, like
    // every other token's offset.
    Token eof;
    eof.type = Tok::eof;
    eof.line = line_at(m_src.size());
    eof.int_value = static_cast<std::int64_t>(m_src.size());
    m_tokens.push_back(std::move(eof));
    return std::move(m_tokens);
  }

 private:
  // Whether `s` occurs at `p`; compared byte by byte, as these are all two- to six-byte marks.
  bool at(std::size_t p, std::string_view s) const {
    // False whenever fewer than s.size() bytes remain, including when p is past the end; checking
    // by subtraction cannot overflow.
    if (p > m_src.size() || m_src.size() - p < s.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
      if (m_src[p + i] != s[i]) return false;
    return true;
  }

  int line_at(std::size_t pos) {
    // Positions are requested in increasing order, so the count only moves forward.
    if (pos < m_line_pos) {
      m_line_pos = 0;
      m_line = 1;
    }
    // Locals, so that the count runs in registers rather than through the members.
    const char* text = m_src.data();
    // Clamped so the eof position, which equals the size, counts every line break.
    std::size_t end = std::min(pos, m_src.size());
    int line = m_line;
    for (std::size_t i = m_line_pos; i < end; ++i) line += text[i] == '\n' ? 1 : 0;
    if (end > m_line_pos) m_line_pos = end;
    m_line = line;
    return line;
  }

  void push_data(std::size_t pos, std::string_view text) {
    // Adjacent tags or fully stripped text leave nothing, and no empty data token is made.
    if (text.empty()) return;
    push(Tok::data, pos, text);
  }

  // The token limit is reported by exception rather than through the expected result. int_value
  // holds the source offset here; lex_number then overwrites it with the literal's value.
  void push(Tok type, std::size_t pos, std::string_view text, Op op = Op::none) {
    if (m_tokens.size() >= m_opts.max_tokens) [[unlikely]]
      throw TreeTooLarge{};
    Token& t = m_tokens.emplace_back();
    t.type = type;
    t.op = op;
    t.line = line_at(pos);
    t.text = text;
    t.int_value = static_cast<std::int64_t>(pos);
  }

  // Returns the index of a `{` followed by `{`, `%` or `#`. For example, in "a{b{{x" the `{` at 1
  // is skipped and 3 is returned. A `{` as the last byte is not an opener, so it stays in the
  // data.
  std::size_t find_open(std::size_t pos) const {
    while (true) {
      std::size_t p = m_src.find('{', pos);
      if (p == std::string::npos || p + 1 >= m_src.size()) return std::string::npos;
      char c = m_src[p + 1];
      if (c == '{' || c == '%' || c == '#') return p;
      pos = p + 1;
    }
  }

  // The white space between the last line break and a block tag goes when nothing else stands
  // on that line before the tag.
  std::string_view lstrip_tail(std::string_view text, bool line_starting) const {
    // For example, "a\n  " before `{%` becomes "a\n". With no break in the text, it is trimmed
    // only when the text itself began a line. Otherwise it is kept whole unless lstrip_offset
    // covers the entire last line.
    std::size_t nl = text.rfind('\n');
    std::size_t l_pos = nl == std::string_view::npos ? 0 : nl + 1;
    if (l_pos == 0 && !line_starting) return text;
    if (lstrip_offset(text.substr(l_pos)) != text.size() - l_pos) return text;
    return text.substr(0, l_pos);
  }

  std::size_t skip_space(std::size_t pos) const {
    while (pos < m_src.size()) {
      // ASCII decides here; only other bytes need the code point.
      auto c = static_cast<unsigned char>(m_src[pos]);
      if (c < 0x80) {
        // ASCII white space here is 0x09 to 0x0D plus 0x1C to 0x20; space_length measures
        // non-ASCII white space in bytes and returns 0 for anything else.
        if (!((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20))) break;
        ++pos;
        continue;
      }
      std::size_t n = space_length(m_src, pos);
      if (n == 0) break;
      pos += n;
    }
    return pos;
  }

  // Returns the position after "{% raw %}" (with its whitespace control), or 0.
  std::size_t match_raw_begin(std::size_t open) const {
    // The opener's own modifier is skipped, and "raw" must be a whole word, so "rawx" leaves this
    // as an ordinary tag.
    std::size_t p = open + 2;
    if (p < m_src.size() && (m_src[p] == '-' || m_src[p] == '+')) ++p;
    p = skip_space(p);
    if (!at(p, "raw")) return 0;
    p += 3;
    if (p < m_src.size() && is_ident_char(static_cast<unsigned char>(m_src[p]))) return 0;
    p = skip_space(p);
    // A `-%}` also eats the white space that starts the raw body.
    if (at(p, "-%}")) return skip_space(p + 3);
    if (at(p, "%}")) return p + 2;
    return 0;
  }

  // Nothing between the raw tags is lexed. Each `{%` that is not a complete endraw tag is stepped
  // over by two bytes, and the body, trimmed like any text before a tag, becomes one data token.
  // Running out of input reports the error at the raw opener.
  std::expected<std::size_t, Error> lex_raw(std::size_t open, std::size_t body) {
    std::size_t p = body;
    while (true) {
      p = m_src.find("{%", p);
      if (p == std::string::npos) return syntax_at(open, "missing end of raw directive");
      std::size_t q = p + 2;
      char modifier = '\0';
      if (q < m_src.size() && (m_src[q] == '-' || m_src[q] == '+')) modifier = m_src[q++];
      q = skip_space(q);
      // "endraw" must be a whole word; "endrawx" is ordinary body text.
      if (at(q, "endraw") &&
          !(q + 6 < m_src.size() && is_ident_char(static_cast<unsigned char>(m_src[q + 6])))) {
        q = skip_space(q + 6);
        std::size_t end = 0;
        if (at(q, "+%}")) {
          end = q + 3;
        } else if (at(q, "-%}")) {
          end = skip_space(q + 3);
        } else if (at(q, "%}")) {
          end = q + 2;
          // Only a plain `%}` honours trim_blocks; `+%}` keeps the following line break.
          if (m_opts.trim_blocks && end < m_src.size() && m_src[end] == '\n') ++end;
        }
        if (end != 0) {
          std::string_view text(m_src.data() + body, p - body);
          if (modifier == '-') {
            text = text.substr(0, rstrip_length(text));
          } else if (modifier != '+' && m_opts.lstrip_blocks) {
            // The body counts as starting a line when the byte before it is a line break.
            text = lstrip_tail(text, body > 0 && m_src[body - 1] == '\n');
          }
          push_data(body, text);
          return end;
        }
      }
      p += 2;
    }
  }

  // The comment produces no token; only its end position matters. An unterminated comment is
  // reported at its opener.
  std::expected<std::size_t, Error> lex_comment(std::size_t open) {
    for (std::size_t p = open + 2; p < m_src.size(); ++p) {
      if (at(p, "+#}")) return p + 3;
      if (at(p, "-#}")) return skip_space(p + 3);
      if (at(p, "#}")) {
        std::size_t end = p + 2;
        if (m_opts.trim_blocks && end < m_src.size() && m_src[end] == '\n') ++end;
        return end;
      }
    }
    return syntax_at(open, "missing end of comment tag");
  }

  // Lexes the inside of a {{ }} or {% %} tag; returns the position after its end delimiter.
  std::expected<std::size_t, Error> lex_tag(std::size_t open, char kind, std::size_t opener_len) {
    bool block = kind == '%';
    push(block ? Tok::block_begin : Tok::var_begin, open, block ? "{%" : "{{");
    std::size_t p = open + opener_len;
    std::string brackets;
    while (true) {
      p = skip_space(p);
      if (p >= m_src.size())
        return syntax_at(p, block ? "unexpected end of template, expected end of statement"
                                  : "unexpected end of template, expected end of print "
                                    "statement");
      if (brackets.empty()) {
        std::size_t end = match_tag_end(p, block);
        if (end != 0) {
          push(block ? Tok::block_end : Tok::var_end, p, block ? "%}" : "}}");
          return end;
        }
      }
      unsigned char c = static_cast<unsigned char>(m_src[p]);
      if (is_digit(static_cast<char>(c))) {
        auto next = lex_number(p);
        if (!next) return std::unexpected(next.error());
        p = *next;
      } else if (is_ident_start(c)) {
        // Scans the ASCII part of the name first. If the name starts or continues with a non-ASCII
        // byte, lex_name re-reads it from p by code point.
        std::size_t q = p + 1;
        const char* text = m_src.data();
        std::size_t size = m_src.size();
        while (q < size && is_ascii_ident_char(static_cast<unsigned char>(text[q]))) ++q;
        if (c >= 0x80 || (q < size && static_cast<unsigned char>(text[q]) >= 0x80)) {
          auto next = lex_name(p);
          if (!next) return std::unexpected(next.error());
          // No name here: the operator lexer reports the character.
          if (*next == p) next = lex_operator(p, brackets);
          if (!next) return std::unexpected(next.error());
          p = *next;
          continue;
        }
        // Pure ASCII names skip the Unicode property lookups entirely.
        push(Tok::name, p, m_src.substr(p, q - p));
        p = q;
      } else if (c == '\'' || c == '"') {
        auto next = lex_string(p);
        if (!next) return std::unexpected(next.error());
        p = *next;
      } else {
        auto next = lex_operator(p, brackets);
        if (!next) return std::unexpected(next.error());
        p = *next;
      }
    }
  }

  // A name with characters beyond ASCII, as Python reads identifiers: the run of name
  // characters must start with a letter (XID_Start) or `_` and continue with XID_Continue
  // characters. Returns `p` itself when the character there cannot start a name run.
  std::expected<std::size_t, Error> lex_name(std::size_t p) {
    // The whole run is read even after it turns invalid, so the syntax error points at the run's
    // start and not midway through.
    std::size_t q = p;
    bool valid = true;
    while (q < m_src.size()) {
      std::size_t at = q;
      std::uint32_t cp = next_code_point(m_src, q);
      if (!is_name_run_char(cp)) {
        // next_code_point has already advanced q past the rejected character, so q is rewound to
        // its start.
        q = at;
        break;
      }
      auto c = static_cast<UChar32>(cp);
      valid = valid && (at == p ? cp == '_' || u_hasBinaryProperty(c, UCHAR_XID_START)
                                : u_hasBinaryProperty(c, UCHAR_XID_CONTINUE));
    }
    // Returning p itself is the signal lex_tag uses to fall back to lex_operator.
    if (q == p) return p;
    if (!valid) return syntax_at(p, "invalid character in identifier");
    push(Tok::name, p, m_src.substr(p, q - p));
    return q;
  }

  // Returns 0 for no end; a real end is never at 0. The first-byte test rejects most positions
  // without string compares. A block tag ends with `-%}`, `+%}` or `%}`, and a variable tag ends
  // with `-}}` or `}}`.
  std::size_t match_tag_end(std::size_t p, bool block) const {
    char c = m_src[p];
    if (c != '-' && c != '+' && c != '%' && c != '}') return 0;
    if (block) {
      if (at(p, "-%}")) return skip_space(p + 3);
      if (at(p, "+%}")) return p + 3;
      if (at(p, "%}")) {
        std::size_t end = p + 2;
        if (m_opts.trim_blocks && end < m_src.size() && m_src[end] == '\n') ++end;
        return end;
      }
      return 0;
    }
    if (at(p, "-}}")) return skip_space(p + 3);
    if (at(p, "}}")) return p + 2;
    return 0;
  }

  std::expected<std::size_t, Error> lex_operator(std::size_t p, std::string& brackets) {
    char c = m_src[p];
    char d = p + 1 < m_src.size() ? m_src[p + 1] : '\0';
    Op two = Op::none;
    // Two-byte operators are tried first, so `**` is one pow token and not two mul tokens.
    if (c == '/' && d == '/')
      two = Op::floordiv;
    else if (c == '*' && d == '*')
      two = Op::pow;
    else if (c == '=' && d == '=')
      two = Op::eq;
    else if (c == '!' && d == '=')
      two = Op::ne;
    else if (c == '>' && d == '=')
      two = Op::ge;
    else if (c == '<' && d == '=')
      two = Op::le;
    if (two != Op::none) {
      push(Tok::op, p, m_src.substr(p, 2), two);
      return p + 2;
    }
    Op op = single_op(c);
    // The message quotes the whole UTF-8 character at p and gives p as a byte offset.
    if (op == Op::none) {
      std::string message = "unexpected char ";
      if (c == '\'') {
        message += "\"'\"";
      } else {
        message += '\'';
        message += utf8_char_at(m_src, p);
        message += '\'';
      }
      message += " at ";
      message += std::to_string(p);
      return syntax_at(p, std::move(message));
    }
    // `brackets` is a stack of open brackets held as a string and capped at 256 deep; each closer
    // must match the top.
    if (c == '(' || c == '[' || c == '{') {
      if (brackets.size() >= 256) return syntax_at(p, "brackets nested too deeply");
      brackets += c;
    } else if (c == ')' || c == ']' || c == '}') {
      char expected = c == ')' ? '(' : c == ']' ? '[' : '{';
      if (brackets.empty()) return syntax_at(p, std::string("unexpected '") + c + "'");
      if (brackets.back() != expected) {
        char want = brackets.back() == '(' ? ')' : brackets.back() == '[' ? ']' : '}';
        return syntax_at(p, std::string("unexpected '") + c + "', expected '" + want + "'");
      }
      brackets.pop_back();
    }
    push(Tok::op, p, m_src.substr(p, 1), op);
    return p + 1;
  }

  static Op single_op(char c) {
    switch (c) {
      case '+':
        return Op::add;
      case '-':
        return Op::sub;
      case '*':
        return Op::mul;
      case '/':
        return Op::div;
      case '%':
        return Op::mod;
      case '~':
        return Op::tilde;
      case '[':
        return Op::lbracket;
      case ']':
        return Op::rbracket;
      case '(':
        return Op::lparen;
      case ')':
        return Op::rparen;
      case '{':
        return Op::lbrace;
      case '}':
        return Op::rbrace;
      case '>':
        return Op::gt;
      case '<':
        return Op::lt;
      case '=':
        return Op::assign;
      case '.':
        return Op::dot;
      case ':':
        return Op::colon;
      case '|':
        return Op::pipe;
      case ',':
        return Op::comma;
      case ';':
        return Op::semicolon;
      default:
        return Op::none;
    }
  }

  // Digits with optional single underscores between them, starting at p; returns the end.
  std::size_t digit_run(std::size_t p, int base) const {
    // Bases up to 10 compare against '0' + base, so base 2 accepts only 0 and 1.
    auto ok = [&](char ch) {
      return base == 16 ? hex_value(ch) >= 0 : ch >= '0' && ch < '0' + base;
    };
    // An underscore must sit between two digits. "1_000" runs to 5, but "1__0" and "1_" stop at 1.
    // With no digit at p, p itself is returned.
    if (p >= m_src.size() || !ok(m_src[p])) return p;
    std::size_t q = p + 1;
    while (q < m_src.size()) {
      if (ok(m_src[q])) {
        ++q;
      } else if (m_src[q] == '_' && q + 1 < m_src.size() && ok(m_src[q + 1])) {
        q += 2;
      } else {
        break;
      }
    }
    return q;
  }

  std::expected<std::size_t, Error> lex_number(std::size_t p) {
    std::size_t int_end = digit_run(p, 10);
    // Digits right after a dot are never a float, so `a.0.1` gives integers 0 and 1 rather than
    // the float 0.1.
    bool after_dot = p > 0 && m_src[p - 1] == '.';
    // Float: digits, then a fraction and/or an exponent.
    if (!after_dot) {
      std::size_t q = int_end;
      bool is_float = false;
      // A fraction needs a digit after the dot, so "1." is integer 1 followed by a dot operator.
      if (q + 1 < m_src.size() && m_src[q] == '.' && is_digit(m_src[q + 1])) {
        q = digit_run(q + 1, 10);
        is_float = true;
      }
      if (q < m_src.size() && (m_src[q] == 'e' || m_src[q] == 'E')) {
        std::size_t r = q + 1;
        if (r < m_src.size() && (m_src[r] == '+' || m_src[r] == '-')) ++r;
        std::size_t e = digit_run(r, 10);
        // An exponent without digits is not consumed: "1e" is integer 1, then the name e.
        if (e > r) {
          q = e;
          is_float = true;
        }
      }
      if (is_float) {
        std::string digits;
        for (std::size_t i = p; i < q; ++i)
          if (m_src[i] != '_') digits += m_src[i];
        push(Tok::floating, p, m_src.substr(p, q - p));
        m_tokens.back().float_value = std::strtod(digits.c_str(), nullptr);
        return q;
      }
    }
    int base = 10;
    std::size_t start = p;
    std::size_t end = int_end;
    // Handles 0b, 0o and 0x prefixes in either case, with an optional underscore after the prefix.
    // When no digits follow, as in "0x", the prefix is ignored and the literal is decimal.
    if (m_src[p] == '0' && p + 1 < m_src.size()) {
      char b = static_cast<char>(m_src[p + 1] | 0x20);
      int candidate = b == 'b' ? 2 : b == 'o' ? 8 : b == 'x' ? 16 : 0;
      if (candidate != 0) {
        std::size_t q = p + 2;
        if (q < m_src.size() && m_src[q] == '_') ++q;
        std::size_t e = digit_run(q, candidate);
        if (e > q) {
          base = candidate;
          start = q;
          end = e;
        }
      }
      if (base == 10) {
        // A decimal literal other than zero cannot start with 0: "0", "00", "0_0" only.
        end = p + 1;
        while (end < m_src.size()) {
          if (m_src[end] == '0') {
            ++end;
          } else if (m_src[end] == '_' && end + 1 < m_src.size() && m_src[end + 1] == '0') {
            end += 2;
          } else {
            break;
          }
        }
      }
    }
    std::string digits;
    for (std::size_t i = start; i < end; ++i)
      if (m_src[i] != '_') digits += m_src[i];
    std::int64_t value = 0;
    // The collected digits are never empty here, so a failure can only mean the value does not fit
    // in int64.
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (res.ec != std::errc())
      return syntax_at(
          p, "integer literal " + std::string(m_src.substr(p, end - p)) + " is too large");
    push(Tok::integer, p, m_src.substr(p, end - p));
    // This replaces the offset push stored, so token_offset finds a number's offset through its
    // text pointer instead.
    m_tokens.back().int_value = value;
    return end;
  }

  std::expected<std::size_t, Error> lex_string(std::size_t p) {
    char quote = m_src[p];
    // Most literals have no escapes: their text is the source between the quotes.
    for (std::size_t q = p + 1; q < m_src.size() && m_src[q] != '\\'; ++q) {
      if (m_src[q] == quote) {
        push(Tok::string, p, m_src.substr(p + 1, q - p - 1));
        return q + 1;
      }
    }
    std::string out;
    std::size_t q = p + 1;
    while (true) {
      if (q >= m_src.size()) return syntax_at(p, "unexpected end of string");
      char c = m_src[q];
      if (c == quote) break;
      if (c != '\\') {
        out += c;
        ++q;
        continue;
      }
      if (q + 1 >= m_src.size()) return syntax_at(p, "unexpected end of string");
      const std::size_t escape = q;
      char e = m_src[q + 1];
      q += 2;
      switch (e) {
        case '\n':
          // A backslash before a line break drops both characters.
          break;
        case '\\':
          out += '\\';
          break;
        case '\'':
          out += '\'';
          break;
        case '"':
          out += '"';
          break;
        case 'a':
          out += '\a';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'v':
          out += '\v';
          break;
        case 'x':
        case 'u':
        case 'U': {
          int n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
          std::uint32_t cp = 0;
          for (int i = 0; i < n; ++i) {
            int h = q < m_src.size() ? hex_value(m_src[q]) : -1;
            if (h < 0) {
              const char* what = e == 'x' ? "\\xXX" : e == 'u' ? "\\uXXXX" : "\\UXXXXXXXX";
              return bad_escape_at(escape, std::string("truncated ") + what + " escape");
            }
            cp = cp * 16 + static_cast<std::uint32_t>(h);
            ++q;
          }
          if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return bad_escape_at(escape, "illegal Unicode character");
          append_utf8(out, cp);
          break;
        }
        case 'N': {
          if (q >= m_src.size() || m_src[q] != '{')
            return bad_escape_at(escape, "malformed \\N character escape");
          std::size_t close = m_src.find('}', q);
          // The closing brace must come before the next quote character, so a missing brace cannot
          // pull the name from outside the literal.
          if (close == std::string::npos || close > m_src.find(quote, q))
            return bad_escape_at(escape, "malformed \\N character escape");
          std::string name(m_src.substr(q + 1, close - q - 1));
          UErrorCode status = U_ZERO_ERROR;
          UChar32 cp = u_charFromName(U_UNICODE_CHAR_NAME, name.c_str(), &status);
          if (U_FAILURE(status) || name.empty())
            return bad_escape_at(escape, "unknown Unicode character name");
          append_utf8(out, static_cast<std::uint32_t>(cp));
          q = close + 1;
          break;
        }
        default:
          // Takes up to three octal digits, up to 0777, and appends the value as a UTF-8 code
          // point.
          if (e >= '0' && e <= '7') {
            std::uint32_t cp = static_cast<std::uint32_t>(e - '0');
            for (int i = 0; i < 2 && q < m_src.size() && m_src[q] >= '0' && m_src[q] <= '7'; ++i)
              cp = cp * 8 + static_cast<std::uint32_t>(m_src[q++] - '0');
            append_utf8(out, cp);
          } else {
            // Unknown escapes stay as written, backslash included.
            out += '\\';
            out += e;
          }
      }
    }
    // The decoded text is copied into the arena so the token's view outlives the local string.
    char* text = static_cast<char*>(m_arena.allocate(out.size(), 1));
    if (!out.empty()) std::memcpy(text, out.data(), out.size());
    push(Tok::string, p, std::string_view(text, out.size()));
    return q + 1;
  }

  // Errors carry a 1-based line and a column counted in characters.
  std::unexpected<Error> syntax_at(std::size_t pos, std::string message) {
    return std::unexpected(
        Error{ErrorKind::syntax_error, std::move(message), line_at(pos), column_at(m_src, pos)});
  }
  std::unexpected<Error> bad_escape_at(std::size_t pos, std::string message) {
    return std::unexpected(
        Error{ErrorKind::bad_escape, std::move(message), line_at(pos), column_at(m_src, pos)});
  }

  std::string_view m_src;
  // The options are held by value; the token cap and trim flags are read from here on every tag.
  LexOptions m_opts;
  Arena& m_arena;
  std::vector<Token> m_tokens;
  // These fields form the cache line_at advances: m_line is the line number at offset m_line_pos.
  std::size_t m_line_pos = 0;
  int m_line = 1;
};

}  // namespace

// CR LF and CR become LF, and one trailing line break is dropped unless the options keep it;
// templates then see the same text on every platform.
std::string normalize_newlines(std::string_view in, bool keep_trailing_newline) {
  // Both paths drop at most one trailing break. For example, "a\r\n" becomes "a\n" and then "a".
  if (in.find('\r') == std::string_view::npos) {
    // Nothing to rewrite: copy in one go.
    std::string out(in);
    if (!keep_trailing_newline && !out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string out;
  out.reserve(in.size());
  bool ended_with_break = false;
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    ended_with_break = c == '\r' || c == '\n';
    if (c == '\r') {
      // A CR LF pair becomes one LF by skipping the LF.
      if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
      c = '\n';
    }
    out += c;
  }
  if (ended_with_break && !keep_trailing_newline) out.pop_back();
  return out;
}

// Numbers store their value in int_value, but their text always views the source, so the offset is
// the pointer difference. Other tokens keep their offset in int_value, because escaped strings
// view the arena.
std::size_t token_offset(std::string_view source, const Token& t) {
  if (t.type == Tok::integer || t.type == Tok::floating)
    return static_cast<std::size_t>(t.text.data() - source.data());
  return static_cast<std::size_t>(t.int_value);
}

// Counts UTF-8 lead bytes from the line start, 1-based. For example, in "ab\ncé" at its end
// (offset 6), the line starts at 3, and the bytes c and é's lead give column 3.
int column_at(std::string_view source, std::size_t pos) {
  pos = std::min(pos, source.size());
  const std::size_t start = source.rfind('\n', pos == 0 ? 0 : pos - 1);
  // When pos is 0 and the source starts with a break, rfind returns 0, and the column must still
  // be 1.
  std::size_t i = start == std::string_view::npos || start >= pos ? 0 : start + 1;
  int column = 1;
  for (; i < pos; ++i)
    if ((static_cast<unsigned char>(source[i]) & 0xC0) != 0x80) ++column;
  return column;
}

namespace {

// At most this many characters of a source line are quoted on either side of the column.
constexpr int k_excerpt_reach = 60;

// The `line`th line of `source` (1-based), empty past the end.
std::string_view line_text(std::string_view source, int line) {
  std::size_t start = 0;
  for (int i = 1; i < line; ++i) {
    const auto next = source.find('\n', start);
    if (next == std::string_view::npos) return {};
    start = next + 1;
  }
  const auto end = source.find('\n', start);
  return source.substr(start, end == std::string_view::npos ? source.size() - start : end - start);
}

// Where the `n`th character (0-based) of `text` starts, or its size.
std::size_t char_offset(std::string_view text, int n) {
  std::size_t i = 0;
  for (int seen = 0; i < text.size(); ++i) {
    // Continuation bytes are skipped, so n counts whole characters.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen++ == n) return i;
  }
  return i;
}

}  // namespace

Error with_position(std::string_view source, Error e) {
  // Errors without a line are returned unchanged.
  if (!e.line) return e;
  const std::string_view text = line_text(source, *e.line);
  if (!e.column) {
    // Errors found on a whole statement point at the start of its line.
    const auto first = text.find_first_not_of(" \t");
    e.column = first == std::string_view::npos ? 1 : column_at(text, first);
  }
  // A long line is quoted around the column only, with "..." where it was cut.
  const int before = *e.column - 1;
  // For column 100, before is 99 and first is 39. The excerpt then covers characters 39 through
  // 159, prefixed by "...", and the caret indent starts with three spaces.
  const int first = std::max(0, before - k_excerpt_reach);
  const std::size_t from = char_offset(text, first);
  const std::size_t caret = char_offset(text, before);
  const std::size_t to = char_offset(text, before + k_excerpt_reach + 1);
  std::string shown = first > 0 ? "..." : "";
  std::string indent(shown.size(), ' ');
  shown.append(text.substr(from, to - from));
  if (to < text.size()) shown += "...";
  int chars = first;
  for (const char c : text.substr(from, caret - from)) {
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
    // Tabs are copied so the caret lines up under tab-expanded text.
    indent += c == '\t' ? '\t' : ' ';
    ++chars;
  }
  // Pads when the column lies past the end of the quoted line.
  for (; chars < before; ++chars) indent += ' ';
  const std::string number = std::to_string(*e.line);
  const std::string gutter(number.size(), ' ');
  // Produces the message with " at line L, column C", then a blank gutter row, the numbered source
  // row, and a caret row, all aligned to the width of the line number.
  e.message = fmt::format("{} at line {}, column {}\n{} |\n{} | {}\n{} | {}^", e.message, *e.line,
                          *e.column, gutter, number, shown, gutter, indent);
  return e;
}

std::expected<std::vector<Token>, Error> tokenize(std::string_view source, const LexOptions& opts,
                                                  Arena& arena) {
  // Each call gets a fresh Lexer, so no line cache or token state carries over between templates.
  Lexer lexer(source, opts, arena);
  return lexer.run();
}

}  // namespace jinja::detail
