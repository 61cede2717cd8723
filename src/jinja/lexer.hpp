#pragma once

// Splits a template source into tokens: text between tags, tag delimiters, and the tokens of
// the expressions and statements inside tags. Whitespace control is applied here.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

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
  op,           ///< operator or punctuation, text in `text`
  eof,
};

/// One token with the 1-based line where it starts.
struct Token {
  Tok type = Tok::eof;
  int line = 1;
  std::string text;  ///< data text, name, decoded string, operator, or literal digits
  std::int64_t int_value = 0;
  double float_value = 0;
};

/// Lexer settings taken from the environment options.
struct LexOptions {
  bool trim_blocks = false;
  bool lstrip_blocks = false;
  bool keep_trailing_newline = false;
};

/// Tokenizes a whole template; fails with syntax_error or bad_escape and the line.
std::expected<std::vector<Token>, Error> tokenize(std::string_view source, const LexOptions& opts);

}  // namespace jinja::detail
