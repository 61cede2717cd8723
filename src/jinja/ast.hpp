#pragma once

// The parsed form of a template: expressions and statements, each with its source line.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jinja/arena.hpp"
#include "jinja/jinja.hpp"
#include "jinja/slot_cache.hpp"

namespace jinja::detail {

struct Expr;
struct Stmt;
/// Nodes live in their Program's arena.
using ExprPtr = ArenaPtr<Expr>;
/// Nodes live in their Program's arena.
using StmtPtr = ArenaPtr<Stmt>;
using Body = std::vector<StmtPtr>;

/// Expression node kinds.
enum class ExprKind : std::uint8_t {
  literal,   ///< value
  name,      ///< name
  list,      ///< items
  tuple,     ///< items (a list at run time)
  dict,      ///< items: key, value, key, value, ...
  getattr,   ///< a.name
  getitem,   ///< a[b]
  slice,     ///< a[b:c:d], missing parts null
  call,      ///< a(args)
  filter,    ///< a|name(args); `a` is null inside filter blocks
  test,      ///< a is [not] name(args)
  not_,      ///< not a
  neg,       ///< -a
  pos,       ///< +a
  binary,    ///< a op b (arithmetic)
  concat,    ///< items joined with ~
  compare,   ///< items[0] ops[0] items[1] ops[1] items[2] ...
  and_,      ///< a and b
  or_,       ///< a or b
  condexpr,  ///< a if b else c (c may be null)
};

/// Arithmetic operators.
enum class BinOp : std::uint8_t { add, sub, mul, div, floordiv, mod, pow };
/// Comparison operators.
enum class CmpOp : std::uint8_t { eq, ne, lt, le, gt, ge, in, not_in };

/// Call arguments as written.
struct ArgList {
  std::vector<ExprPtr> positional;
  std::vector<std::pair<std::string, ExprPtr>> keyword;
  ExprPtr star;         ///< *args
  ExprPtr double_star;  ///< **kwargs
};

/// Call arguments held by pointer: only calls, filters and tests have any, and keeping the
/// argument lists inline made every expression node a quarter larger.
class LazyArgs {
 public:
  /// The arguments for writing, created in `arena` on first use.
  ArgList& make(Arena& arena) {
    if (!m_args) m_args = make_in<ArgList>(arena);
    return *m_args;
  }
  /// The arguments; an empty list when none were written.
  const ArgList& get() const {
    static const ArgList none;
    return m_args ? *m_args : none;
  }
  /// The arguments, or null when none were written.
  const ArgList* ptr() const { return m_args.get(); }
  /// Member access to the arguments.
  const ArgList* operator->() const { return &get(); }
  /// The arguments, for code taking an ArgList.
  operator const ArgList&() const { return get(); }

 private:
  ArenaPtr<ArgList> m_args;
};

/// The parts of an expression that only some kinds have (literals, lists, tuples, dicts, `~`
/// chains, comparisons, slices, if-expressions); kept out of line, so that the common nodes
/// stay small (one cache line).
struct ExprExtra {
  Value value;  ///< literal
  ExprPtr c;    ///< if-expression: the else branch (may be null); slice: the stop
  ExprPtr d;    ///< slice: the step
  std::vector<ExprPtr> items;
  std::vector<CmpOp> ops;
};

/// Whether expressions of `kind` carry an ExprExtra.
constexpr bool has_extra(ExprKind kind) {
  switch (kind) {
    case ExprKind::literal:
    case ExprKind::list:
    case ExprKind::tuple:
    case ExprKind::dict:
    case ExprKind::concat:
    case ExprKind::compare:
    case ExprKind::slice:
    case ExprKind::condexpr:
      return true;
    default:
      return false;
  }
}

/// An expression node; the fields used depend on `kind`. The fields most renders read (kind,
/// operands, name) come first, so that most nodes are read from one cache line.
struct Expr {
  ExprKind kind = ExprKind::literal;
  BinOp op = BinOp::add;
  bool negated = false;  ///< test: "is not"
  /// getattr: the name is one of a map's methods (items, keys, get, ...), which an attribute
  /// lookup finds before a key of that name.
  bool map_method = false;
  int line = 1;
  /// Filters and tests: index into Program::filter_slots / test_slots.
  int slot = -1;
  /// getattr: where the name was found in the last map looked into; renders may race on it
  /// harmlessly (it is only a first guess).
  mutable std::atomic<std::uint32_t> hint{0};
  ExprPtr a, b;
  /// Name, attribute, filter or test name; in Program::source or the Program's arena.
  std::string_view name;
  LazyArgs args;
  /// Present when has_extra(kind); written through it, read through the accessors below.
  ArenaPtr<ExprExtra> extra;

  const Value& value() const { return get_extra().value; }
  const ExprPtr& c() const { return get_extra().c; }
  const ExprPtr& d() const { return get_extra().d; }
  const std::vector<ExprPtr>& items() const { return get_extra().items; }
  const std::vector<CmpOp>& ops() const { return get_extra().ops; }

 private:
  const ExprExtra& get_extra() const { return extra ? *extra : k_no_extra; }
  static const ExprExtra k_no_extra;
};

inline const ExprExtra Expr::k_no_extra{};

/// Whether `name` is one of the methods of a map value.
inline bool is_map_method_name(std::string_view name) {
  switch (name.size()) {
    case 3:
      return name == "get" || name == "pop";
    case 4:
      return name == "keys" || name == "copy";
    case 5:
      return name == "items" || name == "clear";
    case 6:
      return name == "values" || name == "update";
    case 7:
      return name == "popitem";
    case 8:
      return name == "fromkeys";
    case 10:
      return name == "setdefault";
    default:
      return false;
  }
}

/// Where an assignment or loop stores values.
struct Target {
  enum class Kind : std::uint8_t { name, tuple, attribute } kind = Kind::name;
  int line = 1;
  std::string name;  ///< name, or the namespace variable of an attribute target
  std::string attr;  ///< attribute target: the attribute
  std::vector<Target> items;
};

/// A macro or call-block parameter.
struct Param {
  std::string name;
  ExprPtr default_value;  ///< may be null
};

/// Statement node kinds.
enum class StmtKind : std::uint8_t {
  data,          ///< text
  output,        ///< expr (print)
  if_,           ///< branches: (cond, body) ..., else_body
  for_,          ///< target in expr [if cond] [recursive]: body, else_body
  set,           ///< target = expr
  set_block,     ///< target (| filters) = body
  with,          ///< assignments, body
  macro,         ///< name(params): body
  call_block,    ///< call(params) expr: body
  filter_block,  ///< filters: body
  autoescape,    ///< expr: body
  block,         ///< name [scoped]: body
  include,       ///< expr
  import,        ///< expr as name
  from_import,   ///< expr import names
  extends,       ///< expr
};

/// The parts of a statement beyond its text or expression (bodies, branches, targets, ...);
/// kept out of line, so that text and output statements, most of a template, stay small.
struct StmtExtra {
  ExprPtr cond;  ///< for: loop filter
  Body body;
  std::vector<std::pair<ExprPtr, Body>> branches;  ///< if: (condition, body) in order
  Body else_body;
  Target target;
  std::vector<std::pair<Target, ExprPtr>> assignments;  ///< with
  std::vector<ExprPtr> filters;                         ///< filter block / set block
  std::vector<Param> params;
  /// Scope-opening statements: names this scope assigns before reading them, which start out
  /// undefined in the scope (they hide outer values of the same name, as in Jinja).
  std::vector<std::string> scope_undefined;
};

/// Whether statements of `kind` carry a StmtExtra.
constexpr bool has_extra(StmtKind kind) {
  return kind != StmtKind::data && kind != StmtKind::output;
}

/// A statement node; the fields used depend on `kind`.
struct Stmt {
  StmtKind kind = StmtKind::data;
  bool recursive = false;
  bool scoped = false;
  bool ignore_missing = false;
  /// Macros: whether the body refers to caller, varargs, kwargs.
  bool uses_caller = false;
  bool uses_varargs = false;
  bool uses_kwargs = false;
  /// Macros: one of the parameters is named caller (it then receives the call block).
  bool caller_param = false;
  /// Loops: how the body uses `loop` (the evaluator's LoopUse; 0 while not yet known), worked
  /// out by the first render that runs the loop; renders may race on it harmlessly.
  mutable std::atomic<std::uint8_t> loop_var_use{0};
  int line = 1;
  std::string_view text;  ///< data text; macro or block name (in Program::source)
  ExprPtr expr;
  /// Present when has_extra(kind); written through it, read through the accessors below.
  ArenaPtr<StmtExtra> extra;

  const ExprPtr& cond() const { return get_extra().cond; }
  const Body& body() const { return get_extra().body; }
  const std::vector<std::pair<ExprPtr, Body>>& branches() const { return get_extra().branches; }
  const Body& else_body() const { return get_extra().else_body; }
  const Target& target() const { return get_extra().target; }
  const std::vector<std::pair<Target, ExprPtr>>& assignments() const {
    return get_extra().assignments;
  }
  const std::vector<ExprPtr>& filters() const { return get_extra().filters; }
  const std::vector<Param>& params() const { return get_extra().params; }
  const std::vector<std::string>& scope_undefined() const { return get_extra().scope_undefined; }

 private:
  const StmtExtra& get_extra() const { return extra ? *extra : k_no_extra; }
  static const StmtExtra k_no_extra;
};

inline const StmtExtra Stmt::k_no_extra{};

/// A compiled template.
struct Program {
  /// Holds every node of `body`; declared first so that it is destroyed last.
  Arena arena;
  /// The normalized source; statements refer to their text in it rather than copying it.
  std::string source;
  std::string name;
  Body body;
  bool autoescape = false;
  /// Filter and test names used, with the line of first use, checked at render start.
  std::vector<std::pair<std::string, int>> filter_names;
  std::vector<std::pair<std::string, int>> test_names;
  /// Distinct filter and test names; each filter or test node refers to one by its slot.
  std::vector<std::string> filter_slots;
  std::vector<std::string> test_slots;
  /// The top level's names that start out undefined (see Stmt::scope_undefined).
  std::vector<std::string> root_undefined;
  /// Names the template assigns or defines anywhere (macros, set, for, parameters).
  std::vector<std::string> declared_names;
  /// Size of the last rendering (the source size before the first), reserved up front so
  /// the output grows without repeated reallocation; renders may race on it harmlessly.
  mutable std::atomic<std::size_t> output_hint{0};
  /// Filter and test slots resolved once for all renders (see SlotCache).
  SlotCache resolved_slots;
};

}  // namespace jinja::detail
