#pragma once

// Splits a template source into tokens: text between tags, tag delimiters, and the tokens of
// the expressions and statements inside tags. Whitespace control is applied here.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "jinja/arena.hpp"
#include "jinja/jinja.hpp"

namespace jinja::detail {

/// Token categories.
enum class Tok : std::uint8_t {
  data,         ///< literal text between tags
  var_begin,    ///< {{
  var_end,      ///< }}
  block_begin,  ///< {%
  block_end,    ///< %}
  name,         ///< identifier or keyword
  string,       ///< string literal, escapes decoded
  integer,      ///< integer literal
  floating,     ///< float literal
  op,           ///< operator or punctuation, text in `text`, code in `op`
  eof,
};

/// Operator and punctuation codes, so the parser compares one byte instead of text.
enum class Op : std::uint8_t {
  none,  ///< not an operator token
  add,
  sub,
  mul,
  div,
  floordiv,
  mod,
  pow,
  tilde,
  lbracket,
  rbracket,
  lparen,
  rparen,
  lbrace,
  rbrace,
  gt,
  lt,
  assign,
  dot,
  colon,
  pipe,
  comma,
  semicolon,
  eq,
  ne,
  ge,
  le,
};

/// One token with the 1-based line where it starts. The text points into the source, or into
/// the arena for strings whose escapes were decoded.
struct Token {
  Tok type = Tok::eof;
  Op op = Op::none;
  int line = 1;
  std::string_view text;  ///< data text, name, decoded string, operator, or literal as written
  union {
    std::int64_t int_value = 0;  ///< integer tokens; other tokens: where they start (offset)
    double float_value;          ///< floating tokens
  };
};

/// Lexer settings taken from the environment options.
struct LexOptions {
  bool trim_blocks = false;
  bool lstrip_blocks = false;
  bool keep_trailing_newline = false;
  /// Most tokens the source may give; more throws TreeTooLarge.
  std::size_t max_tokens = static_cast<std::size_t>(-1);
};

/// The source as templates see it: CR LF and CR become LF, and one trailing line break goes
/// unless `keep_trailing_newline`.
std::string normalize_newlines(std::string_view in, bool keep_trailing_newline);

/// Where a token starts in the source it was read from, in bytes.
std::size_t token_offset(std::string_view source, const Token& t);

/// The 1-based column, in characters, of byte `pos` of `source`.
int column_at(std::string_view source, std::size_t pos);

/// `e` with its message followed by its position and the source line with a caret under the
/// column; an error with a line but no column points at the line's first character.
Error with_position(std::string_view source, Error e);

/// Tokenizes a whole normalized template; the tokens refer to `source` and `arena`, which must
/// outlive them. Fails with syntax_error or bad_escape and the line.
std::expected<std::vector<Token>, Error> tokenize(std::string_view source, const LexOptions& opts,
                                                  Arena& arena);

}  // namespace jinja::detail
