#pragma once

// Turns tokens into the statement tree of a template.

#include <expected>
#include <vector>

#include "jinja/ast.hpp"
#include "jinja/lexer.hpp"

namespace jinja::detail {

/// Deepest nesting of expressions and blocks the parser accepts.
inline constexpr int k_max_parse_depth = 100;
/// Deepest expression tree accepted, counting the links of chains such as `a + b + c` or
/// `x|f|g`, which the parser builds in loops but later passes and the evaluator walk recursively.
inline constexpr int k_max_expr_depth = 250;

/// Parses a token stream (ending in eof) into `program`'s body; the tokens' text must live in
/// `program` (its source or its arena), as statements keep referring to it. Fails with
/// syntax_error.
std::expected<void, Error> parse(const std::vector<Token>& tokens, Program& program);

}  // namespace jinja::detail
