#pragma once

#include <expected>
#include <utility>

#include "errors/error.hpp"

namespace vorla {

using errors::AppError;
using errors::ErrorKind;

/// Outcome of every fallible operation: its value or exactly one AppError.
template <class T>
using Result = std::expected<T, AppError>;

/// Wraps an error for returning from a function that yields a Result.
inline std::unexpected<AppError> fail(AppError error) { return std::unexpected(std::move(error)); }
/// Shorthand for failing with a detail-less error of a kind.
inline std::unexpected<AppError> fail(ErrorKind kind) { return std::unexpected(AppError(kind)); }

}  // namespace vorla

#define VORLA_CONCAT_INNER(a, b) a##b
#define VORLA_CONCAT(a, b) VORLA_CONCAT_INNER(a, b)

/// Evaluates a Result<void> expression and returns its error from the enclosing function.
#define VORLA_TRY(expr)                                                  \
  do {                                                                   \
    auto&& vorla_try_result_ = (expr);                                   \
    if (!vorla_try_result_) return std::unexpected(std::move(vorla_try_result_).error()); \
  } while (false)

/// Declares `decl` from a Result<T> expression, or returns its error from the enclosing function.
/// Example: VORLA_TRY_ASSIGN(auto policy, load_policy(path));
#define VORLA_TRY_ASSIGN(decl, expr) \
  VORLA_TRY_ASSIGN_IMPL(VORLA_CONCAT(vorla_try_tmp_, __LINE__), decl, expr)
#define VORLA_TRY_ASSIGN_IMPL(tmp, decl, expr)                   \
  auto tmp = (expr);                                             \
  if (!tmp) return std::unexpected(std::move(tmp).error());      \
  decl = std::move(*tmp)
