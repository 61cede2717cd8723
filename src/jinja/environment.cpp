/*
 * Sets up the state an environment shares with its templates and compiles template source against
 * it. The constructor fills that state with the standard filters, tests and globals, attaching
 * each filter's text writer and wrapping each global as a function value. add_filter, add_test and
 * add_global change the same shared state that compile hands to every Template it makes. compile
 * checks the source size, tokenizes and parses into a Program whose nodes live in a size-limited
 * arena, and turns the arena's TreeTooLarge and std::bad_alloc into ordinary errors. render hands
 * the compiled program and the shared state to render_program.
 */
#include "jinja/env_state.hpp"
#include "jinja/jinja.hpp"
#include "jinja/lexer.hpp"
#include "jinja/parser.hpp"
#include "jinja/value_impl.hpp"

#include <algorithm>
#include <new>

#include <fmt/format.h>

namespace jinja {

namespace {

// "256 MiB" for whole mebibytes, "65536 bytes" otherwise.
std::string size_text(std::size_t bytes) {
  // 268435456 bytes (256 << 20) gives "256 MiB", while 65536 gives "65536 bytes". A size of 0 also
  // passes the test and prints as "0 MiB".
  if (bytes % (1u << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  return fmt::format("{} bytes", bytes);
}

// Installed functions are marked as not built in and as accepting undefined values, so they see
// every argument unchecked and get no text writer. The render context is dropped because a
// Function takes only the arguments.
detail::Callable wrap(Function fn) {
  return detail::Callable{
      [fn = std::move(fn)](detail::Ctx&, const CallArgs& args) { return fn(args); }, false, true};
}

}  // namespace

Environment::Environment(Options options) : m_state(std::make_shared<detail::EnvState>()) {
  m_state->options = std::move(options);
  detail::BuiltinTable table;
  detail::register_filters(table);
  // Whether a standard filter may take an undefined value is decided by its name alone.
  for (auto& [name, fn] : table)
    m_state->filters.emplace(
        name, detail::Callable{std::move(fn), true, detail::filter_accepts_undefined(name)});
  detail::TextWriterTable writers;
  detail::register_text_writers(writers);
  // at() throws std::out_of_range if a writer names a filter that register_filters did not add, so
  // every writer must name a registered filter.
  for (auto& [name, write] : writers) m_state->filters.at(name).write = write;
  // The table is emptied so it can be reused for the tests and then the globals without mixing in
  // names from the previous round.
  table.clear();
  detail::register_tests(table);
  for (auto& [name, fn] : table)
    m_state->tests.emplace(
        name, detail::Callable{std::move(fn), true, detail::test_accepts_undefined(name)});
  table.clear();
  detail::register_globals(table);
  for (auto& [name, builtin] : table) {
    // A shared pointer lets the function value's lambda and the raw pointer stored on its callable
    // box refer to one Builtin. The box's pointer stays valid as long as the lambda, and so the
    // global, lives.
    auto shared = std::make_shared<detail::Builtin>(std::move(builtin));
    Value global = Value::function(name, [fn = shared](const CallArgs& args) {
      // The evaluator calls the builtin with its render; called any other way, it gets a
      // context that offers nothing but random numbers.
      struct NoCtx final : detail::Ctx {
        // The fallback context never escapes and treats undefined values strictly. Every call back
        // into a render fails with "no render", and no filter or test is reported to exist.
        bool autoescape() const override { return false; }
        bool strict() const override { return true; }
        std::expected<Value, Error> call(const Value&, const CallArgs&) override {
          return std::unexpected(make_error(ErrorKind::invalid_operation, "no render"));
        }
        std::expected<Value, Error> filter(std::string_view, const CallArgs&) override {
          return std::unexpected(make_error(ErrorKind::invalid_operation, "no render"));
        }
        std::expected<bool, Error> test(std::string_view, const CallArgs&) override {
          return std::unexpected(make_error(ErrorKind::invalid_operation, "no render"));
        }
        bool has_filter(std::string_view) const override { return false; }
        bool has_test(std::string_view) const override { return false; }
        detail::RandomSource& random() override { return source; }
        // Each fallback call gets a fresh RandomSource, which seeds itself only when a number is
        // first drawn.
        detail::RandomSource source;
      } ctx;
      return (*fn)(ctx, args);
    });
    // Records the underlying builtin on the function's box so that the evaluator can call it with
    // its own render context instead of NoCtx.
    const_cast<detail::CallableBox*>(detail::callable_box(global))->builtin = shared.get();
    m_state->globals.set(name, std::move(global));
  }
}

void Environment::add_filter(std::string name, Function fn) {
  // insert_or_assign replaces a standard filter of the same name completely, including its text
  // writer and its undefined-argument handling.
  m_state->filters.insert_or_assign(std::move(name), wrap(std::move(fn)));
}

void Environment::add_test(std::string name, Function fn) {
  m_state->tests.insert_or_assign(std::move(name), wrap(std::move(fn)));
}

void Environment::add_global(std::string name, Value value) {
  m_state->globals.set(std::move(name), std::move(value));
}

const Options& Environment::options() const noexcept { return m_state->options; }

std::expected<Template, Error> Environment::compile(std::string_view name,
                                                    std::string_view source) const {
  const Options& o = m_state->options;
  const Limits& limits = o.limits;
  // The size check runs before anything is allocated for the template.
  if (source.size() > limits.max_source)
    return std::unexpected(
        make_error(ErrorKind::invalid_operation,
                   fmt::format("template source too large ({} bytes; at most {} are accepted)",
                               source.size(), limits.max_source)));
  // Tokens and tree nodes share the tree's limit; both grow with the source, the nodes more.
  detail::LexOptions lex{o.trim_blocks, o.lstrip_blocks, o.keep_trailing_newline,
                         limits.max_tree / 4 / sizeof(detail::Token)};
  try {
    auto program = std::make_shared<detail::Program>();
    // Newlines are normalized before lexing, so error positions are worked out against
    // program->source and not against the caller's text.
    program->source = detail::normalize_newlines(source, o.keep_trailing_newline);
    program->arena.set_limit(limits.max_tree - limits.max_tree / 4);
    // Node memory grows with the source: one block holds a typical template's tree. Blocks
    // stay small enough for the allocator to reuse rather than map afresh for every template.
    program->arena.reserve(std::min<std::size_t>(program->source.size() * 8 + 1024, 64 * 1024));
    auto tokens = detail::tokenize(program->source, lex, program->arena);
    if (!tokens) return std::unexpected(detail::with_position(program->source, tokens.error()));
    program->name = std::string(name);
    // Without an autoescape callback, templates start with escaping off.
    program->autoescape = o.autoescape ? o.autoescape(name) : false;
    // The expected output size starts at the source size. It is a relaxed atomic because only the
    // number matters, not ordering with other memory.
    program->output_hint.store(source.size(), std::memory_order_relaxed);
    auto ok = detail::parse(*tokens, *program);
    if (!ok) return std::unexpected(detail::with_position(program->source, ok.error()));
    return Template(m_state, std::move(program));
  } catch (const detail::TreeTooLarge&) {
    return std::unexpected(
        make_error(ErrorKind::invalid_operation,
                   fmt::format("template too large to compile (its tree would take more than {})",
                               size_text(limits.max_tree))));
  } catch (const std::bad_alloc&) {
    return std::unexpected(
        make_error(ErrorKind::invalid_operation, "out of memory while compiling the template"));
  }
}

std::expected<std::string, Error> Template::render(const Value& context) const {
  return detail::render_program(*m_env, *m_program, context);
}

const std::string& Template::name() const noexcept { return m_program->name; }

}  // namespace jinja
