#pragma once

// Early return on failure for std::expected results inside the engine.

/// Evaluates `expr` (a std::expected); on failure returns its error, else binds its value to
/// `var` (an lvalue reference into the temporary kept alive for the scope).
#define JINJA_TRY(var, expr)                                                    \
  auto var##_result_ = (expr);                                                  \
  if (!var##_result_) return std::unexpected(std::move(var##_result_).error()); \
  auto& var = *var##_result_

/// Evaluates `expr` (a std::expected<void, Error>) and returns its error on failure.
#define JINJA_CHECK(expr)                                            \
  do {                                                               \
    auto jinja_check_ = (expr);                                      \
    if (!jinja_check_) return std::unexpected(jinja_check_.error()); \
  } while (false)
