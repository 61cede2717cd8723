#pragma once

// What an Environment shares with the templates it compiles.

#include <string>
#include <unordered_map>

#include "jinja/ast.hpp"
#include "jinja/builtins.hpp"
#include "jinja/jinja.hpp"

namespace jinja::detail {

/// A filter or test: standard ones get undefined-argument checks, installed ones see all values.
struct Callable {
  Builtin fn;
  bool builtin = true;
  /// Standard ones that take undefined values without failing (default, defined, ...).
  bool accepts_undefined = false;
  /// Standard filters with a text value: the same text written straight into the output.
  TextWriter write = nullptr;
};

/// Filters, tests, globals and options of an environment.
struct EnvState {
  Options options;
  std::unordered_map<std::string, Callable> filters;
  std::unordered_map<std::string, Callable> tests;
  Map globals;
};

/// Renders a compiled program with `context` as its variables.
std::expected<std::string, Error> render_program(const EnvState& env, const Program& program,
                                                 const Value& context);

}  // namespace jinja::detail
