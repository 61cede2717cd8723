#pragma once

// The standard filters, tests, global functions and value methods, and the small interface
// they use to reach back into the running render.

#include <array>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "jinja/jinja.hpp"

namespace jinja::detail {

/// The random numbers of one render (the random filter, lipsum): seeded from the system's
/// entropy the first time one is drawn, so renders that draw none pay nothing.
class RandomSource {
 public:
  /// A uniformly drawn number in [0, n); n must be positive.
  std::uint64_t below(std::uint64_t n);

 private:
  std::unique_ptr<std::mt19937_64> m_engine;
};

/// What a built-in may ask of the render it runs in.
class Ctx {
 public:
  virtual ~Ctx() = default;
  /// Whether printed values are currently escaped.
  virtual bool autoescape() const = 0;
  /// Whether undefined values fail when used.
  virtual bool strict() const = 0;
  /// Calls a callable value (macro, global, user function).
  virtual std::expected<Value, Error> call(const Value& callee, const CallArgs& args) = 0;
  /// Applies the filter `name` (first positional argument is the value).
  virtual std::expected<Value, Error> filter(std::string_view name, const CallArgs& args) = 0;
  /// Applies the test `name` (first positional argument is the value).
  virtual std::expected<bool, Error> test(std::string_view name, const CallArgs& args) = 0;
  /// Whether a filter or test of that name exists.
  virtual bool has_filter(std::string_view name) const = 0;
  virtual bool has_test(std::string_view name) const = 0;
  /// The render's random numbers.
  virtual RandomSource& random() = 0;
};

/// A built-in filter, test or function.
using Builtin = std::function<std::expected<Value, Error>(Ctx& ctx, const CallArgs& args)>;
/// Name to built-in.
using BuiltinTable = std::unordered_map<std::string, Builtin>;

/// A standard filter whose value is always text, writing that text straight to the end of `out`
/// instead: what printing the filter's value unescaped would add. Errors are the filter's own.
using TextWriter = std::expected<void, Error> (*)(Ctx& ctx, const CallArgs& args, std::string& out);
/// Name to text writer.
using TextWriterTable = std::unordered_map<std::string, TextWriter>;

/// Adds the standard filters to `table`.
void register_filters(BuiltinTable& table);
/// Adds the text writers of the standard filters that have one to `table`.
void register_text_writers(TextWriterTable& table);
/// Adds the standard tests to `table` (they return booleans).
void register_tests(BuiltinTable& table);
/// The urlize filter: links in text become HTML links.
std::expected<Value, Error> urlize_filter(Ctx& ctx, const CallArgs& args);
/// Adds the standard global functions (range, dict, namespace, cycler, joiner, lipsum) to
/// `table`.
void register_globals(BuiltinTable& table);
/// Calls method `name` on a string, list or map; fails with unknown_method when it has none.
std::expected<Value, Error> call_method(Ctx& ctx, const Value& self, std::string_view name,
                                        const CallArgs& args);

/// Filters that accept an undefined value without failing.
bool filter_accepts_undefined(std::string_view name);
/// Tests that accept an undefined value without failing.
bool test_accepts_undefined(std::string_view name);

/// Arguments bound to parameter positions; a missing optional one is nullptr.
struct BoundArgs {
  static constexpr std::size_t k_max = 8;
  std::array<const Value*, k_max> slots{};
  const Value* operator[](std::size_t i) const { return slots[i]; }
};

/// bind_args for calls with keywords or with a failure to report.
std::expected<BoundArgs, Error> bind_args_general(std::string_view what, const CallArgs& args,
                                                  std::initializer_list<std::string_view> params,
                                                  std::size_t required);

/// Binds call arguments to named parameters the way Python does. `params` lists the names
/// (at most BoundArgs::k_max); the first `required` must be given.
inline std::expected<BoundArgs, Error> bind_args(std::string_view what, const CallArgs& args,
                                                 std::initializer_list<std::string_view> params,
                                                 std::size_t required) {
  // Every filter call binds; positional arguments within bounds, the usual call, need no checks
  // and are bound inline.
  if (args.keyword.empty() && args.positional.size() >= required &&
      args.positional.size() <= params.size()) {
    BoundArgs out;
    for (std::size_t i = 0; i < args.positional.size(); ++i) out.slots[i] = &args.positional[i];
    return out;
  }
  return bind_args_general(what, args, params, required);
}

/// 10^n for 0 <= n <= 9, each exact in a double.
inline constexpr double k_small_powers_of_ten[] = {1e0, 1e1, 1e2, 1e3, 1e4,
                                                   1e5, 1e6, 1e7, 1e8, 1e9};

/// The nearest integer to the exact value |x| * 10^n, for 0 <= n <= 9, worked out without a
/// decimal expansion; empty when the product is large or exactly halfway between two integers.
std::optional<double> scaled_nearest(double x, std::int64_t n);
/// scaled_nearest as an integer (below 4e15).
std::optional<std::uint64_t> scaled_nearest_integer(double x, std::int64_t n);

/// Python's %-formatting of `format` with positional `args` and, for %(name)s, `mapping`.
std::expected<std::string, Error> percent_format(std::string_view format,
                                                 std::span<const Value> args, const Value* mapping,
                                                 bool strict);
/// "%.Nf" (N a digit) of one number appended to `out`, the usual way of printing an amount, done
/// without the general parse; false, with nothing written, for any other format or arguments.
bool append_fixed_format(std::string& out, std::string_view format, std::span<const Value> args);
/// percent_format appended to `out` (which may hold part of the text on failure).
std::expected<void, Error> percent_format_into(std::string& out, std::string_view format,
                                               std::span<const Value> args, const Value* mapping,
                                               bool strict);
/// Python's str.format.
std::expected<std::string, Error> brace_format(std::string_view format, const CallArgs& args,
                                               bool strict);

}  // namespace jinja::detail
