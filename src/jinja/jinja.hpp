#pragma once

// A Jinja template engine: compile a template once into a tree, render it many times.
// Standalone: depends on the standard library, fmt and ICU only.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace jinja {

/// The closed list of failure categories the engine reports.
enum class ErrorKind : std::uint8_t {
  syntax_error,
  undefined_error,
  unknown_filter,
  unknown_test,
  unknown_function,
  unknown_method,
  invalid_operation,
  missing_argument,
  too_many_arguments,
  template_not_found,
  cannot_unpack,
  bad_escape,
};

/// One failure: its category, a readable message and the template line when known. The
/// message of a syntax error from compile() ends with its position: "at line L, column C" and
/// the source line with a caret under the column.
struct Error {
  ErrorKind kind = ErrorKind::invalid_operation;
  std::string message;
  std::optional<int> line;
  /// The 1-based column, in characters, where a syntax error was found.
  std::optional<int> column;

  /// The category's public name, e.g. "UndefinedError", "UnknownFilter".
  std::string kind_name() const;
};

/// Builds an error without a line; the engine adds the line of the node that failed.
Error make_error(ErrorKind kind, std::string message);

/// The kinds of value a template handles.
enum class ValueKind : std::uint8_t {
  none,
  undefined,
  boolean,
  integer,
  floating,
  string,
  safe_string,  ///< text that auto-escaping leaves alone
  list,
  map,  ///< insertion-ordered, text keys
  callable,
  date_time,  ///< prints as the RFC 3339 text it was made from
};

class Value;
class Map;
struct CallArgs;

/// A list of values.
using List = std::vector<Value>;

/// A filter, test or global function: receives the arguments, returns a value or an error.
/// Filters and tests receive the filtered/tested value as the first positional argument.
using Function = std::function<std::expected<Value, Error>(const CallArgs& args)>;

/// A template value. Copies are cheap: text, lists, maps and callables are shared.
class Value {
 public:
  /// none.
  Value() noexcept = default;
  /// A boolean.
  Value(bool b) noexcept : m_kind(ValueKind::boolean), m_int(b ? 1 : 0) {}
  /// An integer of any width that fits in 64 bits.
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) Value(T i)
  noexcept : m_kind(ValueKind::integer), m_int(static_cast<std::int64_t>(i)) {}
  /// A floating-point number.
  Value(double d) noexcept : m_kind(ValueKind::floating), m_double(d) {}
  /// Text (UTF-8).
  Value(std::string s);
  /// Text (UTF-8).
  Value(std::string_view s) : Value(std::string(s)) {}
  /// Text (UTF-8).
  Value(const char* s) : Value(std::string(s)) {}
  /// A list.
  Value(List items);
  /// An ordered map.
  Value(Map map);

  /// The none value.
  static Value none() { return {}; }
  /// An undefined value; `name` says what was looked up, for the error message.
  static Value undefined(std::string name);
  /// Text marked safe: auto-escaping prints it unchanged.
  static Value safe(std::string s);
  /// A date-time that prints as the given RFC 3339 text.
  static Value date_time(std::string rfc3339);
  /// A callable value named `name` (used in messages).
  static Value function(std::string name, Function fn);

  /// What kind of value this is.
  ValueKind kind() const noexcept { return m_kind; }
  /// Whether this is none.
  bool is_none() const noexcept { return m_kind == ValueKind::none; }
  /// Whether this is an undefined value.
  bool is_undefined() const noexcept { return m_kind == ValueKind::undefined; }
  /// Whether this is a boolean.
  bool is_bool() const noexcept { return m_kind == ValueKind::boolean; }
  /// Whether this is an integer.
  bool is_int() const noexcept { return m_kind == ValueKind::integer; }
  /// Whether this is a float.
  bool is_double() const noexcept { return m_kind == ValueKind::floating; }
  /// Whether this is an integer or a float (not a boolean).
  bool is_number() const noexcept { return is_int() || is_double(); }
  /// True for plain and safe text (not date-times).
  bool is_string() const noexcept {
    return m_kind == ValueKind::string || m_kind == ValueKind::safe_string;
  }
  /// Whether this is text marked safe.
  bool is_safe() const noexcept { return m_kind == ValueKind::safe_string; }
  /// Whether this is a list.
  bool is_list() const noexcept { return m_kind == ValueKind::list; }
  /// Whether this is a map.
  bool is_map() const noexcept { return m_kind == ValueKind::map; }
  /// Whether this is a callable.
  bool is_callable() const noexcept { return m_kind == ValueKind::callable; }
  /// Whether this is a date-time.
  bool is_date_time() const noexcept { return m_kind == ValueKind::date_time; }

  /// The boolean; only meaningful when is_bool().
  bool as_bool() const noexcept { return m_int != 0; }
  /// The integer; only meaningful when is_int() or is_bool().
  std::int64_t as_int() const noexcept { return m_int; }
  /// The number as a double; integers are converted.
  double as_double() const noexcept {
    return m_kind == ValueKind::floating ? m_double : static_cast<double>(m_int);
  }
  /// The text of a string, safe string or date-time; empty for anything else.
  const std::string& as_string() const noexcept {
    return is_string() || is_date_time() ? *static_cast<const std::string*>(m_ptr.get())
                                         : no_text();
  }
  /// The items of a list; empty for anything else.
  const List& as_list() const noexcept;
  /// The entries of a map; empty for anything else.
  const Map& as_map() const noexcept;
  /// The function of a callable; an empty function for anything else.
  const Function& as_function() const noexcept;
  /// The name given to a callable or recorded for an undefined value.
  const std::string& name() const noexcept;

  /// The printed form: text as is, true/false, none, floats shortest round-trip with ".0" for
  /// whole numbers, lists and maps JSON-like. Undefined prints as empty text.
  std::string to_string() const;

  /// Internal payload access for the engine.
  const std::shared_ptr<void>& payload() const noexcept { return m_ptr; }
  /// Builds a value from a kind, a payload and a tag; for the engine's own use.
  static Value from_payload(ValueKind kind, std::shared_ptr<void> payload, std::int64_t tag = 0) {
    Value v;
    v.m_kind = kind;
    v.m_int = tag;
    v.m_ptr = std::move(payload);
    return v;
  }
  /// A copy of `v` that shares its payload without owning it, for the engine's own use: valid
  /// only while `v` is, and cheaper than a copy since no reference count changes.
  static Value lent(const Value& v) noexcept {
    Value l;
    l.m_kind = v.m_kind;
    l.m_int = v.m_int;
    if (v.m_ptr) l.m_ptr = std::shared_ptr<void>(std::shared_ptr<void>(), v.m_ptr.get());
    return l;
  }

 private:
  static const std::string& no_text() noexcept;

  ValueKind m_kind = ValueKind::none;
  union {
    std::int64_t m_int = 0;
    double m_double;
  };
  std::shared_ptr<void> m_ptr;
};

/// An insertion-ordered map from text keys to values.
class Map {
 public:
  using Entry = std::pair<std::string, Value>;

  /// An empty map.
  Map() = default;
  /// Builds from entries in order; a repeated key keeps its first position and last value.
  Map(std::initializer_list<Entry> entries);

  /// Inserts at the end, or replaces the value in place when the key exists.
  void set(std::string key, Value value);
  /// The value under `key`, or nullptr.
  const Value* find(std::string_view key) const {
    std::size_t i = position(key);
    return i < m_entries.size() ? &m_entries[i].second : nullptr;
  }
  /// Where `key` is among the entries, or size() when it is absent.
  std::size_t position(std::string_view key) const;
  /// Whether `key` is present.
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  /// Number of entries.
  std::size_t size() const noexcept { return m_entries.size(); }
  /// Whether there are no entries.
  bool empty() const noexcept { return m_entries.empty(); }
  /// Entries in insertion order.
  std::vector<Entry>::const_iterator begin() const noexcept { return m_entries.begin(); }
  /// End of the entries.
  std::vector<Entry>::const_iterator end() const noexcept { return m_entries.end(); }
  /// The entry at a position.
  const Entry& operator[](std::size_t i) const { return m_entries[i]; }

 private:
  void rebuild_index();

  std::vector<Entry> m_entries;
  std::vector<std::uint32_t> m_index;  // open-addressing slots holding entry position + 1
};

/// A keyword argument of a call.
struct KeywordArg {
  std::string_view name;
  Value value;
};

/// The arguments of a call: positional ones in order, then keyword ones in order.
struct CallArgs {
  std::span<const Value> positional;
  std::span<const KeywordArg> keyword;

  /// The keyword argument named `name`, or nullptr.
  const Value* find(std::string_view name) const;
};

/// A budget of steps (loop iterations and calls) shared by every render that is given it, on
/// any number of threads. Renders draw on it as they go; once the steps taken together go
/// beyond the limit, every render drawing on it fails with invalid_operation.
class StepPool {
 public:
  /// A pool of `limit` steps.
  explicit StepPool(std::uint64_t limit) noexcept : m_limit(limit) {}
  StepPool(const StepPool&) = delete;
  StepPool& operator=(const StepPool&) = delete;

  /// Takes `steps`; false when the steps taken so far go beyond the limit.
  bool take(std::uint64_t steps) noexcept {
    return m_used.fetch_add(steps, std::memory_order_relaxed) + steps <= m_limit;
  }
  /// Whether the steps taken so far go beyond the limit.
  bool exhausted() const noexcept { return m_used.load(std::memory_order_relaxed) > m_limit; }
  /// The limit given at construction.
  std::uint64_t limit() const noexcept { return m_limit; }

 private:
  std::atomic<std::uint64_t> m_used{0};
  std::uint64_t m_limit;
};

/// What one compile and one render may use; the defaults suit templates from untrusted hands
/// and are far above what real templates need.
struct Limits {
  /// Largest source compile() accepts, in bytes.
  std::size_t max_source = 16u * 1024u * 1024u;
  /// Most memory a compiled tree (with the tokens it is built from) may take, in bytes.
  std::size_t max_tree = 256u * 1024u * 1024u;
  /// Loop iterations and calls one render may make; work on large values counts as well.
  std::uint64_t max_steps = 50'000'000;
  /// Bytes of text and lists one render may build, all values together.
  std::size_t max_memory = 384u * 1024u * 1024u;
  /// Steps shared with other renders; none means each render has only its own max_steps.
  std::shared_ptr<StepPool> step_pool;
};

/// How an environment compiles and renders.
struct Options {
  /// Remove the first newline after a block tag.
  bool trim_blocks = false;
  /// Strip spaces and tabs before a block tag at the start of a line.
  bool lstrip_blocks = false;
  /// Keep a single newline at the very end of the template.
  bool keep_trailing_newline = false;
  /// Printing, iterating, testing truth of or looking into an undefined value fails.
  bool strict_undefined = true;
  /// Decides per template name whether printed values are HTML-escaped; unset means never.
  std::function<bool(std::string_view template_name)> autoescape;
  /// Sizes, steps and memory a compile or render may use.
  Limits limits;
};

namespace detail {
struct EnvState;
struct Program;
}  // namespace detail

class Template;

/// Filters, tests, globals and options shared by the templates it compiles. There is no loader:
/// include, import and extends fail at render with template_not_found.
class Environment {
 public:
  /// An environment with the standard filters, tests and globals.
  explicit Environment(Options options = {});

  /// Installs a filter, replacing any filter of that name.
  void add_filter(std::string name, Function fn);
  /// Installs a test, replacing any test of that name.
  void add_test(std::string name, Function fn);
  /// Installs a global value (a callable for a global function).
  void add_global(std::string name, Value value);

  /// Parses `source`; fails with syntax_error (or bad_escape) and the line.
  std::expected<Template, Error> compile(std::string_view name, std::string_view source) const;

  /// The options given at construction.
  const Options& options() const noexcept;

 private:
  std::shared_ptr<detail::EnvState> m_state;
};

/// A compiled template, renderable any number of times (also concurrently).
class Template {
 public:
  /// Renders with `context` (a map, or none for no variables) as the template's variables.
  std::expected<std::string, Error> render(const Value& context) const;
  /// The name given at compile time.
  const std::string& name() const noexcept;

 private:
  friend class Environment;
  Template(std::shared_ptr<const detail::EnvState> env, std::shared_ptr<const detail::Program> p)
      : m_env(std::move(env)), m_program(std::move(p)) {}

  std::shared_ptr<const detail::EnvState> m_env;
  std::shared_ptr<const detail::Program> m_program;
};

}  // namespace jinja
