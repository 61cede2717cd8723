// The tree-walking evaluator: runs a compiled template against a context.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <new>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "jinja/ast.hpp"
#include "jinja/builtins.hpp"
#include "jinja/env_state.hpp"
#include "jinja/ops.hpp"
#include "jinja/value_impl.hpp"

namespace jinja::detail {

namespace {

/// A vector that keeps its first N items inline: call arguments rarely need the heap.
template <class T, std::size_t N>
class SmallVec {
 public:
  SmallVec() = default;
  SmallVec(const SmallVec&) = delete;
  SmallVec& operator=(const SmallVec&) = delete;
  ~SmallVec() {
    if (!m_spilled)
      for (std::size_t i = 0; i < m_size; ++i) inline_at(i)->~T();
  }

  // Kept inline: every argument of every call comes through here.
  [[gnu::always_inline]] void push_back(T v) {
    if (!m_spilled && m_size < N) {
      ::new (static_cast<void*>(inline_at(m_size))) T(std::move(v));
      ++m_size;
      return;
    }
    spill(std::move(v));
  }
  std::span<const T> span() const {
    return m_spilled ? std::span<const T>(m_heap) : std::span<const T>(inline_at(0), m_size);
  }
  std::size_t size() const { return m_size; }
  T* begin() { return m_spilled ? m_heap.data() : inline_at(0); }
  T* end() { return begin() + m_size; }
  const T* begin() const { return span().data(); }
  const T* end() const { return begin() + m_size; }
  T& operator[](std::size_t i) { return begin()[i]; }
  /// Drops the items from position `n` on.
  void truncate(std::size_t n) {
    if (n >= m_size) return;
    if (m_spilled) {
      m_heap.resize(n);
    } else {
      for (std::size_t i = n; i < m_size; ++i) inline_at(i)->~T();
    }
    m_size = n;
  }
  void clear() { truncate(0); }

 private:
  [[gnu::noinline]] void spill(T v) {
    if (!m_spilled) {
      m_heap.reserve(N * 2);
      for (std::size_t i = 0; i < m_size; ++i) {
        m_heap.push_back(std::move(*inline_at(i)));
        inline_at(i)->~T();
      }
      m_spilled = true;
    }
    m_heap.push_back(std::move(v));
    ++m_size;
  }

  // Raw storage: building and destroying N unused values per call showed up in profiles.
  T* inline_at(std::size_t i) { return std::launder(reinterpret_cast<T*>(m_inline)) + i; }
  const T* inline_at(std::size_t i) const {
    return std::launder(reinterpret_cast<const T*>(m_inline)) + i;
  }

  alignas(T) unsigned char m_inline[N * sizeof(T)];
  std::vector<T> m_heap;
  std::size_t m_size = 0;
  bool m_spilled = false;
};

using PosArgs = SmallVec<Value, 4>;

/// The arguments of one call of a text writer, all lent (see Value::lent): such copies own
/// nothing, so they are never destroyed. Writers only read their arguments while they run.
class LentArgs {
 public:
  LentArgs() = default;
  LentArgs(const LentArgs&) = delete;
  LentArgs& operator=(const LentArgs&) = delete;

  // Adds a copy lent from `v`; false when `v` is null (the value must be evaluated) or full.
  bool add(const Value* v) {
    if (v == nullptr || m_size == k_max) return false;
    ::new (static_cast<void*>(m_raw + m_size * sizeof(Value))) Value(Value::lent(*v));
    ++m_size;
    return true;
  }
  std::span<const Value> span() const {
    return {std::launder(reinterpret_cast<const Value*>(m_raw)), m_size};
  }

 private:
  static constexpr std::size_t k_max = 4;
  alignas(Value) unsigned char m_raw[k_max * sizeof(Value)];
  std::size_t m_size = 0;
};
using KwArgs = SmallVec<KeywordArg, 2>;

/// Deepest chain of macro calls and recursive loop calls.
constexpr int k_max_call_depth = 200;
/// Stack a single render may use before it stops with an error.
constexpr std::uintptr_t k_stack_budget = 4u * 1024u * 1024u;
/// Largest output (and captured block) a render may produce.
constexpr std::size_t k_max_output = 256u * 1024u * 1024u;
/// Most output a loop makes room for ahead of its iterations.
constexpr std::size_t k_max_loop_room = 32u * 1024u * 1024u;
/// Unused room a finished output may keep beyond its own size.
constexpr std::size_t k_keep_spare = 64u * 1024u;
/// Steps a render counts before it hands them to a shared pool.
constexpr std::uint64_t k_pool_chunk = 1u << 16;
/// Work on a large value counts one step per this many bytes (a list item or map entry
/// weighs 16 and 32 bytes): scanning or comparing it is then paid for like a loop.
constexpr std::size_t k_work_unit = 256;
/// Deepest a freshly built value is looked into when its memory is counted.
constexpr int k_max_fresh_depth = 8;

/// A variable of a scope: a value of its own, or the loop item it stands for, read in place (the
/// list outlives the loop's scope, and a copy taken from it owns its value like any other).
struct Var {
  std::string_view name;
  Value own;
  const Value* ref = nullptr;
  const Value& value() const { return ref != nullptr ? *ref : own; }
};

/// A scope: variables set in it, then its lexical parent. Scopes live on the evaluator's stack
/// and end with the statement that opened them; a parent always outlives its children.
struct Frame {
  // Scopes rarely hold more than a few names: those stay inline, with no allocation.
  SmallVec<Var, 4> vars;
  Frame* parent = nullptr;

  explicit Frame(Frame* p) : parent(p) {}
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // Macros and the loop callable may be kept in a variable and called after this scope ended;
  // they hold a handle that expires with the scope, made only for scopes that get captured.
  std::weak_ptr<Frame* const> handle() {
    if (!m_anchor) m_anchor = std::make_shared<Frame* const>(this);
    return m_anchor;
  }

  const Value* find(std::string_view name) const {
    for (const auto& v : vars)
      if (same_key(v.name, name)) return &v.value();
    return nullptr;
  }
  void set(std::string_view name, Value v) {
    for (auto& old : vars) {
      if (same_key(old.name, name)) {
        old.own = std::move(v);
        old.ref = nullptr;
        return;
      }
    }
    vars.push_back(Var{name, std::move(v)});
  }

 private:
  std::shared_ptr<Frame* const> m_anchor;
};
/// A captured scope: valid while the scope lasts.
using FrameHandle = std::weak_ptr<Frame* const>;

// Names a scope assigns before reading start out undefined in it.
void preset_undefined(Frame& f, const std::vector<std::string>& names) {
  for (const auto& n : names)
    if (f.find(n) == nullptr) f.vars.push_back(Var{n, Value::undefined(n)});
}

// The text an undefined value names: the expression path where possible.
std::string path_of(const Expr& e) {
  switch (e.kind) {
    case ExprKind::name:
      return std::string(e.name);
    case ExprKind::getattr:
      return path_of(*e.a) + "." + std::string(e.name);
    case ExprKind::getitem:
      if (e.b->kind == ExprKind::literal) {
        if (e.b->value().is_string())
          return path_of(*e.a) + "[\"" + e.b->value().as_string() + "\"]";
        return path_of(*e.a) + "[" + e.b->value().to_string() + "]";
      }
      return path_of(*e.a) + "[...]";
    case ExprKind::call:
      return path_of(*e.a) + "(...)";
    case ExprKind::literal:
      return e.value().is_string() ? "\"" + e.value().as_string() + "\"" : e.value().to_string();
    default:
      return "expression";
  }
}

// The first undefined value inside `v`, looking at no more than `budget` values: a list may
// hold one list many times over, at every level, and printing it fails on its size anyway.
// The failure of using an undefined value: "undefined value `x` <what>", naming it when known.
Error undefined_use(const Value& v, std::string_view what) {
  const std::string& n = v.name();
  return make_error(ErrorKind::undefined_error,
                    n.empty() ? fmt::format("undefined value {}", what)
                              : fmt::format("undefined value `{}` {}", n, what));
}

// Edits (insertions, deletions, substitutions, swaps of neighbours) turning `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> before(b.size() + 1), prev(b.size() + 1), cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] != b[j - 1])});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        cur[j] = std::min(cur[j], before[j - 2] + 1);
    }
    std::swap(before, prev);
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

// "unknown <what> `name`", with "; did you mean `x`?" when one of `names` is close to it: at
// most a third of its letters (at least one) differ. Ties go to the first name in order.
template <class Names>
std::string unknown_name(std::string_view what, std::string_view name, const Names& names) {
  std::string message = fmt::format("unknown {} `{}`", what, name);
  if (name.size() > 64) return message;
  const std::size_t allowed = std::max<std::size_t>(1, name.size() / 3);
  std::string_view best;
  std::size_t best_distance = allowed + 1;
  std::vector<std::string_view> sorted;
  for (const auto& entry : names) sorted.push_back(std::string_view(entry.first));
  std::sort(sorted.begin(), sorted.end());
  for (const std::string_view candidate : sorted) {
    const std::size_t longer = std::max(candidate.size(), name.size());
    if (longer - std::min(candidate.size(), name.size()) > allowed) continue;
    const std::size_t d = edit_distance(name, candidate);
    if (d < best_distance) {
      best = candidate;
      best_distance = d;
    }
  }
  if (!best.empty()) message += fmt::format("; did you mean `{}`?", best);
  return message;
}

const Value* first_undefined(const Value& v, std::size_t& budget, int depth = 0) {
  if (depth > 200 || budget == 0) return nullptr;
  --budget;
  if (v.is_undefined()) return &v;
  if (v.is_list()) {
    for (const auto& i : v.as_list())
      if (const Value* u = first_undefined(i, budget, depth + 1)) return u;
  } else if (v.is_map()) {
    for (const auto& [k, i] : v.as_map())
      if (const Value* u = first_undefined(i, budget, depth + 1)) return u;
  }
  return nullptr;
}

// How a loop body uses the name `loop`, nested loops and macro bodies included: not at all (the
// loop variable is not built), only to read the attributes answered from the loop's state
// (`loop.index`, `loop.last`, ...: the variable cannot be kept anywhere, so it needs no heap
// allocation), or in any other way.
enum class LoopUse : std::uint8_t { unknown, none, attributes, any };

/// Per-loop state behind the `loop` variable.
struct LoopState {
  const List* items = nullptr;
  std::size_t index = 0;
  int depth = 1;
  bool has_last_changed = false;
  List last_changed;
};

// `loop.index` and friends, read straight from the loop's state: a number, a truth value, or
// nothing for other names and once the loop has ended.
struct LoopFact {
  enum class Kind : std::uint8_t { none, number, truth } kind = Kind::none;
  std::int64_t n = 0;
};

LoopFact loop_fact(const LoopState& st, std::string_view a) {
  using Kind = LoopFact::Kind;
  if (st.items == nullptr) return {};
  auto n = static_cast<std::int64_t>(st.items->size());
  auto idx = static_cast<std::int64_t>(st.index);
  if (is_word(a, "index")) return {Kind::number, idx + 1};
  if (is_word(a, "index0")) return {Kind::number, idx};
  if (is_word(a, "first")) return {Kind::truth, idx == 0};
  if (is_word(a, "last")) return {Kind::truth, idx == n - 1};
  if (is_word(a, "length")) return {Kind::number, n};
  if (is_word(a, "revindex")) return {Kind::number, n - idx};
  if (is_word(a, "revindex0")) return {Kind::number, n - idx - 1};
  return {};
}

std::optional<Value> loop_attribute(const LoopState& st, std::string_view a) {
  LoopFact f = loop_fact(st, a);
  if (f.kind == LoopFact::Kind::number) return Value(f.n);
  if (f.kind == LoopFact::Kind::truth) return Value(f.n != 0);
  return std::nullopt;
}

// Whether `loop.NAME` is one of the attributes loop_attribute answers.
bool is_state_attribute(std::string_view name) {
  static const List one_item(1);
  LoopState probe;
  probe.items = &one_item;
  return loop_attribute(probe, name).has_value();
}

LoopUse loop_use(const Expr* e);
LoopUse loop_use(const Body& body);

LoopUse loop_use(const ArgList& a) {
  LoopUse u = LoopUse::none;
  for (const auto& p : a.positional) u = std::max(u, loop_use(p.get()));
  for (const auto& kw : a.keyword) u = std::max(u, loop_use(kw.second.get()));
  return std::max({u, loop_use(a.star.get()), loop_use(a.double_star.get())});
}

LoopUse loop_use(const Expr* e) {
  if (e == nullptr) return LoopUse::none;
  if (e->kind == ExprKind::name && is_word(e->name, "loop")) return LoopUse::any;
  if (e->kind == ExprKind::getattr && e->a->kind == ExprKind::name && is_word(e->a->name, "loop"))
    return is_state_attribute(e->name) ? LoopUse::attributes : LoopUse::any;
  LoopUse u = std::max(
      {loop_use(e->a.get()), loop_use(e->b.get()), loop_use(e->c().get()), loop_use(e->d().get())});
  for (const auto& i : e->items()) u = std::max(u, loop_use(i.get()));
  return std::max(u, loop_use(e->args.get()));
}

// Assigning an attribute reads the variable holding the namespace.
LoopUse loop_use(const Target& t) {
  if (t.kind == Target::Kind::attribute && is_word(t.name, "loop")) return LoopUse::any;
  LoopUse u = LoopUse::none;
  for (const auto& i : t.items) u = std::max(u, loop_use(i));
  return u;
}

LoopUse loop_use(const Stmt& s) {
  LoopUse u = std::max({loop_use(s.expr.get()), loop_use(s.cond().get()), loop_use(s.target())});
  for (const auto& [cond, body] : s.branches())
    u = std::max({u, loop_use(cond.get()), loop_use(body)});
  for (const auto& [target, expr] : s.assignments())
    u = std::max({u, loop_use(target), loop_use(expr.get())});
  for (const auto& f : s.filters()) u = std::max(u, loop_use(f.get()));
  for (const auto& p : s.params()) u = std::max(u, loop_use(p.default_value.get()));
  return std::max({u, loop_use(s.body()), loop_use(s.else_body())});
}

LoopUse loop_use(const Body& body) {
  LoopUse u = LoopUse::none;
  for (const auto& s : body) u = std::max(u, loop_use(*s));
  return u;
}

// How a for loop's body uses its `loop` variable; worked out once per statement.
LoopUse body_loop_use(const Stmt& s) {
  auto known = static_cast<LoopUse>(s.loop_var_use.load(std::memory_order_relaxed));
  if (known == LoopUse::unknown) {
    known = loop_use(s.body());
    s.loop_var_use.store(static_cast<std::uint8_t>(known), std::memory_order_relaxed);
  }
  return known;
}

/// A failure on its way out of the evaluator. The error itself waits in the renderer until the
/// render returns it, so that results stay small enough to come back in registers and need no
/// destructor: every statement and expression returns one.
struct Failed {};
template <class T>
using Outcome = std::expected<T, Failed>;
using Status = Outcome<void>;

class Renderer;

/// Everything a macro (or a call block's caller) needs when it is called.
struct MacroDef {
  Renderer* renderer = nullptr;
  const Stmt* stmt = nullptr;
  FrameHandle scope;
  bool autoescape = false;
  std::string name;
};

class Renderer final : public Ctx {
 public:
  Renderer(const EnvState& env, const Program& program, const Value& context)
      : m_env(env),
        m_program(program),
        m_context(context),
        m_autoescape(program.autoescape),
        m_strict(env.options.strict_undefined),
        m_limits(env.options.limits),
        m_pool(env.options.limits.step_pool.get()) {
    m_step_check = next_step_check();
  }

  std::expected<std::string, Error> run() {
    auto r = run_body();
    // Steps not yet handed to the pool go there whatever the outcome.
    if (m_pool != nullptr && !hand_steps_to_pool() && r) {
      (void)pool_exhausted();
      return std::unexpected(std::move(m_error));
    }
    return r;
  }

  // Hands the steps of a render cut short to the pool.
  void settle_steps() {
    if (m_pool != nullptr) (void)hand_steps_to_pool();
  }

  // Hands the steps counted so far to the pool; false when the pool is now exhausted.
  bool hand_steps_to_pool() {
    const std::uint64_t steps = m_steps - m_pooled;
    m_pooled = m_steps;
    return m_pool->take(steps) && !m_pool->exhausted();
  }

  std::expected<std::string, Error> run_body() {
    m_stack_base = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (m_pool != nullptr && m_pool->exhausted()) {
      (void)pool_exhausted();
      return std::unexpected(std::move(m_error));
    }
    if (!m_context.is_map() && !m_context.is_none())
      return std::unexpected(
          Error{ErrorKind::invalid_operation,
                "the render context must be a map, not " + std::string(type_name(m_context)),
                std::nullopt,
                {}});
    if (auto ok = resolve_slots(); !ok) return std::unexpected(std::move(m_error));
    std::string out;
    out.reserve(std::min(m_program.output_hint.load(std::memory_order_relaxed), k_max_output));
    m_out = &out;
    Frame top(nullptr);
    m_top = &top;
    preset_undefined(top, m_program.root_undefined);
    auto r = exec_body(m_program.body, &top);
    m_top = nullptr;
    if (!r) return std::unexpected(std::move(m_error));
    m_program.output_hint.store(out.size(), std::memory_order_relaxed);
    // A loop that guessed wrong about its output (see make_room_for_loop) leaves room unused:
    // the text returned does not keep it.
    if (out.capacity() - out.size() > out.size() + k_keep_spare) out.shrink_to_fit();
    return out;
  }

  // Filters and tests are looked up by name once per program: entries of the environment's
  // tables are never removed and stay in place when replaced, so a table in which every name
  // was found stays right for later renders. One with a name missing (allowed where only a
  // branch not taken uses it) is redone each time, in case the filter is installed later.
  Status resolve_slots() {
    if (const ResolvedSlots* cached = m_program.resolved_slots.get()) {
      m_filters = cached->filters.data();
      m_tests = cached->tests.data();
      return {};
    }
    auto table = std::make_unique<ResolvedSlots>();
    bool complete = true;
    for (const auto& name : m_program.filter_slots) {
      auto it = m_env.filters.find(name);
      complete = complete && it != m_env.filters.end();
      table->filters.push_back(it == m_env.filters.end() ? nullptr : &it->second);
    }
    for (const auto& name : m_program.test_slots) {
      auto it = m_env.tests.find(name);
      complete = complete && it != m_env.tests.end();
      table->tests.push_back(it == m_env.tests.end() ? nullptr : &it->second);
    }
    for (const auto& [name, line] : m_program.filter_names)
      if (!resolved(m_program.filter_slots, table->filters, name, m_env.filters))
        return fail(ErrorKind::unknown_filter, unknown_name("filter", name, m_env.filters), line);
    for (const auto& [name, line] : m_program.test_names)
      if (!resolved(m_program.test_slots, table->tests, name, m_env.tests))
        return fail(ErrorKind::unknown_test, unknown_name("test", name, m_env.tests), line);
    const ResolvedSlots* used = nullptr;
    if (complete) {
      used = m_program.resolved_slots.publish(std::move(table));
    } else {
      m_own_slots = std::move(table);
      used = m_own_slots.get();
    }
    m_filters = used->filters.data();
    m_tests = used->tests.data();
    return {};
  }

  // Whether `name` names an installed filter or test, from the slots already looked up.
  template <class Table>
  static bool resolved(const std::vector<std::string>& slots,
                       const std::vector<const Callable*>& found, const std::string& name,
                       const Table& table) {
    for (std::size_t i = 0; i < slots.size(); ++i)
      if (same_key(slots[i], name)) return found[i] != nullptr;
    return table.contains(name);
  }

  // ---- Ctx ----

  bool autoescape() const override { return m_autoescape; }
  bool strict() const override { return m_strict; }

  std::expected<Value, Error> call(const Value& callee, const CallArgs& args) override {
    const CallableBox* box = callable_box(callee);
    if (box == nullptr) {
      if (callee.is_undefined()) return std::unexpected(undefined_use(callee, "called"));
      return std::unexpected(invalid(fmt::format("{} is not callable", type_name(callee))));
    }
    if (box->flavour == CallableFlavour::method)
      return surface(method(box->receiver, box->name, args));
    if (box->builtin != nullptr)
      return surface(built(adopt((*static_cast<const Builtin*>(box->builtin))(*this, args))));
    if (!box->fn) return std::unexpected(invalid("`" + box->name + "` is not callable"));
    return surface(built(adopt(box->fn(args))));
  }

  // A method of a plain value, its work and what it builds counted.
  Outcome<Value> method(const Value& receiver, std::string_view name, const CallArgs& args) {
    if (auto ok = charge_work(receiver); !ok) return fail(ok.error());
    return built(adopt(call_method(*this, receiver, name, args)));
  }

  std::expected<Value, Error> filter(std::string_view name, const CallArgs& args) override {
    // map() applies one filter to every item: remember the last one looked up.
    if (name != m_last_filter_name || m_last_filter == nullptr) {
      auto it = m_env.filters.find(std::string(name));
      if (it == m_env.filters.end()) return surface(invoke_filter(nullptr, name, args));
      m_last_filter_name = it->first;
      m_last_filter = &it->second;
    }
    return surface(invoke_filter(m_last_filter, name, args));
  }

  std::expected<bool, Error> test(std::string_view name, const CallArgs& args) override {
    auto it = m_env.tests.find(std::string(name));
    return surface(invoke_test(it == m_env.tests.end() ? nullptr : &it->second, name, args));
  }

  Outcome<Value> invoke_filter(const Callable* f, std::string_view name, const CallArgs& args) {
    if (f == nullptr)
      return fail(
          make_error(ErrorKind::unknown_filter, unknown_name("filter", name, m_env.filters)));
    if (m_strict && !f->accepts_undefined) {
      if (auto ok = check_args_defined(args, "filter", name); !ok) return fail(ok.error());
    }
    if (!args.positional.empty()) {
      if (auto ok = charge_work(args.positional[0]); !ok) return fail(ok.error());
    }
    return built(adopt(f->fn(*this, args)));
  }

  Outcome<bool> invoke_test(const Callable* t, std::string_view name, const CallArgs& args) {
    if (t == nullptr)
      return fail(make_error(ErrorKind::unknown_test, unknown_name("test", name, m_env.tests)));
    if (m_strict && !t->accepts_undefined) {
      if (auto ok = check_args_defined(args, "test", name); !ok) return fail(ok.error());
    }
    for (const auto& v : args.positional)
      if (auto ok = charge_work(v); !ok) return fail(ok.error());
    auto r = t->fn(*this, args);
    if (!r) return fail(std::move(r).error());
    return adopt(truthy(*r, m_strict));
  }

  // Filters and tests written in the template were looked up once, when the render started.
  Outcome<Value> run_filter(int slot, std::string_view name, const CallArgs& args) {
    return invoke_filter(m_filters[static_cast<std::size_t>(slot)], name, args);
  }
  Outcome<bool> run_test(int slot, std::string_view name, const CallArgs& args) {
    return invoke_test(m_tests[static_cast<std::size_t>(slot)], name, args);
  }

  bool has_filter(std::string_view name) const override {
    return m_env.filters.contains(std::string(name));
  }
  bool has_test(std::string_view name) const override {
    return m_env.tests.contains(std::string(name));
  }
  RandomSource& random() override { return m_random; }

  // ---- macros ----

  // With `into`, the macro's text is appended there and the value returned is none.
  Outcome<Value> call_macro(const MacroDef& def, const CallArgs& args,
                            std::string* into = nullptr) {
    auto scope = def.scope.lock();
    if (!scope) return fail(invalid("macro `" + def.name + "` called after its scope ended"));
    if (m_call_depth >= k_max_call_depth)
      return fail(invalid(fmt::format(
          "maximum recursion depth exceeded ({} nested macro or loop calls)", k_max_call_depth)));
    if (auto ok = charge(); !ok) return fail(ok.error());
    const Stmt& s = *def.stmt;
    Frame call_frame(*scope);
    Frame* frame = &call_frame;
    std::size_t n = s.params().size();
    std::array<const Value*, 8> small_bound{};
    std::vector<const Value*> big_bound(n > small_bound.size() ? n : 0, nullptr);
    const Value** bound = n > small_bound.size() ? big_bound.data() : small_bound.data();
    List varargs;
    Map kwargs;
    Value caller;
    bool caller_given = false;
    for (std::size_t i = 0; i < args.positional.size(); ++i) {
      if (i < n) {
        bound[i] = &args.positional[i];
      } else if (s.uses_varargs) {
        varargs.push_back(args.positional[i]);
      } else {
        return fail(
            make_error(ErrorKind::too_many_arguments,
                       fmt::format("macro `{}` takes not more than {} argument(s)", def.name, n)));
      }
    }
    for (const auto& kw : args.keyword) {
      auto it = std::find_if(s.params().begin(), s.params().end(),
                             [&](const Param& p) { return p.name == kw.name; });
      if (it != s.params().end()) {
        auto idx = static_cast<std::size_t>(it - s.params().begin());
        if (bound[idx] != nullptr)
          return fail(make_error(
              ErrorKind::too_many_arguments,
              fmt::format("macro `{}` got multiple values for argument `{}`", def.name, kw.name)));
        bound[idx] = &kw.value;
      } else if (kw.name == "caller" && s.uses_caller) {
        caller = kw.value;
        caller_given = true;
      } else if (s.uses_kwargs) {
        kwargs.set(std::string(kw.name), kw.value);
      } else {
        return fail(make_error(
            ErrorKind::too_many_arguments,
            fmt::format("macro `{}` takes no keyword argument `{}`", def.name, kw.name)));
      }
    }
    ++m_call_depth;
    struct Leave {
      int& d;
      ~Leave() { --d; }
    } leave{m_call_depth};
    for (std::size_t i = 0; i < n; ++i) {
      const Param& p = s.params()[i];
      if (bound[i] != nullptr) {
        frame->set(p.name, *bound[i]);
      } else if (p.default_value) {
        auto v = eval(*p.default_value, frame);
        if (!v) return fail(v.error());
        frame->set(p.name, std::move(*v));
      } else {
        frame->set(p.name, Value::undefined(p.name));
      }
    }
    if (s.uses_varargs) frame->set("varargs", Value(std::move(varargs)));
    if (s.uses_kwargs) frame->set("kwargs", Value(std::move(kwargs)));
    if (s.uses_caller && !s.caller_param)
      frame->set("caller", caller_given ? std::move(caller) : Value::undefined("caller"));
    preset_undefined(*frame, s.scope_undefined());
    bool saved_escape = m_autoescape;
    m_autoescape = def.autoescape;
    if (into != nullptr) {
      std::string* saved_out = std::exchange(m_out, into);
      std::size_t saved_base = std::exchange(m_out_base, into->size());
      auto r = exec_body(s.body(), frame);
      m_out = saved_out;
      m_out_base = saved_base;
      m_autoescape = saved_escape;
      if (!r) return fail(r.error());
      return Value();
    }
    auto text = capture(s.body(), frame);
    m_autoescape = saved_escape;
    if (!text) return fail(text.error());
    // The text is final: escaping where the macro is called must not escape it again.
    return captured_value(std::move(*text));
  }

 private:
  struct FilterOrTest;

  // ---- failures ----

  // Records `e` as the render's failure.
  [[gnu::noinline, gnu::cold]] std::unexpected<Failed> fail(Error e) const {
    m_error = std::move(e);
    return std::unexpected(Failed{});
  }
  // A failure already recorded, passed on.
  static std::unexpected<Failed> fail(Failed) { return std::unexpected(Failed{}); }
  std::unexpected<Failed> fail(ErrorKind kind, std::string message, int line) const {
    return fail(Error{kind, std::move(message), line, {}});
  }
  // Gives the recorded failure `line` when it has none yet.
  void give_line(int line) {
    if (!m_error.line) m_error.line = line;
  }
  template <class T>
  Outcome<T> with_line(Outcome<T> r, int line) {
    if (!r) give_line(line);
    return r;
  }
  // (adopt with the line patched first; written out, since the shorter form trips a false
  // maybe-uninitialized warning of GCC 12.)
  template <class T>
  Outcome<T> with_line(std::expected<T, Error> r, int line) {
    if (!r) {
      if (!r.error().line) r.error().line = line;
      return fail(std::move(r).error());
    }
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return Outcome<T>(std::in_place, std::move(*r));
    }
  }
  // The result of a filter, test or other function, as an outcome.
  template <class T>
  Outcome<T> adopt(std::expected<T, Error> r) {
    if (!r) return fail(std::move(r).error());
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*r);
    }
  }
  // An outcome handed back to a caller outside the evaluator, with its error.
  template <class T>
  std::expected<T, Error> surface(Outcome<T> r) {
    if (!r) return std::unexpected(std::move(m_error));
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*r);
    }
  }

  // `what` and `name` say what receives the arguments: "filter" `lower`, "test" `odd`.
  [[gnu::always_inline]] Status check_args_defined(const CallArgs& args, std::string_view what,
                                                   std::string_view name) const {
    bool undefined = false;
    for (const auto& v : args.positional) undefined |= v.is_undefined();
    for (const auto& kw : args.keyword) undefined |= kw.value.is_undefined();
    if (undefined) [[unlikely]]
      return first_undefined_arg(args, what, name);
    return {};
  }

  [[gnu::noinline, gnu::cold]] std::unexpected<Failed> first_undefined_arg(
      const CallArgs& args, std::string_view what, std::string_view name) const {
    const std::string to = fmt::format("passed to {} `{}`", what, name);
    for (const auto& v : args.positional)
      if (v.is_undefined()) return fail(undefined_use(v, to));
    for (const auto& kw : args.keyword)
      if (kw.value.is_undefined()) return fail(undefined_use(kw.value, to));
    return fail(invalid("an undefined argument"));
  }

  // The limit checks run for every loop iteration, call and nested construct: the passing case
  // stays inline and the failure is built out of line.
  // Steps are handed to the shared pool in chunks, so that its counter is touched rarely:
  // m_step_check is the count at which the limits are next looked at.
  [[gnu::always_inline]] Status charge() {
    if (++m_steps > m_step_check) [[unlikely]]
      return step_checkpoint();
    return {};
  }

  // Work on a large value (scanning, comparing, copying it) counts as steps.
  [[gnu::always_inline]] Status charge_work(const Value& v) {
    const std::size_t weight = v.is_string() ? v.as_string().size()
                               : v.is_list() ? v.as_list().size() * 16
                               : v.is_map()  ? v.as_map().size() * 32
                                             : 0;
    if (weight < k_work_unit) return {};
    m_steps += weight / k_work_unit;
    if (m_steps > m_step_check) [[unlikely]]
      return step_checkpoint();
    return {};
  }

  std::uint64_t next_step_check() const {
    if (m_pool == nullptr) return m_limits.max_steps;
    return std::min(m_limits.max_steps, m_steps + k_pool_chunk);
  }

  [[gnu::noinline]] Status step_checkpoint() {
    if (m_pool != nullptr && !hand_steps_to_pool()) return pool_exhausted();
    if (m_steps > m_limits.max_steps) return too_many_steps();
    m_step_check = next_step_check();
    return {};
  }

  [[gnu::noinline, gnu::cold]] std::unexpected<Failed> too_many_steps() {
    return fail(invalid(
        fmt::format("template takes too many steps (more than {} loop iterations and calls)",
                    m_limits.max_steps)));
  }

  [[gnu::noinline, gnu::cold]] std::unexpected<Failed> pool_exhausted() const {
    return fail(invalid(fmt::format(
        "templates take too many steps together (more than {} loop iterations and calls)",
        m_pool->limit())));
  }

  // What a value just built holds that no other value shares: its payload when nothing else
  // refers to it, and so on into its items. Shared parts were counted where they were built.
  static std::size_t fresh_bytes(const Value& v, int depth) {
    const auto& payload = v.payload();
    if (!payload || payload.use_count() != 1) return 0;
    switch (v.kind()) {
      case ValueKind::string:
      case ValueKind::safe_string:
        return 32 + v.as_string().size();
      case ValueKind::list: {
        const List& items = v.as_list();
        std::size_t n = 64 + items.size() * sizeof(Value);
        if (depth < k_max_fresh_depth)
          for (const auto& i : items)
            if (i.payload()) n += fresh_bytes(i, depth + 1);
        return n;
      }
      case ValueKind::map: {
        std::size_t n = 64;
        for (const auto& [k, i] : map_of(v)) {
          n += sizeof(Map::Entry) + 8 + k.size();
          if (depth < k_max_fresh_depth && i.payload()) n += fresh_bytes(i, depth + 1);
        }
        return n;
      }
      default:
        return 0;
    }
  }

  // Counts `bytes` against the render's memory budget.
  [[gnu::always_inline]] Status charge_memory(std::size_t bytes) {
    m_built += bytes;
    if (m_built > m_limits.max_memory) [[unlikely]]
      return too_much_memory();
    return {};
  }

  [[gnu::noinline, gnu::cold]] std::unexpected<Failed> too_much_memory() const {
    return fail(invalid(
        fmt::format("template builds too much data (more than {} MiB of text and lists in all)",
                    m_limits.max_memory >> 20)));
  }

  // A value just built, counted against the memory budget.
  [[gnu::always_inline]] Outcome<Value> built(Outcome<Value> r) {
    if (r && r->payload()) {
      if (auto ok = charge_memory(fresh_bytes(*r, 0)); !ok) return fail(ok.error());
    }
    return r;
  }

  [[gnu::always_inline]] Status check_stack(int line) const {
    auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    std::uintptr_t used = m_stack_base > here ? m_stack_base - here : here - m_stack_base;
    if (used > k_stack_budget) [[unlikely]]
      return too_deep(line);
    return {};
  }

  [[gnu::noinline, gnu::cold]] std::unexpected<Failed> too_deep(int line) const {
    return fail(ErrorKind::invalid_operation, "maximum recursion depth exceeded", line);
  }

  [[gnu::always_inline]] Status check_output(int line) const {
    if (m_out->size() - m_out_base > m_out_limit) [[unlikely]]
      return output_too_large(line);
    return {};
  }

  [[gnu::noinline, gnu::cold]] std::unexpected<Failed> output_too_large(int line) const {
    return fail(ErrorKind::invalid_operation, "output too large", line);
  }

  Value lookup(std::string_view name, const Frame* f) const {
    if (const Value* v = find_name(name, f)) return *v;
    return Value::undefined(std::string(name));
  }

  const Value* find_name(std::string_view name, const Frame* f) const {
    for (; f != nullptr; f = f->parent)
      if (const Value* v = f->find(name)) return v;
    if (m_context.is_map())
      if (const Value* v = m_context.as_map().find(name)) return v;
    return m_env.globals.find(name);
  }

  // The value of the name node `e`. Most names read live in the innermost scope, at the
  // position they were found last time (kept in the node), which is tried before the search.
  [[gnu::always_inline]] const Value* find_name(const Expr& e, const Frame* f) const {
    if (f != nullptr) {
      std::uint32_t hint = e.hint.load(std::memory_order_relaxed);
      if (hint < f->vars.size()) {
        const Var& v = f->vars.begin()[hint];
        if (same_key(v.name, e.name)) return &v.value();
      }
    }
    return search_name(e, f);
  }

  [[gnu::noinline]] const Value* search_name(const Expr& e, const Frame* f) const {
    if (f != nullptr) {
      const Var* vars = f->vars.begin();
      for (std::size_t i = 0; i < f->vars.size(); ++i) {
        if (same_key(vars[i].name, e.name)) {
          e.hint.store(static_cast<std::uint32_t>(i), std::memory_order_relaxed);
          return &vars[i].value();
        }
      }
      f = f->parent;
    }
    return find_name(e.name, f);
  }

  // Whether `obj.NAME` (the getattr `e`) reads a key of the map `obj`: not for namespaces, whose
  // attributes are assigned, nor for the names of a map's methods.
  static bool reads_key(const Value& obj, const Expr& e) {
    return obj.is_map() && !e.map_method && !is_namespace(obj);
  }

  // The entry `e.name` (an attribute) of `m`. Maps read in a loop usually share their order of
  // keys, so the position found last time is tried first.
  [[gnu::always_inline]] static const Value* find_attr(const Map& m, const Expr& e) {
    std::uint32_t hint = e.hint.load(std::memory_order_relaxed);
    if (hint < m.size() && same_key(m[hint].first, e.name)) return &m[hint].second;
    return search_attr(m, e);
  }

  [[gnu::noinline]] static const Value* search_attr(const Map& m, const Expr& e) {
    const std::size_t n = m.size();
    std::size_t i = 0;
    if (n <= 8) {
      while (i < n && !same_key(m[i].first, e.name)) ++i;
    } else {
      i = m.position(e.name);
    }
    if (i == n) return nullptr;
    e.hint.store(static_cast<std::uint32_t>(i), std::memory_order_relaxed);
    return &m[i].second;
  }

  // Where a literal, a variable or a chain of map lookups (`item.name.first`) already lives, so
  // that it can be read without copying; nullptr when the expression must be evaluated instead.
  // Asked for nearly every node: kept small enough to inline, with attribute chains out of line.
  [[gnu::always_inline]] const Value* find_stored(const Expr& e, const Frame* f) const {
    if (e.kind == ExprKind::name) return find_name(e, f);
    if (e.kind == ExprKind::literal) return &e.value();
    if (e.kind == ExprKind::getattr) {
      // `name.key`, the usual chain, is looked up here; longer ones out of line.
      if (e.a->kind != ExprKind::name) return find_stored_attr(e, f);
      const Value* obj = find_name(*e.a, f);
      return obj != nullptr && reads_key(*obj, e) ? find_attr(map_of(*obj), e) : nullptr;
    }
    return nullptr;
  }

  [[gnu::noinline]] const Value* find_stored_attr(const Expr& e, const Frame* f) const {
    const Expr& of = *e.a;
    const Value* obj = of.kind == ExprKind::name      ? find_name(of, f)
                       : of.kind == ExprKind::getattr ? find_stored_attr(of, f)
                                                      : nullptr;
    if (obj == nullptr || !reads_key(*obj, e)) return nullptr;
    return find_attr(map_of(*obj), e);
  }

  // ---- statements ----

  Status exec_body(const Body& body, Frame* frame) {
    for (const auto& s : body) {
      // Text and printed expressions, most statements, are handled here rather than in exec.
      if (s->kind == StmtKind::data) {
        append_text(*m_out, s->text);
        if (auto ok = check_output(s->line); !ok) return ok;
        continue;
      }
      if (s->kind == StmtKind::output && !m_autoescape) {
        if (auto ok = emit(*s->expr, frame, s->line); !ok) return ok;
        continue;
      }
      auto r = exec(*s, frame);
      if (!r) return r;
    }
    return {};
  }

  Outcome<std::string> capture(const Body& body, Frame* frame) {
    std::string buffer;
    auto r = into_buffer(buffer, [&] { return exec_body(body, frame); });
    if (!r) return fail(r.error());
    return buffer;
  }

  // Runs `produce` with its output going to `buffer`. A captured text is a value like any
  // other: it counts against the memory budget, and while it grows so does the text it
  // interrupted, unless that is the render's own output.
  template <class Produce>
  auto into_buffer(std::string& buffer, Produce&& produce) -> decltype(produce()) {
    const std::size_t held = m_capturing > 0 ? m_out->size() - m_out_base : 0;
    m_built += held;
    const std::size_t room = m_limits.max_memory - std::min(m_limits.max_memory, m_built);
    std::string* saved = std::exchange(m_out, &buffer);
    const std::size_t saved_base = std::exchange(m_out_base, 0);
    const std::size_t saved_limit = std::exchange(m_out_limit, std::min(m_out_limit, room));
    ++m_capturing;
    auto r = produce();
    --m_capturing;
    m_out = saved;
    m_out_base = saved_base;
    m_out_limit = saved_limit;
    m_built -= held;
    if (!r) return r;
    if (auto ok = charge_memory(32 + buffer.size()); !ok) return fail(ok.error());
    return r;
  }

  Value captured_value(std::string text) const {
    return m_autoescape ? Value::safe(std::move(text)) : Value(std::move(text));
  }

  Status print(const Value& v, int line) {
    // Text printed unescaped, the usual case, is appended as it is; so are integers.
    if (v.kind() == ValueKind::string && !m_autoescape) {
      append_text(*m_out, *static_cast<const std::string*>(v.payload().get()));
      return check_output(line);
    }
    if (v.kind() == ValueKind::integer) {
      append_int(*m_out, v.as_int());
      return check_output(line);
    }
    if (m_strict) {
      std::size_t budget = k_max_items;
      if (const Value* u = first_undefined(v, budget); u != nullptr && !is_lenient(*u))
        return fail(ErrorKind::undefined_error, undefined_error(*u).message, line);
    }
    if (m_autoescape && !v.is_safe()) {
      if (v.is_string()) {
        append_escaped(*m_out, v.as_string());
      } else {
        append_escaped(*m_out, v.to_string());
      }
    } else {
      append_printed(*m_out, v);
    }
    return check_output(line);
  }

  // Prints `e` as print(eval(e), line) would, when nothing is escaped (so printing appends a
  // value's text unchanged). Where the shape allows, the text goes straight into the output
  // without building the value first: the chosen branch of an if-expression, the parts of a
  // `~` chain, a text filter's text and a macro's text. Errors are the same, with the same lines.
  Status emit(const Expr& e, Frame* frame, int line) {
    switch (e.kind) {
      case ExprKind::literal:
        return print(e.value(), line);
      case ExprKind::name:
        if (const Value* v = find_name(e, frame)) return print(*v, line);
        break;
      case ExprKind::getattr:
        if (const Value* obj = find_stored(*e.a, frame)) {
          if (reads_key(*obj, e)) {
            if (const Value* v = find_attr(map_of(*obj), e)) return print(*v, line);
          } else if (obj->is_callable()) {
            // `loop.index` and friends.
            const CallableBox* box = callable_box(*obj);
            if (box->flavour == CallableFlavour::loop) {
              LoopFact f = loop_fact(*static_cast<const LoopState*>(box->loop_state), e.name);
              if (f.kind == LoopFact::Kind::number) {
                append_int(*m_out, f.n);
                return check_output(line);
              }
              if (f.kind == LoopFact::Kind::truth) return print(Value(f.n != 0), line);
            }
          }
        }
        break;
      case ExprKind::condexpr: {
        auto chosen = choose_branch(e, frame);
        if (!chosen) return fail(chosen.error());
        // Without an else, a false condition gives an undefined that prints as nothing.
        if (*chosen == nullptr) return {};
        return emit(**chosen, frame, line);
      }
      case ExprKind::concat: {
        if (auto ok = emit_concat(e, frame); !ok) return ok;
        return check_output(line);
      }
      case ExprKind::filter: {
        const Callable* f = m_filters[static_cast<std::size_t>(e.slot)];
        if (f == nullptr || f->write == nullptr) break;
        if (auto ok = check_stack(e.line); !ok) return ok;
        if (auto ok = write_filter(e, *f, frame); !ok) {
          give_line(e.line);
          return ok;
        }
        return check_output(line);
      }
      default:
        break;
    }
    return emit_value(e, frame, line);
  }

  // emit for the shapes that build their value first; apart, so that emit itself stays small.
  [[gnu::noinline]] Status emit_value(const Expr& e, Frame* frame, int line) {
    if (e.kind == ExprKind::call) {
      // A macro called only to be printed writes straight into the output.
      if (auto ok = check_stack(e.line); !ok) return ok;
      bool written = false;
      auto v = eval_call(e, frame, nullptr, &written);
      if (!v) {
        give_line(e.line);
        return fail(v.error());
      }
      if (written) return check_output(line);
      return print(*v, line);
    }
    auto v = eval(e, frame);
    if (!v) return fail(v.error());
    return print(*v, line);
  }

  // The branch an if-expression takes: its value or else expression, or null for a missing else.
  Outcome<const Expr*> choose_branch(const Expr& e, Frame* frame) {
    auto t = condition(*e.b, frame);
    if (!t) {
      give_line(e.line);
      return fail(t.error());
    }
    return *t ? e.a.get() : e.c().get();
  }

  // The truth of a condition, as truthy(eval(c)) gives it: a stored value is tested in place,
  // and `x is defined` (or undefined) with the standard test needs no value built. Errors of
  // the truth test itself come without a line, for the caller to give its own.
  Outcome<bool> condition(const Expr& c, Frame* frame) {
    if (const Value* stored = find_stored(c, frame)) {
      if (stored->is_bool()) return stored->as_bool();
      return adopt(truthy(*stored, strict_for(*stored)));
    }
    // Logic and comparisons give their truth directly; a failure of theirs is the node's own.
    auto own_line = [&](Outcome<bool> r) {
      if (!r) give_line(c.line);
      return r;
    };
    switch (c.kind) {
      case ExprKind::not_: {
        auto t = own_line(condition(*c.a, frame));
        if (!t) return t;
        return !*t;
      }
      case ExprKind::and_:
      case ExprKind::or_: {
        auto t = own_line(condition(*c.a, frame));
        if (!t || (c.kind == ExprKind::and_) != *t) return t;
        return own_line(condition(*c.b, frame));
      }
      case ExprKind::compare:
        return own_line(compare_chain(c, frame));
      default:
        break;
    }
    if (DefinedTest d = defined_test(c); d != DefinedTest::no) {
      auto t = run_defined_test(c, d, frame);
      if (!t) give_line(c.line);
      return t;
    }
    auto v = eval(c, frame);
    if (!v) return fail(v.error());
    return adopt(truthy(*v, strict_for(*v)));
  }

  // Whether `e` is `x is defined` or `x is undefined` with the standard tests: answered without
  // building the value (see probe_defined), the usual guard of an optional key.
  enum class DefinedTest : std::uint8_t { no, defined, undefined };
  DefinedTest defined_test(const Expr& e) const {
    if (e.kind != ExprKind::test || e.args.ptr() != nullptr) return DefinedTest::no;
    DefinedTest d = is_word(e.name, "defined")     ? DefinedTest::defined
                    : is_word(e.name, "undefined") ? DefinedTest::undefined
                                                   : DefinedTest::no;
    if (d == DefinedTest::no) return d;
    const Callable* t = m_tests[static_cast<std::size_t>(e.slot)];
    return t != nullptr && t->builtin ? d : DefinedTest::no;
  }

  // The answer of the test `e`, one that defined_test recognised as `d`.
  Outcome<bool> run_defined_test(const Expr& e, DefinedTest d, Frame* frame) {
    auto found = probe_defined(*e.a, frame);
    if (!found) return fail(found.error());
    return ((d == DefinedTest::defined) == *found) != e.negated;
  }

  // Runs a text filter's writer on the output: the filtered value (borrowed in place when it is
  // stored and the filter takes no arguments) and the arguments, checked as for any filter.
  // The arguments of a call of `f` checked: undefined ones fail unless `f` takes them.
  [[gnu::always_inline]] Status check_filter_args(const Callable& f, std::string_view name,
                                                  const CallArgs& args) const {
    if (m_strict && !f.accepts_undefined) return check_args_defined(args, "filter", name);
    return {};
  }

  Status write_filter(const Expr& e, const Callable& f, Frame* frame) {
    const ArgList* written = e.args.ptr();
    // A filter without arguments reads its input where it is stored, without even a lent copy.
    if (written == nullptr) {
      if (const Value* stored = find_stored(*e.a, frame)) {
        CallArgs args{std::span<const Value>(stored, 1), {}};
        if (auto ok = check_filter_args(f, e.name, args); !ok)
          return with_line(std::move(ok), e.line);
        return with_line(f.write(*this, args, *m_out), e.line);
      }
    }
    if (written == nullptr ||
        (written->keyword.empty() && !written->star && !written->double_star)) {
      // Usually every argument already lives in the tree, the context or a scope.
      LentArgs lent;
      bool all_lent = lent.add(find_stored(*e.a, frame));
      if (written != nullptr)
        for (std::size_t i = 0; all_lent && i < written->positional.size(); ++i)
          all_lent = lent.add(find_stored(*written->positional[i], frame));
      if (all_lent) {
        CallArgs args{lent.span(), {}};
        if (auto ok = check_filter_args(f, e.name, args); !ok)
          return with_line(std::move(ok), e.line);
        return with_line(f.write(*this, args, *m_out), e.line);
      }
      PosArgs positional;
      if (auto ok = push_lent(*e.a, frame, positional); !ok) return ok;
      if (written != nullptr) {
        for (const auto& p : written->positional)
          if (auto ok = push_lent(*p, frame, positional); !ok) return ok;
      }
      CallArgs args{positional.span(), {}};
      if (auto ok = check_filter_args(f, e.name, args); !ok)
        return with_line(std::move(ok), e.line);
      return with_line(f.write(*this, args, *m_out), e.line);
    }
    auto input = eval(*e.a, frame);
    if (!input) return fail(input.error());
    return with_filter_args(e, std::move(*input), frame, [&](const CallArgs& args) -> Status {
      if (auto ok = check_filter_args(f, e.name, args); !ok)
        return with_line(std::move(ok), e.line);
      return with_line(f.write(*this, args, *m_out), e.line);
    });
  }

  // Adds the value of `x` to a text writer's arguments. A value that already lives in the tree,
  // the context or a scope is lent rather than shared: writers only read their arguments while
  // they run, and such a value outlives the call, so no reference count needs to change.
  Status push_lent(const Expr& x, Frame* frame, PosArgs& out) {
    if (const Value* v = find_stored(x, frame)) {
      out.push_back(Value::lent(*v));
      return {};
    }
    auto v = eval(x, frame);
    if (!v) return fail(v.error());
    out.push_back(std::move(*v));
    return {};
  }

  // The parts of a `~` chain appended one by one. As when the chain is evaluated as a value,
  // every part is evaluated before an undefined part fails, and an undefined part fails before
  // the text grows too large; text written before such a failure goes with the failed render.
  Status emit_concat(const Expr& e, Frame* frame) {
    std::size_t start = m_out->size();
    std::optional<Error> undefined;
    bool too_large = false;
    for (const auto& part : e.items()) {
      const Expr& p = *part;
      bool writing = !undefined && !too_large;
      if (writing && p.kind == ExprKind::filter) {
        const Callable* f = m_filters[static_cast<std::size_t>(p.slot)];
        if (f != nullptr && f->write != nullptr) {
          if (auto ok = check_stack(p.line); !ok) return ok;
          if (auto ok = write_filter(p, *f, frame); !ok) {
            give_line(p.line);
            return ok;
          }
          too_large = m_out->size() - start > k_max_size;
          continue;
        }
      }
      Value held;
      const Value* v = find_stored(p, frame);
      if (v == nullptr) {
        auto r = eval(p, frame);
        if (!r) return fail(r.error());
        held = std::move(*r);
        v = &held;
      }
      if (undefined) continue;
      if (v->is_undefined() && strict_for(*v)) {
        undefined = undefined_error(*v);
        continue;
      }
      if (too_large) continue;
      append_printed(*m_out, *v);
      too_large = m_out->size() - start > k_max_size;
    }
    if (undefined) {
      if (!undefined->line) undefined->line = e.line;
      return fail(std::move(*undefined));
    }
    if (too_large) return fail(ErrorKind::invalid_operation, "text would be too large", e.line);
    return {};
  }

  Status exec(const Stmt& s, Frame* frame) {
    switch (s.kind) {
      case StmtKind::data:
        m_out->append(s.text);
        return check_output(s.line);
      case StmtKind::output: {
        if (!m_autoescape) return emit(*s.expr, frame, s.line);
        if (const Value* stored = find_stored(*s.expr, frame)) return print(*stored, s.line);
        auto v = eval(*s.expr, frame);
        if (!v) return fail(v.error());
        return print(*v, s.line);
      }
      case StmtKind::if_: {
        if (auto ok = check_stack(s.line); !ok) return ok;
        for (const auto& [cond, body] : s.branches()) {
          auto t = with_line(condition(*cond, frame), cond->line);
          if (!t) return fail(t.error());
          if (*t) return exec_body(body, frame);
        }
        return exec_body(s.else_body(), frame);
      }
      case StmtKind::for_: {
        if (auto ok = check_stack(s.line); !ok) return ok;
        if (const Map* pairs = sorted_pairs_source(s, frame))
          return loop_sorted_pairs(s, frame, *pairs);
        auto iterable = eval(*s.expr, frame);
        if (!iterable) return fail(iterable.error());
        auto text = run_loop(s, frame, *iterable, 1);
        if (!text) return fail(text.error());
        return {};
      }
      case StmtKind::set: {
        auto v = eval(*s.expr, frame);
        if (!v) return fail(v.error());
        return assign(s.target(), *v, *frame);
      }
      default:
        return exec_rare(s, frame);
    }
    return {};
  }

  // The statements met less often than text, output, if, for and set; kept apart so that
  // exec, which runs for every statement, needs only a small stack frame.
  [[gnu::noinline]] Status exec_rare(const Stmt& s, Frame* frame) {
    switch (s.kind) {
      case StmtKind::set_block: {
        if (auto ok = check_stack(s.line); !ok) return ok;
        Frame inner(frame);
        preset_undefined(inner, s.scope_undefined());
        auto text = capture(s.body(), &inner);
        if (!text) return fail(text.error());
        auto v = apply_filter_chain(s.filters(), captured_value(std::move(*text)), frame);
        if (!v) return fail(v.error());
        return assign(s.target(), *v, *frame);
      }
      case StmtKind::with: {
        if (auto ok = check_stack(s.line); !ok) return ok;
        Frame inner(frame);
        for (const auto& [target, expr] : s.assignments()) {
          auto v = eval(*expr, frame);
          if (!v) return fail(v.error());
          if (auto ok = assign(target, *v, inner); !ok) return ok;
        }
        preset_undefined(inner, s.scope_undefined());
        return exec_body(s.body(), &inner);
      }
      case StmtKind::macro:
        frame->set(s.text, make_macro(s, frame, std::string(s.text)));
        return {};
      case StmtKind::call_block: {
        if (auto ok = check_stack(s.line); !ok) return ok;
        Value caller = make_macro(s, frame, "caller");
        auto v = eval_call(*s.expr, frame, &caller);
        if (!v) return fail(v.error());
        return print(*v, s.line);
      }
      case StmtKind::filter_block: {
        if (auto ok = check_stack(s.line); !ok) return ok;
        Frame inner(frame);
        preset_undefined(inner, s.scope_undefined());
        auto text = capture(s.body(), &inner);
        if (!text) return fail(text.error());
        auto v = apply_filter_chain(s.filters(), captured_value(std::move(*text)), frame);
        if (!v) return fail(v.error());
        return print(*v, s.line);
      }
      case StmtKind::autoescape: {
        if (auto ok = check_stack(s.line); !ok) return ok;
        auto v = eval(*s.expr, frame);
        if (!v) return fail(v.error());
        auto on = with_line(truthy(*v, m_strict), s.line);
        if (!on) return fail(on.error());
        bool saved = m_autoescape;
        m_autoescape = *on;
        Frame inner(frame);
        preset_undefined(inner, s.scope_undefined());
        auto r = exec_body(s.body(), &inner);
        m_autoescape = saved;
        return r;
      }
      case StmtKind::block: {
        if (auto ok = check_stack(s.line); !ok) return ok;
        Frame inner(s.scoped ? frame : m_top);
        preset_undefined(inner, s.scope_undefined());
        return exec_body(s.body(), &inner);
      }
      case StmtKind::include:
      case StmtKind::import:
      case StmtKind::from_import:
      case StmtKind::extends: {
        auto v = eval(*s.expr, frame);
        if (!v) return fail(v.error());
        std::string shown = v->is_string() ? v->as_string() : v->to_string();
        return fail(ErrorKind::template_not_found,
                    "template `" + shown + "` not found: no other templates can be loaded", s.line);
      }
      default:
        break;
    }
    return {};
  }

  Value make_macro(const Stmt& s, Frame* frame, std::string name) {
    auto def = std::make_shared<MacroDef>();
    def->renderer = this;
    def->stmt = &s;
    def->scope = frame->handle();
    def->autoescape = m_autoescape;
    def->name = name;
    auto fn = [def](const CallArgs& args) {
      return def->renderer->surface(def->renderer->call_macro(*def, args));
    };
    auto attr = [def](std::string_view a) -> std::optional<Value> {
      if (a == "name") return Value(def->name);
      if (a == "arguments") {
        List names;
        for (const auto& p : def->stmt->params()) names.emplace_back(p.name);
        return Value(std::move(names));
      }
      if (a == "catch_kwargs") return Value(def->stmt->uses_kwargs);
      if (a == "catch_varargs") return Value(def->stmt->uses_varargs);
      if (a == "caller") return Value(def->stmt->uses_caller);
      return std::nullopt;
    };
    Value v =
        make_callable(std::move(name), std::move(fn), CallableFlavour::macro, std::move(attr));
    const_cast<CallableBox*>(callable_box(v))->macro_def = def.get();
    return v;
  }

  Status assign(const Target& t, const Value& v, Frame& frame) {
    switch (t.kind) {
      case Target::Kind::name:
        frame.set(t.name, v);
        return {};
      case Target::Kind::attribute: {
        Value ns = lookup(t.name, &frame);
        if (!is_namespace(ns))
          return fail(ErrorKind::invalid_operation,
                      "cannot assign attribute `" + t.attr + "` on non-namespace `" + t.name + "`",
                      t.line);
        mutable_map(ns).set(t.attr, v);
        return {};
      }
      case Target::Kind::tuple: {
        if (v.is_undefined() && m_strict)
          return fail(ErrorKind::undefined_error, undefined_error(v).message, t.line);
        if (!v.is_list() && !v.is_map() && !v.is_string())
          return fail(ErrorKind::cannot_unpack,
                      fmt::format("cannot unpack a {} into {} names", type_name(v), t.items.size()),
                      t.line);
        // Pairs from items() and dictsort are unpacked on every iteration: read a list in place.
        List owned;
        const List* items = &owned;
        if (v.is_list()) {
          items = &v.as_list();
        } else {
          auto listed = iterate(v, m_strict);
          if (!listed) return fail(listed.error());
          owned = std::move(*listed);
        }
        if (items->size() != t.items.size())
          return fail(
              ErrorKind::cannot_unpack,
              fmt::format("cannot unpack {} values into {} names", items->size(), t.items.size()),
              t.line);
        for (std::size_t i = 0; i < items->size(); ++i) {
          if (auto ok = assign(t.items[i], (*items)[i], frame); !ok) return ok;
        }
        return {};
      }
    }
    return {};
  }

  // `for key, value in map|dictsort` (the usual way to walk a map in order) goes through the
  // entries directly when nothing else could tell: the standard filter with its defaults, no
  // loop filter, a body that never reads `loop`. Gives the map, or null for the general path.
  const Map* sorted_pairs_source(const Stmt& s, Frame* frame) {
    const Expr& e = *s.expr;
    if (e.kind != ExprKind::filter || e.args.ptr() != nullptr || !is_word(e.name, "dictsort") ||
        s.cond() || s.recursive || body_loop_use(s) != LoopUse::none)
      return nullptr;
    if (!distinct_names(s.target()) || s.target().items.size() != 2) return nullptr;
    const Callable* f = m_filters[static_cast<std::size_t>(e.slot)];
    if (f == nullptr || !f->builtin) return nullptr;
    const Value* input = find_stored(*e.a, frame);
    return input != nullptr && input->is_map() ? &input->as_map() : nullptr;
  }

  // The loop over the entries of `pairs` sorted as dictsort sorts them (keys compared without
  // regard to case, stably), each key and value bound in place of the (key, value) pair.
  Status loop_sorted_pairs(const Stmt& s, Frame* frame, const Map& pairs) {
    std::vector<std::pair<Value, const Value*>> entries;
    entries.reserve(pairs.size());
    for (const auto& [k, v] : pairs) entries.emplace_back(Value(k), &v);
    std::stable_sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) {
      auto c = compare_folded(x.first, y.first, false);
      return c && *c < 0;
    });
    Frame loop_frame(frame);
    if (entries.empty()) return exec_body(s.else_body(), &loop_frame);
    const Target& t = s.target();
    for (const auto& [key, value] : entries) {
      if (auto ok = charge(); !ok) return ok;
      loop_frame.vars.clear();
      loop_frame.vars.push_back(Var{t.items[0].name, key});
      loop_frame.vars.push_back(Var{t.items[1].name, Value(), value});
      if (!s.scope_undefined().empty()) preset_undefined(loop_frame, s.scope_undefined());
      if (auto ok = exec_body(s.body(), &loop_frame); !ok) return ok;
    }
    return {};
  }

  // Whether a loop target is a tuple of distinct plain names, none of them `loop`: then each
  // name can read its part of an item of as many parts in place.
  static bool distinct_names(const Target& t) {
    if (t.kind != Target::Kind::tuple) return false;
    for (std::size_t k = 0; k < t.items.size(); ++k) {
      const Target& n = t.items[k];
      if (n.kind != Target::Kind::name || n.name == "loop") return false;
      for (std::size_t j = 0; j < k; ++j)
        if (t.items[j].name == n.name) return false;
    }
    return true;
  }

  // Runs a for loop over `iterable`; output goes to the current buffer.
  Outcome<bool> run_loop(const Stmt& s, Frame* frame, const Value& iterable, int depth) {
    if (iterable.is_undefined() && !m_strict) return true;
    Value holder = iterable;
    List owned;
    const List* items = nullptr;
    if (holder.is_list()) {
      items = &holder.as_list();
    } else {
      if (holder.is_undefined() && strict_for(holder))
        return fail(ErrorKind::undefined_error, undefined_use(holder, "iterated over").message,
                    s.expr->line);
      auto l = with_line(iterate(holder, strict_for(holder)), s.expr->line);
      if (!l) return fail(l.error());
      owned = std::move(*l);
      items = &owned;
    }
    Frame loop_frame(frame);
    Frame* lf = &loop_frame;
    bool simple_target = s.target().kind == Target::Kind::name && s.target().name != "loop";
    bool names_target = distinct_names(s.target());
    if (s.cond()) {
      List kept;
      kept.reserve(items->size());
      for (const auto& item : *items) {
        if (auto ok = charge(); !ok) return fail(ok.error());
        lf->vars.clear();
        if (simple_target) {
          lf->vars.push_back(Var{s.target().name, Value(), &item});
        } else if (auto ok = assign(s.target(), item, *lf); !ok) {
          return fail(ok.error());
        }
        auto t = with_line(condition(*s.cond(), lf), s.cond()->line);
        if (!t) return fail(t.error());
        if (*t) kept.push_back(item);
      }
      owned = std::move(kept);
      items = &owned;
    }
    if (items->empty()) {
      lf->vars.clear();
      if (auto ok = exec_body(s.else_body(), lf); !ok) return fail(ok.error());
      return true;
    }
    LoopUse use = body_loop_use(s);
    bool wants_loop = use != LoopUse::none;
    LoopState* state = nullptr;
    Value loop;
    LoopBox local;
    if (use == LoopUse::attributes && !s.recursive) {
      // Only `loop.index` and the like are read: the variable lives here, unowned.
      local.state.items = items;
      local.state.depth = depth;
      local.box.name = "loop";
      local.box.flavour = CallableFlavour::loop;
      local.box.loop_state = &local.state;
      loop = Value::from_payload(ValueKind::callable,
                                 std::shared_ptr<void>(std::shared_ptr<void>(), &local.box));
      state = &local.state;
    } else if (wants_loop) {
      loop = make_loop_value(s, frame, items, depth);
      state = const_cast<LoopState*>(static_cast<const LoopState*>(callable_box(loop)->loop_state));
    }
    std::size_t fixed_slots = wants_loop ? 2 : 1;
    const std::size_t first_start = m_out->size();
    for (std::size_t i = 0; i < items->size(); ++i) {
      if (auto ok = charge(); !ok) return fail(ok.error());
      if (state) state->index = i;
      if (simple_target && i > 0) {
        // Same leading slots every time: the target, then `loop`; drop what the body set.
        lf->vars.truncate(fixed_slots);
        lf->vars[0].ref = &(*items)[i];
      } else if (simple_target) {
        lf->vars.clear();
        lf->vars.push_back(Var{s.target().name, Value(), &(*items)[i]});
        if (wants_loop) lf->set("loop", loop);
      } else if (names_target && (*items)[i].is_list() &&
                 (*items)[i].as_list().size() == s.target().items.size()) {
        // `for key, value in pairs`: each name reads its part of the pair in place; anything
        // else goes through the assignment, which reports what does not fit.
        const List& parts = (*items)[i].as_list();
        lf->vars.clear();
        for (std::size_t k = 0; k < parts.size(); ++k)
          lf->vars.push_back(Var{s.target().items[k].name, Value(), &parts[k]});
        if (wants_loop) lf->set("loop", loop);
      } else {
        lf->vars.clear();
        if (auto ok = assign(s.target(), (*items)[i], *lf); !ok) return fail(ok.error());
        if (wants_loop) lf->set("loop", loop);
      }
      if (!s.scope_undefined().empty()) preset_undefined(*lf, s.scope_undefined());
      if (auto ok = exec_body(s.body(), lf); !ok) return fail(ok.error());
      if (i == 0) make_room_for_loop(m_out->size() - first_start, items->size() - 1);
    }
    // The items may be gone once this returns; a `loop` kept somewhere must not see them.
    if (state) state->items = nullptr;
    return true;
  }

  // A long loop's later iterations usually write about as much as its first: room for them is
  // made at once, instead of the output being copied each time it doubles. A wrong guess costs
  // only memory, and the guess is bounded.
  void make_room_for_loop(std::size_t first, std::size_t remaining) {
    if (first == 0 || remaining < 16) return;
    std::size_t more = remaining > k_max_loop_room / first ? k_max_loop_room : first * remaining;
    std::size_t want = m_out->size() + std::min(more + more / 8, k_max_loop_room);
    if (want > m_out->capacity()) m_out->reserve(want);
  }

  // The `loop` callable and everything it refers to, in one allocation: a loop whose body
  // reads `loop` builds one per run of the loop.
  struct LoopBox : std::enable_shared_from_this<LoopBox> {
    CallableBox box;
    LoopState state;
    Renderer* self = nullptr;
    const Stmt* stmt = nullptr;
    FrameHandle scope;
  };

  Value make_loop_value(const Stmt& s, Frame* frame, const List* list, int depth) {
    auto owner = std::make_shared<LoopBox>();
    LoopBox* lb = owner.get();
    lb->state.items = list;
    lb->state.depth = depth;
    lb->self = this;
    lb->stmt = &s;
    // Only a recursive loop can be called, and only a call needs the scope.
    if (s.recursive) lb->scope = frame->handle();
    // Captures are single pointers, which std::function keeps without allocating; the box
    // owns both functions, so the pointer lives as long as they do.
    Function fn = [lb](const CallArgs& args) -> std::expected<Value, Error> {
      const Stmt* stmt = lb->stmt;
      if (!stmt->recursive)
        return std::unexpected(invalid("the loop is not marked recursive, so it cannot be called"));
      if (args.positional.size() + args.keyword.size() == 0)
        return std::unexpected(
            make_error(ErrorKind::missing_argument, "loop() needs the items to loop over"));
      if (args.positional.size() + args.keyword.size() > 1)
        return std::unexpected(
            make_error(ErrorKind::too_many_arguments, "loop() takes exactly one argument"));
      auto f = lb->scope.lock();
      if (!f) return std::unexpected(invalid("loop called after it ended"));
      const Value& items = args.positional.empty() ? args.keyword[0].value : args.positional[0];
      return lb->self->surface(lb->self->recurse(*stmt, *f, items, lb->state.depth + 1));
    };
    auto attr = [lb](std::string_view a) -> std::optional<Value> {
      // Callables made from `loop` (cycle, changed) may outlive it and share its state.
      auto state = std::shared_ptr<LoopState>(lb->shared_from_this(), &lb->state);
      if (auto counter = loop_attribute(*state, a)) return counter;
      if (state->items == nullptr) return std::nullopt;
      std::size_t i = state->index;
      auto n = static_cast<std::int64_t>(state->items->size());
      auto idx = static_cast<std::int64_t>(i);
      if (is_word(a, "depth")) return Value(state->depth);
      if (is_word(a, "depth0")) return Value(state->depth - 1);
      if (is_word(a, "previtem"))
        return i > 0 ? (*state->items)[i - 1] : Value::undefined("loop.previtem");
      if (is_word(a, "nextitem"))
        return idx + 1 < n ? (*state->items)[i + 1] : Value::undefined("loop.nextitem");
      if (is_word(a, "cycle")) {
        return make_callable(
            "cycle",
            [state](const CallArgs& args) -> std::expected<Value, Error> {
              if (args.positional.empty())
                return std::unexpected(
                    make_error(ErrorKind::missing_argument, "no items for cycling given"));
              return args.positional[state->index % args.positional.size()];
            },
            CallableFlavour::function);
      }
      if (is_word(a, "changed")) {
        return make_callable(
            "changed",
            [state](const CallArgs& args) -> std::expected<Value, Error> {
              List now(args.positional.begin(), args.positional.end());
              Value v(now);
              bool changed =
                  !state->has_last_changed || !equal_values(Value(state->last_changed), v);
              state->has_last_changed = true;
              state->last_changed = std::move(now);
              return Value(changed);
            },
            CallableFlavour::function);
      }
      return std::nullopt;
    };
    lb->box.name = "loop";
    lb->box.fn = std::move(fn);
    lb->box.flavour = CallableFlavour::loop;
    lb->box.attribute = std::move(attr);
    lb->box.loop_state = &lb->state;
    return Value::from_payload(ValueKind::callable, std::shared_ptr<void>(owner, &lb->box));
  }

  Outcome<Value> recurse(const Stmt& s, Frame* frame, const Value& items, int depth) {
    if (m_call_depth >= k_max_call_depth)
      return fail(invalid(fmt::format(
          "maximum recursion depth exceeded ({} nested macro or loop calls)", k_max_call_depth)));
    ++m_call_depth;
    std::string buffer;
    auto r = into_buffer(buffer, [&] { return run_loop(s, frame, items, depth); });
    --m_call_depth;
    if (!r) return fail(r.error());
    return captured_value(std::move(buffer));
  }

  // ---- expressions ----

  static bool is_lenient(const Value& v) { return v.is_undefined() && v.name().empty(); }
  bool strict_for(const Value& v) const { return m_strict && !is_lenient(v); }

  Outcome<Value> eval(const Expr& e, Frame* frame) {
    // Leaves, most of what is evaluated, without the call.
    if (e.kind == ExprKind::literal) return e.value();
    if (e.kind == ExprKind::name) {
      if (const Value* v = find_name(e, frame)) return *v;
      return Value::undefined(std::string(e.name));
    }
    auto r = eval_inner(e, frame);
    if (!r) give_line(e.line);
    return r;
  }

  Outcome<Value> eval_inner(const Expr& e, Frame* frame) {
    switch (e.kind) {
      case ExprKind::literal:
        return e.value();
      case ExprKind::name: {
        if (const Value* v = find_name(e, frame)) return *v;
        return Value::undefined(std::string(e.name));
      }
      case ExprKind::getattr: {
        if (const Value* stored = find_stored(*e.a, frame)) {
          if (const CallableBox* box = callable_box(*stored);
              box != nullptr && box->flavour == CallableFlavour::loop) {
            if (auto v = loop_attribute(*static_cast<const LoopState*>(box->loop_state), e.name))
              return *v;
          }
          if (reads_key(*stored, e)) {
            if (const Value* v = find_attr(map_of(*stored), e)) return *v;
            return Value::undefined(path_of(e));
          }
          if (stored->is_undefined())
            return fail(undefined_use(*stored, fmt::format("has no attribute `{}`", e.name)));
          Value found;
          if (lookup_attr(*stored, e.name, found)) return found;
          return Value::undefined(path_of(e));
        }
        auto obj = eval(*e.a, frame);
        if (!obj) return obj;
        if (obj->is_undefined())
          return fail(undefined_use(*obj, fmt::format("has no attribute `{}`", e.name)));
        Value found;
        if (lookup_attr(*obj, e.name, found)) return found;
        return Value::undefined(path_of(e));
      }
      case ExprKind::not_: {
        auto v = eval(*e.a, frame);
        if (!v) return v;
        auto t = truthy(*v, strict_for(*v));
        if (!t) return fail(t.error());
        return Value(!*t);
      }
      case ExprKind::and_:
      case ExprKind::or_: {
        auto left = eval(*e.a, frame);
        if (!left) return left;
        auto t = truthy(*left, strict_for(*left));
        if (!t) return fail(t.error());
        if ((e.kind == ExprKind::and_) != *t) return left;
        return eval(*e.b, frame);
      }
      default:
        return eval_rare(e, frame);
      case ExprKind::condexpr: {
        auto cond = eval(*e.b, frame);
        if (!cond) return cond;
        auto t = truthy(*cond, strict_for(*cond));
        if (!t) return fail(t.error());
        if (*t) return eval(*e.a, frame);
        if (e.c()) return eval(*e.c(), frame);
        // An if-expression without else yields an undefined that prints as nothing.
        static const Value lenient = Value::undefined(std::string());
        return lenient;
      }
    }
    return Value();
  }

  // The expressions other than literals, names, attributes and logic; kept apart so that
  // eval_inner, which runs for every node, needs only a small stack frame.
  [[gnu::noinline]] Outcome<Value> eval_rare(const Expr& e, Frame* frame) {
    switch (e.kind) {
      case ExprKind::list:
      case ExprKind::tuple: {
        if (auto ok = check_stack(e.line); !ok) return fail(ok.error());
        List items;
        items.reserve(e.items().size());
        for (const auto& i : e.items()) {
          auto v = eval(*i, frame);
          if (!v) return v;
          items.push_back(std::move(*v));
        }
        if (auto ok = charge_memory(64 + items.size() * sizeof(Value)); !ok)
          return fail(ok.error());
        if (e.kind == ExprKind::tuple) return make_tuple(std::move(items));
        return Value(std::move(items));
      }
      case ExprKind::dict: {
        if (auto ok = check_stack(e.line); !ok) return fail(ok.error());
        Map m;
        for (std::size_t i = 0; i + 1 < e.items().size(); i += 2) {
          auto k = eval(*e.items()[i], frame);
          if (!k) return k;
          auto v = eval(*e.items()[i + 1], frame);
          if (!v) return v;
          if (k->is_undefined()) return fail(undefined_error(*k));
          if (k->is_list() || k->is_map())
            return fail(invalid(fmt::format("unhashable type: {}", type_name(*k))));
          m.set(k->is_string() ? k->as_string() : k->to_string(), std::move(*v));
        }
        if (auto ok = charge_memory(64 + m.size() * (sizeof(Map::Entry) + 8)); !ok)
          return fail(ok.error());
        return Value(std::move(m));
      }
      case ExprKind::getitem: {
        auto obj = eval(*e.a, frame);
        if (!obj) return obj;
        if (obj->is_undefined()) return fail(undefined_use(*obj, "indexed"));
        auto key = eval(*e.b, frame);
        if (!key) return key;
        if (key->is_undefined() && m_strict) return fail(undefined_error(*key));
        Value found;
        if (lookup_item(*obj, *key, found)) return found;
        return Value::undefined(path_of(e));
      }
      case ExprKind::slice: {
        auto obj = eval(*e.a, frame);
        if (!obj) return obj;
        Value parts[3];
        const Expr* exprs[3] = {e.b.get(), e.c().get(), e.d().get()};
        for (int i = 0; i < 3; ++i) {
          if (exprs[i] == nullptr) continue;
          auto v = eval(*exprs[i], frame);
          if (!v) return v;
          if (v->is_undefined() && m_strict) return fail(undefined_error(*v));
          parts[i] = std::move(*v);
        }
        if (auto ok = charge_work(*obj); !ok) return fail(ok.error());
        return built(adopt(slice(*obj, parts[0], parts[1], parts[2])));
      }
      case ExprKind::call:
        if (auto ok = check_stack(e.line); !ok) return fail(ok.error());
        return eval_call(e, frame, nullptr);
      case ExprKind::filter: {
        if (auto ok = check_stack(e.line); !ok) return fail(ok.error());
        auto input = eval(*e.a, frame);
        if (!input) return input;
        return apply_filter(e, std::move(*input), frame);
      }
      case ExprKind::test: {
        if (auto ok = check_stack(e.line); !ok) return fail(ok.error());
        if (DefinedTest d = defined_test(e); d != DefinedTest::no) {
          auto t = run_defined_test(e, d, frame);
          if (!t) return fail(t.error());
          return Value(*t);
        }
        auto input = eval(*e.a, frame);
        if (!input) return input;
        PosArgs positional;
        KwArgs keyword;
        positional.push_back(std::move(*input));
        if (auto ok = eval_args(e.args, frame, positional, keyword); !ok) return fail(ok.error());
        auto t = run_test(e.slot, e.name, CallArgs{positional.span(), keyword.span()});
        if (!t) return fail(t.error());
        return Value(e.negated ? !*t : *t);
      }
      case ExprKind::neg:
      case ExprKind::pos: {
        auto v = eval(*e.a, frame);
        if (!v) return v;
        return adopt(negate(*v, e.kind == ExprKind::neg));
      }
      case ExprKind::binary:
        return eval_binary(e, frame);
      case ExprKind::concat:
        return eval_concat(e, frame);
      case ExprKind::compare:
        return eval_compare(e, frame);
      default:
        break;
    }
    return Value();
  }

  // Whether the template itself defines `name` somewhere (then calling it while undefined is
  // an undefined value, not an unknown function).
  bool is_declared(std::string_view name) const {
    if (name == "caller" || name == "varargs" || name == "kwargs" || name == "loop") return true;
    const auto& d = m_program.declared_names;
    return std::find(d.begin(), d.end(), name) != d.end();
  }

  // Whether an expression has a defined value, answered without building an undefined value
  // for the common shapes (a variable, a key of a stored map).
  Outcome<bool> probe_defined(const Expr& e, Frame* frame) {
    if (e.kind == ExprKind::name) {
      const Value* v = find_name(e, frame);
      return v != nullptr && !v->is_undefined();
    }
    if (e.kind == ExprKind::getattr) {
      const Value* obj = find_stored(*e.a, frame);
      if (obj != nullptr && reads_key(*obj, e)) {
        const Value* v = find_attr(map_of(*obj), e);
        return v != nullptr && !v->is_undefined();
      }
    }
    auto v = eval(e, frame);
    if (!v) return fail(v.error());
    return !v->is_undefined();
  }

  Outcome<Value> eval_binary(const Expr& e, Frame* frame) {
    auto a = eval(*e.a, frame);
    if (!a) return a;
    auto b = eval(*e.b, frame);
    if (!b) return b;
    if (e.op == BinOp::mod && a->is_string()) {
      if (b->is_undefined() && m_strict) return fail(undefined_error(*b));
      Value args = *b;
      if (a->is_safe()) args = escape_args(args);
      // A tuple gives the positional values; anything else is one value, and a map (or a
      // list, as in Python) may also serve %(name)s without counting as an extra argument.
      std::span<const Value> positional(&args, 1);
      if (is_tuple(args)) positional = args.as_list();
      bool mapping = args.is_map() || (args.is_list() && !is_tuple(args));
      auto text = percent_format(a->as_string(), positional, mapping ? &args : nullptr, m_strict);
      if (!text) return fail(text.error());
      if (auto ok = charge_memory(32 + text->size()); !ok) return fail(ok.error());
      return a->is_safe() ? Value::safe(std::move(*text)) : Value(std::move(*text));
    }
    static constexpr Arith ops[] = {Arith::add,      Arith::sub, Arith::mul, Arith::div,
                                    Arith::floordiv, Arith::mod, Arith::pow};
    if (!a->payload() && !b->payload())
      return adopt(arithmetic(ops[static_cast<int>(e.op)], *a, *b, m_autoescape));
    return built(adopt(arithmetic(ops[static_cast<int>(e.op)], *a, *b, m_autoescape)));
  }

  static Value escape_one(const Value& v) {
    if (v.is_safe() || !(v.is_string())) return v;
    std::string out;
    append_escaped(out, v.as_string());
    return Value::safe(std::move(out));
  }

  static Value escape_args(const Value& v) {
    if (v.is_list()) {
      List out;
      for (const auto& i : v.as_list()) out.push_back(escape_one(i));
      return Value(std::move(out));
    }
    if (v.is_map()) {
      Map out;
      for (const auto& [k, i] : v.as_map()) out.set(k, escape_one(i));
      return Value(std::move(out));
    }
    return escape_one(v);
  }

  Outcome<Value> eval_concat(const Expr& e, Frame* frame) {
    SmallVec<Value, 4> parts;
    bool any_safe = false;
    for (const auto& i : e.items()) {
      auto v = eval(*i, frame);
      if (!v) return v;
      any_safe = any_safe || v->is_safe();
      parts.push_back(std::move(*v));
    }
    // Every operand is evaluated before any is turned into text, as Jinja does.
    for (const auto& p : parts.span())
      if (p.is_undefined() && strict_for(p)) return fail(undefined_error(p));
    std::string out;
    bool escape = m_autoescape && any_safe;
    for (const auto& p : parts.span()) {
      if (escape && !p.is_safe()) {
        append_escaped(out, p.to_string());
      } else {
        append_printed(out, p);
      }
      if (out.size() > k_max_size) return fail(invalid("text would be too large"));
    }
    if (auto ok = charge_memory(32 + out.size()); !ok) return fail(ok.error());
    return escape ? Value::safe(std::move(out)) : Value(std::move(out));
  }

  Outcome<Value> eval_compare(const Expr& e, Frame* frame) {
    auto r = compare_chain(e, frame);
    if (!r) return fail(r.error());
    return Value(*r);
  }

  // The value of `x`: where it already lives when it is stored, else evaluated into `holder`.
  Outcome<const Value*> value_of(const Expr& x, Frame* frame, Value& holder) {
    if (const Value* v = find_stored(x, frame)) return v;
    auto r = eval(x, frame);
    if (!r) return fail(r.error());
    holder = std::move(*r);
    return &holder;
  }

  // A comparison chain `a < b <= c`: each operand evaluated once, in order, until a link fails.
  Outcome<bool> compare_chain(const Expr& e, Frame* frame) {
    Value holders[2];
    auto left = value_of(*e.items()[0], frame, holders[0]);
    if (!left) return fail(left.error());
    const Value* l = *left;
    for (std::size_t i = 0; i < e.ops().size(); ++i) {
      // The right operand goes into the holder the left one does not use.
      Value& spare = l == &holders[0] ? holders[1] : holders[0];
      auto right = value_of(*e.items()[i + 1], frame, spare);
      if (!right) return fail(right.error());
      const Value& rv = **right;
      if (auto ok = charge_work(rv); !ok) return fail(ok.error());
      Outcome<bool> r;
      switch (e.ops()[i]) {
        case CmpOp::eq:
          r = adopt(equals(*l, rv, m_strict));
          break;
        case CmpOp::ne:
          r = adopt(equals(*l, rv, m_strict));
          if (r) r = !*r;
          break;
        case CmpOp::in:
          r = adopt(contains(rv, *l, m_strict));
          break;
        case CmpOp::not_in:
          r = adopt(contains(rv, *l, m_strict));
          if (r) r = !*r;
          break;
        default: {
          auto c = compare(*l, rv);
          if (!c) return fail(c.error());
          switch (e.ops()[i]) {
            case CmpOp::lt:
              r = *c < 0;
              break;
            case CmpOp::le:
              r = *c <= 0;
              break;
            case CmpOp::gt:
              r = *c > 0;
              break;
            default:
              r = *c >= 0;
              break;
          }
        }
      }
      if (!r || !*r) return r;
      l = *right;
    }
    return true;
  }

  Status eval_args(const ArgList& a, Frame* frame, PosArgs& positional, KwArgs& keyword) {
    for (const auto& p : a.positional) {
      auto v = eval(*p, frame);
      if (!v) return fail(v.error());
      positional.push_back(std::move(*v));
    }
    if (a.star) {
      auto v = eval(*a.star, frame);
      if (!v) return fail(v.error());
      auto items = with_line(iterate(*v, m_strict), a.star->line);
      if (!items) return fail(items.error());
      for (auto& i : *items) positional.push_back(std::move(i));
    }
    for (const auto& [name, expr] : a.keyword) {
      auto v = eval(*expr, frame);
      if (!v) return fail(v.error());
      keyword.push_back(KeywordArg{name, std::move(*v)});
    }
    if (a.double_star) {
      auto v = eval(*a.double_star, frame);
      if (!v) return fail(v.error());
      if (v->is_undefined() && m_strict) return fail(undefined_error(*v));
      if (!v->is_map())
        return fail(ErrorKind::invalid_operation,
                    fmt::format("argument after ** must be a map, not {}", type_name(*v)),
                    a.double_star->line);
      // The names must outlive the call: they live in the map, which `v` keeps alive.
      m_kw_holders.push_back(*v);
      for (const auto& [k, val] : m_kw_holders.back().as_map())
        keyword.push_back(KeywordArg{k, val});
    }
    return {};
  }

  // Maps passed as **kwargs stay in m_kw_holders while the call that uses their keys runs.
  struct HolderMark {
    std::vector<Value>& holders;
    std::size_t size;
    ~HolderMark() {
      if (holders.size() > size) holders.resize(size);
    }
  };

  // `printed`, when given, asks for a macro's text to go straight into the output; it is set
  // when that happened (the value returned is then none).
  Outcome<Value> eval_call(const Expr& e, Frame* frame, const Value* caller,
                           bool* printed = nullptr) {
    PosArgs positional;
    KwArgs keyword;
    const Expr& callee = *e.a;
    HolderMark mark{m_kw_holders, m_kw_holders.size()};
    // Methods of plain values are dispatched without building a bound method.
    if (callee.kind == ExprKind::getattr) {
      auto obj = eval(*callee.a, frame);
      if (!obj) return obj;
      if (obj->is_undefined())
        return fail(undefined_use(*obj, fmt::format("has no attribute `{}`", callee.name)));
      bool plain = obj->is_string() || obj->is_list() || (obj->is_map() && !is_namespace(*obj));
      if (plain && (!obj->is_map() || callee.map_method || !obj->as_map().contains(callee.name))) {
        if (auto ok = eval_args(e.args, frame, positional, keyword); !ok) return fail(ok.error());
        if (caller) keyword.push_back(KeywordArg{"caller", *caller});
        return method(*obj, callee.name, CallArgs{positional.span(), keyword.span()});
      }
      Value fn = get_attr(*obj, callee.name, path_of(callee));
      return call_evaluated(fn, e, frame, caller, positional, keyword, printed);
    }
    if (callee.kind == ExprKind::name) {
      Value fn = lookup(callee.name, frame);
      if (fn.is_undefined() && !is_declared(callee.name))
        return fail(ErrorKind::unknown_function,
                    unknown_name("function", callee.name, m_env.globals), e.line);
      return call_evaluated(fn, e, frame, caller, positional, keyword, printed);
    }
    auto fn = eval(callee, frame);
    if (!fn) return fn;
    return call_evaluated(*fn, e, frame, caller, positional, keyword, printed);
  }

  Outcome<Value> call_evaluated(const Value& fn, const Expr& e, Frame* frame, const Value* caller,
                                PosArgs& positional, KwArgs& keyword, bool* printed) {
    if (fn.is_undefined()) return fail(undefined_use(fn, "called"));
    if (auto ok = eval_args(e.args, frame, positional, keyword); !ok) return fail(ok.error());
    if (caller) keyword.push_back(KeywordArg{"caller", *caller});
    if (!fn.is_callable())
      return fail(ErrorKind::invalid_operation,
                  fmt::format("`{}` is a {}, not a function", path_of(*e.a), type_name(fn)),
                  e.line);
    if (printed != nullptr) {
      const auto* def = static_cast<const MacroDef*>(callable_box(fn)->macro_def);
      if (def != nullptr && def->renderer == this) {
        auto r = call_macro(*def, CallArgs{positional.span(), keyword.span()}, m_out);
        if (r) *printed = true;
        return r;
      }
    }
    return adopt(call(fn, CallArgs{positional.span(), keyword.span()}));
  }

  // Evaluates a filter's arguments after `input` and hands them to `use` while they live.
  template <class Use>
  auto with_filter_args(const Expr& f, Value input, Frame* frame, Use&& use)
      -> decltype(use(std::declval<const CallArgs&>())) {
    HolderMark mark{m_kw_holders, m_kw_holders.size()};
    PosArgs positional;
    KwArgs keyword;
    positional.push_back(std::move(input));
    if (auto ok = eval_args(f.args, frame, positional, keyword); !ok) return fail(ok.error());
    return use(CallArgs{positional.span(), keyword.span()});
  }

  Outcome<Value> apply_filter(const Expr& f, Value input, Frame* frame) {
    return with_filter_args(f, std::move(input), frame, [&](const CallArgs& args) {
      return with_line(run_filter(f.slot, f.name, args), f.line);
    });
  }

  Outcome<Value> apply_filter_chain(const std::vector<ExprPtr>& chain, Value v, Frame* frame) {
    for (const auto& f : chain) {
      auto r = apply_filter(*f, std::move(v), frame);
      if (!r) return r;
      v = std::move(*r);
    }
    return v;
  }

  const EnvState& m_env;
  const Program& m_program;
  const Value& m_context;
  bool m_autoescape;
  bool m_strict;
  RandomSource m_random;
  // The failure being returned, while the evaluator unwinds.
  mutable Error m_error;
  std::string* m_out = nullptr;
  // Where the text being produced starts in m_out: a macro printed straight into the output
  // keeps the size limit it would have had in a buffer of its own.
  std::size_t m_out_base = 0;
  Frame* m_top = nullptr;
  int m_call_depth = 0;
  const Limits& m_limits;
  StepPool* m_pool = nullptr;
  std::uint64_t m_steps = 0;
  // Steps already handed to the pool.
  std::uint64_t m_pooled = 0;
  std::uint64_t m_step_check = 0;
  // Bytes of the values built so far.
  std::size_t m_built = 0;
  // How far the text being produced may grow, and how many captures are under way.
  std::size_t m_out_limit = k_max_output;
  int m_capturing = 0;
  std::uintptr_t m_stack_base = 0;
  std::vector<Value> m_kw_holders;
  const Callable* const* m_filters = nullptr;
  const Callable* const* m_tests = nullptr;
  std::unique_ptr<ResolvedSlots> m_own_slots;
  std::string_view m_last_filter_name;
  const Callable* m_last_filter = nullptr;
};

}  // namespace

std::expected<std::string, Error> render_program(const EnvState& env, const Program& program,
                                                 const Value& context) {
  Renderer r(env, program, context);
  try {
    return r.run();
  } catch (const TextTooLarge&) {
    r.settle_steps();
    return std::unexpected(make_error(ErrorKind::invalid_operation, "text would be too large"));
  } catch (const std::bad_alloc&) {
    r.settle_steps();
    return std::unexpected(
        make_error(ErrorKind::invalid_operation, "out of memory while rendering the template"));
  }
}

}  // namespace jinja::detail
