/*
 * Turns the lexer's token vector into a Program. A recursive-descent Parser builds statement and
 * expression nodes in the program's arena. After the whole stream has parsed, parse() runs three
 * passes over the finished tree: DepthCheck bounds each expression's depth with an explicit stack,
 * NameCollector gives filters and tests slots and records the names a render must find first, and
 * ScopeAnalyzer stores, per scope, the assigned names that start out undefined. Every failure is a
 * syntax_error carrying a line, and a column where the parser knows the token.
 */
#include "jinja/parser.hpp"
#include "jinja/value_impl.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <utility>

namespace jinja::detail {

namespace {

// Names a token for error messages: structural and literal token types get a fixed phrase, while
// names and operators fall through to their own source text.
std::string describe(const Token& t) {
  switch (t.type) {
    case Tok::data:
      return "template data";
    case Tok::var_begin:
      return "begin of print statement";
    case Tok::var_end:
      return "end of print statement";
    case Tok::block_begin:
      return "begin of statement block";
    case Tok::block_end:
      return "end of statement block";
    case Tok::eof:
      return "end of template";
    case Tok::string:
      return "string";
    case Tok::integer:
      return "integer";
    case Tok::floating:
      return "float";
    default:
      return std::string(t.text);
  }
}

// Maps an Op back to its source spelling for "expected token" messages. The table is indexed by
// the enum's value, so its order must follow the Op enumeration; the static_assert catches a
// length that does not end at le.
std::string_view op_text(Op op) {
  static constexpr std::string_view texts[] = {"",  "+", "-", "*", "/", "//", "%",  "**", "~",
                                               "[", "]", "(", ")", "{", "}",  ">",  "<",  "=",
                                               ".", ":", "|", ",", ";", "==", "!=", ">=", "<="};
  static_assert(std::size(texts) == static_cast<std::size_t>(Op::le) + 1);
  return texts[static_cast<std::size_t>(op)];
}

using EndTags = std::initializer_list<std::string_view>;

// The leftmost operand of an expression, already parsed, and the line where it starts; empty
// when the operator levels must parse it themselves.
struct Seed {
  // Null when no operand was parsed ahead; each operator level then parses its own leftmost
  // operand.
  ExprPtr expr;
  // Meaningful only when expr is set; seed_line falls back to the current token otherwise.
  int line = 0;
};

// The spellings parse_primary turns into literals; they may be neither assignment targets nor
// parameter names.
bool is_constant_name(std::string_view n) {
  return n == "true" || n == "false" || n == "none" || n == "True" || n == "False" || n == "None";
}

// Recursive-descent parser with a cursor into the token vector. Statements of open bodies collect
// in m_pending, and every node is allocated in the program's arena. One instance parses one token
// stream through run().
class Parser {
 public:
  Parser(const std::vector<Token>& tokens, Program& program)
      : m_tokens(tokens), m_program(program) {}

  // Parses the whole stream as one body with no end tags, so reaching eof is the normal end. The
  // body is moved into the program only on success.
  std::expected<void, Error> run() {
    auto body = subparse({});
    if (!body) return std::unexpected(body.error());
    m_program.body = std::move(*body);
    return {};
  }

 private:
  // ---- token stream ----

  const Token& cur() const { return m_tokens[m_pos]; }
  // Peeks one token ahead, clamped to the last token so it never reads past the vector's end.
  const Token& look() const { return m_tokens[std::min(m_pos + 1, m_tokens.size() - 1)]; }
  // Never advances past the last token: once the cursor is there, further calls leave cur()
  // unchanged, and loops that stop on eof rely on this.
  void next() {
    if (m_pos + 1 < m_tokens.size()) ++m_pos;
  }
  bool is_op(Op op) const { return cur().op == op; }
  bool is_name(std::string_view n) const {
    return cur().type == Tok::name && same_key(cur().text, n);
  }
  bool skip_op(Op op) {
    if (!is_op(op)) return false;
    next();
    return true;
  }
  bool skip_name(std::string_view n) {
    if (!is_name(n)) return false;
    next();
    return true;
  }

  // A failure at the current token, or on `line` when it is given and the token is not there.
  std::unexpected<Error> fail(std::string message, int line = 0) const {
    // When the reported line differs from the current token's line, no token on that line is at
    // hand, so the error carries no column. For example, a `loop` for-target is reported on its
    // own line after parsing has moved on.
    if (line > 0 && line != cur().line)
      return std::unexpected(Error{ErrorKind::syntax_error, std::move(message), line, {}});
    return fail_at(cur(), std::move(message));
  }
  // A failure at token `t`.
  std::unexpected<Error> fail_at(const Token& t, std::string message) const {
    // The column is derived from where the token sits in the program's source text.
    return std::unexpected(Error{ErrorKind::syntax_error, std::move(message), t.line,
                                 column_at(m_program.source, token_offset(m_program.source, t))});
  }
  // At eof the message says the template ended early instead of quoting a token. For example, a
  // missing ")" gives "unexpected end of template, expected ')'".
  std::unexpected<Error> fail_expected(std::string_view what) const {
    if (cur().type == Tok::eof)
      return fail("unexpected end of template, expected '" + std::string(what) + "'");
    return fail("expected token '" + std::string(what) + "', got '" + describe(cur()) + "'");
  }
  std::expected<void, Error> expect_op(Op op) {
    if (!skip_op(op)) return fail_expected(op_text(op));
    return {};
  }
  std::expected<void, Error> expect_type(Tok type, std::string_view what) {
    if (cur().type != type) return fail_expected(what);
    next();
    return {};
  }
  // The returned view refers to the token's own text, not to a copy made here.
  std::expected<std::string_view, Error> expect_name() {
    if (cur().type != Tok::name) return fail_expected("name");
    std::string_view n = cur().text;
    next();
    return n;
  }

  // Bounds recursion so that no input can exhaust the stack.
  struct DepthGuard {
    explicit DepthGuard(int& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    int& depth;
  };
  // Fails once more than k_max_parse_depth guarded calls are active. Every recursive entry point
  // constructs a guard and then calls this.
  std::expected<void, Error> check_depth() const {
    if (m_depth > k_max_parse_depth)
      return fail("template nested too deeply (more than " + std::to_string(k_max_parse_depth) +
                  " levels)");
    return {};
  }

  // Allocates an expression in the program's arena. Only kinds for which has_extra holds get the
  // extra record, which carries items, a literal's value and the c and d operands.
  ExprPtr node(ExprKind kind, int line) {
    auto e = make_in<Expr>(m_program.arena);
    e->kind = kind;
    e->line = line;
    if (has_extra(kind)) e->extra = make_in<ExprExtra>(m_program.arena);
    return e;
  }

  // ---- statements ----

  StmtPtr stmt(StmtKind kind, int line) {
    auto s = make_in<Stmt>(m_program.arena);
    s->kind = kind;
    s->line = line;
    if (has_extra(kind)) s->extra = make_in<StmtExtra>(m_program.arena);
    return s;
  }

  // True when the current token opens a block whose first name is one of the end tags. It only
  // peeks, leaving both tokens in place for the caller.
  bool at_end_tag(EndTags end_tokens) const {
    if (cur().type != Tok::block_begin) return false;
    const Token& n = look();
    return n.type == Tok::name &&
           std::find(end_tokens.begin(), end_tokens.end(), n.text) != end_tokens.end();
  }

  // The statements of the bodies being parsed, innermost last; each body takes its own off the
  // end when it is complete, so it is allocated once at its final size.
  Body take_pending(std::size_t base) {
    auto first = m_pending.begin() + static_cast<std::ptrdiff_t>(base);
    Body body(std::make_move_iterator(first), std::make_move_iterator(m_pending.end()));
    m_pending.erase(first, m_pending.end());
    return body;
  }

  // Reads data, print and statement tokens into m_pending until a block opens with one of
  // `end_tokens`. That end tag's name is left as the current token. An empty list means only eof
  // ends the body; with tags given, eof is an error naming them, e.g. {"endfor", "else"} gives
  // "looking for the tags 'endfor' or 'else'".
  std::expected<Body, Error> subparse(EndTags end_tokens) {
    std::size_t base = m_pending.size();
    while (cur().type != Tok::eof) {
      const Token& t = cur();
      if (t.type == Tok::data) {
        auto s = stmt(StmtKind::data, t.line);
        s->text = t.text;
        m_pending.push_back(std::move(s));
        next();
      } else if (t.type == Tok::var_begin) {
        int line = t.line;
        next();
        // The printed expression may be an unparenthesised tuple such as {{ a, b }}.
        auto e = parse_tuple(TupleMode::expression, {});
        if (!e) return std::unexpected(e.error());
        auto ok = expect_type(Tok::var_end, "end of print statement");
        if (!ok) return std::unexpected(ok.error());
        auto s = stmt(StmtKind::output, line);
        s->expr = std::move(*e);
        m_pending.push_back(std::move(s));
      } else if (t.type == Tok::block_begin) {
        if (at_end_tag(end_tokens)) {
          // Consumes the block_begin but leaves the tag name for the caller to inspect and
          // consume.
          next();
          return take_pending(base);
        }
        next();
        auto s = parse_statement(end_tokens);
        if (!s) return std::unexpected(s.error());
        auto ok = expect_type(Tok::block_end, "end of statement block");
        if (!ok) return std::unexpected(ok.error());
        if (*s) m_pending.push_back(std::move(*s));
      } else {
        // Any other token at statement level, such as a stray closing delimiter, is an error.
        return fail("unexpected '" + describe(t) + "'");
      }
    }
    if (end_tokens.size() != 0) {
      std::string wanted;
      for (auto e : end_tokens) {
        if (!wanted.empty()) wanted += " or ";
        wanted += "'" + std::string(e) + "'";
      }
      return fail("unexpected end of template; looking for the tags " + wanted);
    }
    return take_pending(base);
  }

  // Parses "%}" body up to one of `end_tokens`; the end tag's name is current afterwards,
  // unless `drop_needle` consumes it.
  std::expected<Body, Error> parse_statements(EndTags end_tokens, bool drop_needle) {
    // An optional colon before the block end is accepted, so {% for x in y: %} parses.
    skip_op(Op::colon);
    auto ok = expect_type(Tok::block_end, "end of statement block");
    if (!ok) return std::unexpected(ok.error());
    auto body = subparse(end_tokens);
    if (!body) return body;
    // drop_needle skips only the end tag's name. The block_end after it is left for
    // parse_statement's caller to expect.
    if (drop_needle) next();
    return body;
  }

  // Dispatches on the tag name after block_begin. Each branch fills a statement first created as
  // data and rewritten to its own kind, and subparse expects the closing block_end afterwards. For
  // an unknown tag inside a body, the message lists the end tags that body accepts.
  std::expected<StmtPtr, Error> parse_statement(EndTags enclosing) {
    DepthGuard guard(m_depth);
    if (auto d = check_depth(); !d) return std::unexpected(d.error());
    if (cur().type != Tok::name) return fail("tag name expected");
    const Token& tag_token = cur();
    std::string_view tag = tag_token.text;
    int line = tag_token.line;
    next();
    auto s = stmt(StmtKind::data, line);
    // Every tag's statement gets an extra record here, whatever stmt() did for the data kind,
    // because the tag parsers below write bodies, targets and filters into it.
    s->extra = make_in<StmtExtra>(m_program.arena);
    std::expected<void, Error> ok;
    if (tag == "for") {
      ok = parse_for(*s);
    } else if (tag == "if") {
      ok = parse_if(*s);
    } else if (tag == "set") {
      ok = parse_set(*s);
    } else if (tag == "with") {
      ok = parse_with(*s);
    } else if (tag == "macro") {
      ok = parse_macro(*s);
    } else if (tag == "call") {
      ok = parse_call_block(*s);
    } else if (tag == "filter") {
      ok = parse_filter_block(*s);
    } else if (tag == "autoescape") {
      s->kind = StmtKind::autoescape;
      ok = parse_expr_into(s->expr);
      if (ok) ok = body_into(s->extra->body, {"endautoescape"});
    } else if (tag == "block") {
      ok = parse_block(*s);
    } else if (tag == "extends") {
      s->kind = StmtKind::extends;
      ok = parse_expr_into(s->expr);
    } else if (tag == "include") {
      ok = parse_include(*s);
    } else if (tag == "import") {
      ok = parse_import(*s);
    } else if (tag == "from") {
      ok = parse_from(*s);
    } else if (tag == "print") {
      // print builds its own statement and returns it directly.
      return parse_print(line);
    } else {
      std::string message = "encountered unknown tag '" + std::string(tag) + "'";
      if (enclosing.size() != 0) {
        message += "; expected one of";
        for (auto e : enclosing) message += " '" + std::string(e) + "'";
      }
      return fail_at(tag_token, message);
    }
    if (!ok) return std::unexpected(ok.error());
    return s;
  }

  std::expected<void, Error> parse_expr_into(ExprPtr& into) {
    auto e = parse_expression(true);
    if (!e) return std::unexpected(e.error());
    into = std::move(*e);
    return {};
  }

  std::expected<void, Error> body_into(Body& into, EndTags end) {
    auto body = parse_statements(end, true);
    if (!body) return std::unexpected(body.error());
    into = std::move(*body);
    return {};
  }

  // Grammar: target in iterable [if cond] [recursive] body [else body] endfor. The iterable is
  // parsed without inline if, so a following `if` becomes the loop filter; e.g. `for x in xs if x`
  // keeps only the items of xs for which x is true.
  std::expected<void, Error> parse_for(Stmt& s) {
    s.kind = StmtKind::for_;
    // `in` ends the target list, so `for a, b in pairs` gives a tuple target of two names.
    auto target = parse_assign_target(true, false, {"in"});
    if (!target) return std::unexpected(target.error());
    // `loop` anywhere in the target, even nested in a tuple, is refused, and the error points at
    // that name's line.
    if (const Target* loop = find_target_name(*target, "loop"))
      return fail("can't assign to special loop variable in for-loop target", loop->line);
    s.extra->target = std::move(*target);
    if (!skip_name("in")) return fail_expected("in");
    // `recursive` ends the iterable tuple, so `for x in y recursive` does not read it as part of
    // the iterable.
    auto iter = parse_tuple(TupleMode::no_condexpr, {"recursive"});
    if (!iter) return std::unexpected(iter.error());
    s.expr = std::move(*iter);
    if (skip_name("if")) {
      auto c = parse_expression(true);
      if (!c) return std::unexpected(c.error());
      s.extra->cond = std::move(*c);
    }
    s.recursive = skip_name("recursive");
    auto body = parse_statements({"endfor", "else"}, false);
    if (!body) return std::unexpected(body.error());
    s.extra->body = std::move(*body);
    if (skip_name("endfor")) return {};
    // Only endfor or else can end the body, so the tag here is else.
    next();  // else
    return body_into(s.extra->else_body, {"endfor"});
  }

  // Each condition and its body become one branch, in order. elif repeats the loop, and else
  // collects else_body up to endif. Conditions are tuples without inline if.
  std::expected<void, Error> parse_if(Stmt& s) {
    s.kind = StmtKind::if_;
    while (true) {
      auto cond = parse_tuple(TupleMode::no_condexpr, {});
      if (!cond) return std::unexpected(cond.error());
      auto body = parse_statements({"elif", "else", "endif"}, false);
      if (!body) return std::unexpected(body.error());
      s.extra->branches.emplace_back(std::move(*cond), std::move(*body));
      if (skip_name("elif")) continue;
      if (skip_name("else")) return body_into(s.extra->else_body, {"endif"});
      // The remaining end tag is endif; its name is consumed, and the block_end after it is left
      // for the caller.
      next();  // endif
      return {};
    }
  }

  // With `=` this is an inline assignment whose value may be a bare tuple. Without it, this is a
  // block assignment capturing the body up to endset, optionally through a filter chain such as {%
  // set x | upper %}. Namespace attributes like `ns.a` are allowed as targets here.
  std::expected<void, Error> parse_set(Stmt& s) {
    auto target = parse_assign_target(true, true, {});
    if (!target) return std::unexpected(target.error());
    s.extra->target = std::move(*target);
    if (skip_op(Op::assign)) {
      s.kind = StmtKind::set;
      auto value = parse_tuple(TupleMode::expression, {});
      if (!value) return std::unexpected(value.error());
      s.expr = std::move(*value);
      return {};
    }
    s.kind = StmtKind::set_block;
    if (is_op(Op::pipe)) {
      auto f = parse_filter_chain(false);
      if (!f) return std::unexpected(f.error());
      s.extra->filters = std::move(*f);
    }
    return body_into(s.extra->body, {"endset"});
  }

  // Reads comma-separated `target = value` pairs until the block end. Each value is a single
  // expression, not a tuple, because a comma separates pairs.
  std::expected<void, Error> parse_with(Stmt& s) {
    s.kind = StmtKind::with;
    while (cur().type != Tok::block_end) {
      if (!s.assignments().empty()) {
        if (auto ok = expect_op(Op::comma); !ok) return ok;
      }
      auto target = parse_assign_target(true, false, {});
      if (!target) return std::unexpected(target.error());
      if (auto ok = expect_op(Op::assign); !ok) return ok;
      auto value = parse_expression(true);
      if (!value) return std::unexpected(value.error());
      s.extra->assignments.emplace_back(std::move(*target), std::move(*value));
    }
    return body_into(s.extra->body, {"endwith"});
  }

  // Parses (name[=default], ...) into params, consuming both parentheses. A constant name is
  // refused, and once a parameter has a default every later one needs one; e.g. (a=1, b) fails.
  std::expected<void, Error> parse_signature(std::vector<Param>& params) {
    if (auto ok = expect_op(Op::lparen); !ok) return ok;
    while (!is_op(Op::rparen)) {
      if (!params.empty()) {
        if (auto ok = expect_op(Op::comma); !ok) return ok;
      }
      auto name = expect_name();
      if (!name) return std::unexpected(name.error());
      if (is_constant_name(*name)) return fail("can't assign to '" + std::string(*name) + "'");
      Param p;
      p.name = *name;
      if (skip_op(Op::assign)) {
        auto def = parse_expression(true);
        if (!def) return std::unexpected(def.error());
        p.default_value = std::move(*def);
      } else if (!params.empty() && params.back().default_value) {
        return fail("non-default argument follows default argument");
      }
      params.push_back(std::move(p));
    }
    next();
    return {};
  }

  static void scan_names(const Expr* e, Stmt& macro);
  static void scan_body(const Body& body, Stmt& macro);

  // Scans the defaults and the body for caller, varargs and kwargs, then lets check_special_params
  // adjust those flags for explicit parameters. The scan must come first because the check reads
  // uses_caller.
  std::expected<void, Error> parse_macro(Stmt& s) {
    s.kind = StmtKind::macro;
    auto name = expect_name();
    if (!name) return std::unexpected(name.error());
    s.text = *name;
    if (auto ok = parse_signature(s.extra->params); !ok) return ok;
    if (auto ok = body_into(s.extra->body, {"endmacro"}); !ok) return ok;
    for (const auto& p : s.params()) scan_names(p.default_value.get(), s);
    scan_body(s.body(), s);
    return check_special_params(s);
  }

  // An optional parameter list, then an expression that must be a call, e.g. {% call(item)
  // render(items) %}. The body runs up to endcall.
  std::expected<void, Error> parse_call_block(Stmt& s) {
    s.kind = StmtKind::call_block;
    if (is_op(Op::lparen)) {
      if (auto ok = parse_signature(s.extra->params); !ok) return ok;
    }
    auto call = parse_expression(true);
    if (!call) return std::unexpected(call.error());
    // Any expression that is not a call, such as a bare name, fails and is reported at the tag's
    // line.
    if ((*call)->kind != ExprKind::call) return fail("expected call", s.line);
    s.expr = std::move(*call);
    if (auto ok = body_into(s.extra->body, {"endcall"}); !ok) return ok;
    for (const auto& p : s.params()) scan_names(p.default_value.get(), s);
    scan_body(s.body(), s);
    return check_special_params(s);
  }

  // A parameter named like one of the special names of a macro body takes its place: a
  // `varargs` or `kwargs` parameter is an ordinary one, and a `caller` parameter receives the
  // call block, which a body using `caller` needs a default for when there is none.
  std::expected<void, Error> check_special_params(Stmt& s) {
    for (const auto& p : s.params()) {
      if (p.name == "varargs") s.uses_varargs = false;
      if (p.name == "kwargs") s.uses_kwargs = false;
      if (p.name != "caller") continue;
      // Only a body that reads caller needs the default. For example, macro m(caller) whose body
      // calls caller() fails, while macro m(caller=none) passes.
      if (s.uses_caller && !p.default_value)
        return fail(
            "when defining macros or call blocks the special 'caller' argument must be omitted "
            "or be given a default",
            s.line);
      s.caller_param = true;
    }
    return {};
  }

  // Depth-first search of a target tree for a plain name. Attribute targets never match: their
  // kind is not name, and they have no items.
  static const Target* find_target_name(const Target& t, std::string_view name) {
    if (t.kind == Target::Kind::name) return t.name == name ? &t : nullptr;
    for (const auto& i : t.items)
      if (const Target* found = find_target_name(i, name)) return found;
    return nullptr;
  }

  std::expected<void, Error> parse_filter_block(Stmt& s) {
    s.kind = StmtKind::filter_block;
    // The chain starts right after the tag without a leading pipe, e.g. {% filter upper | trim %}.
    auto f = parse_filter_chain(true);
    if (!f) return std::unexpected(f.error());
    s.extra->filters = std::move(*f);
    return body_into(s.extra->body, {"endfilter"});
  }

  std::expected<void, Error> parse_block(Stmt& s) {
    s.kind = StmtKind::block;
    auto name = expect_name();
    if (!name) return std::unexpected(name.error());
    s.text = *name;
    // Block names must be unique within this template; m_block_names holds every block parsed so
    // far, nested ones included.
    if (std::find(m_block_names.begin(), m_block_names.end(), s.text) != m_block_names.end())
      return fail("block `" + std::string(s.text) + "` defined twice", s.line);
    m_block_names.push_back(s.text);
    // scoped makes ScopeAnalyzer treat the body as nested in the enclosing scope; otherwise the
    // body is analysed with no parent.
    s.scoped = skip_name("scoped");
    skip_name("required");
    // A hyphen right after the name, as in `my-block`, is reported directly.
    if (is_op(Op::sub)) return fail("use an underscore instead of a hyphen in block names");
    if (auto ok = body_into(s.extra->body, {"endblock"}); !ok) return ok;
    // endblock may repeat the block's name, e.g. {% endblock content %}; the name is skipped when
    // present.
    skip_name(s.text);
    return {};
  }

  // Consumes `with context` or `without context` only when both words are present; a lone with or
  // without is left in place.
  void parse_import_context() {
    if ((is_name("with") || is_name("without")) && look().type == Tok::name &&
        look().text == "context") {
      next();
      next();
    }
  }

  std::expected<void, Error> parse_include(Stmt& s) {
    s.kind = StmtKind::include;
    if (auto ok = parse_expr_into(s.expr); !ok) return ok;
    // `ignore missing` is taken only when both words follow, and it must come before any context
    // clause.
    if (is_name("ignore") && look().type == Tok::name && look().text == "missing") {
      next();
      next();
      s.ignore_missing = true;
    }
    parse_import_context();
    return {};
  }

  std::expected<void, Error> parse_import(Stmt& s) {
    s.kind = StmtKind::import;
    if (auto ok = parse_expr_into(s.expr); !ok) return ok;
    // `as name` is required; the alias becomes the statement's text, which later passes declare
    // and store as a name.
    if (!skip_name("as")) return fail_expected("as");
    auto name = expect_name();
    if (!name) return std::unexpected(name.error());
    s.text = *name;
    parse_import_context();
    return {};
  }

  // Reads the names after `import`, each optionally followed by `as alias` and separated by
  // commas. It stops at a context clause or at any token other than a comma.
  std::expected<void, Error> parse_from(Stmt& s) {
    s.kind = StmtKind::from_import;
    if (auto ok = parse_expr_into(s.expr); !ok) return ok;
    if (!skip_name("import")) return fail_expected("import");
    bool first = true;
    while (true) {
      if (!first) {
        if (auto ok = expect_op(Op::comma); !ok) return ok;
      }
      first = false;
      if (cur().type != Tok::name) return fail_expected("name");
      // A context clause may also come directly after `import` or after a comma, before any name.
      if ((is_name("with") || is_name("without")) && look().type == Tok::name &&
          look().text == "context") {
        parse_import_context();
        break;
      }
      auto name = expect_name();
      if (!name) return std::unexpected(name.error());
      // A name with a leading underscore is refused.
      if (name->starts_with("_"))
        return fail("names starting with an underline can not be imported");
      if (skip_name("as")) {
        auto alias = expect_name();
        if (!alias) return std::unexpected(alias.error());
      }
      if ((is_name("with") || is_name("without")) && look().type == Tok::name &&
          look().text == "context") {
        parse_import_context();
        break;
      }
      if (!is_op(Op::comma)) break;
    }
    return {};
  }

  std::expected<StmtPtr, Error> parse_print(int line) {
    // {% print a, b %} prints each expression in turn.
    auto s = stmt(StmtKind::if_, line);
    Body outputs;
    while (cur().type != Tok::block_end) {
      if (!outputs.empty()) {
        if (auto ok = expect_op(Op::comma); !ok) return std::unexpected(ok.error());
      }
      auto e = parse_expression(true);
      if (!e) return std::unexpected(e.error());
      auto o = stmt(StmtKind::output, line);
      o->expr = std::move(*e);
      outputs.push_back(std::move(o));
    }
    auto always = node(ExprKind::literal, line);
    always->extra->value = Value(true);
    s->extra->branches.emplace_back(std::move(always), std::move(outputs));
    return s;
  }

  // ---- assignment targets ----

  std::expected<Target, Error> parse_assign_target(bool with_tuple, bool with_namespace,
                                                   EndTags extra_end) {
    int line = cur().line;
    // A target that ends at once, e.g. {% for in x %}, fails before any primary is tried.
    if (tuple_end(extra_end))
      return fail("expected an assignment target, got '" + describe(cur()) + "'");
    auto first = parse_target_primary(with_namespace);
    // A single target needs no list.
    if (!first || !with_tuple || !is_op(Op::comma)) return first;
    std::vector<Target> items;
    items.push_back(std::move(*first));
    while (true) {
      if (auto ok = expect_op(Op::comma); !ok) return std::unexpected(ok.error());
      if (tuple_end(extra_end)) break;
      auto item = parse_target_primary(with_namespace);
      if (!item) return item;
      items.push_back(std::move(*item));
      if (!is_op(Op::comma)) break;
    }
    Target t;
    t.kind = Target::Kind::tuple;
    t.line = line;
    t.items = std::move(items);
    return t;
  }

  // A name, a parenthesised tuple of targets, or (`with_namespace`, outside parentheses) a
  // namespace attribute `ns.attr`.
  std::expected<Target, Error> parse_target_primary(bool with_namespace = false) {
    DepthGuard guard(m_depth);
    if (auto d = check_depth(); !d) return std::unexpected(d.error());
    int line = cur().line;
    if (cur().type == Tok::name) {
      std::string_view n = cur().text;
      if (is_constant_name(n)) return fail("can't assign to '" + std::string(n) + "'");
      Target t;
      t.line = line;
      t.name = n;
      next();
      // Only one dotted step counts: the namespace goes into name and the attribute into attr.
      if (with_namespace && is_op(Op::dot)) {
        next();
        auto attr = expect_name();
        if (!attr) return std::unexpected(attr.error());
        t.kind = Target::Kind::attribute;
        t.attr = std::move(*attr);
      }
      return t;
    }
    if (skip_op(Op::lparen)) {
      std::vector<Target> items;
      while (!is_op(Op::rparen)) {
        if (!items.empty()) {
          if (auto ok = expect_op(Op::comma); !ok) return std::unexpected(ok.error());
          if (is_op(Op::rparen)) break;
        }
        // Items inside parentheses are parsed without with_namespace, so `(ns.a, b)` fails at the
        // dot.
        auto item = parse_target_primary();
        if (!item) return item;
        items.push_back(std::move(*item));
      }
      // Consumes ")"; `()` gives an empty tuple target.
      next();
      Target t;
      t.kind = Target::Kind::tuple;
      t.line = line;
      t.items = std::move(items);
      return t;
    }
    return fail("can't assign to '" + describe(cur()) + "'");
  }

  // ---- expressions ----

  enum class TupleMode { expression, no_condexpr };

  // True for tokens that end a tuple without being consumed: print and block ends, eof, a closing
  // parenthesis, or a name listed in extra_end.
  bool tuple_end(EndTags extra_end) const {
    if (cur().type == Tok::var_end || cur().type == Tok::block_end || cur().type == Tok::eof)
      return true;
    if (is_op(Op::rparen)) return true;
    if (cur().type == Tok::name &&
        std::find(extra_end.begin(), extra_end.end(), cur().text) != extra_end.end())
      return true;
    return false;
  }

  // Returns a single expression unchanged unless a comma follows it, then builds a tuple node. A
  // trailing comma is allowed, so `a,` is a one-item tuple. An empty tuple is legal only inside
  // explicit parentheses, e.g. `()`. In no_condexpr mode no item may use inline if.
  std::expected<ExprPtr, Error> parse_tuple(TupleMode mode, EndTags extra_end,
                                            bool explicit_parentheses = false) {
    int line = cur().line;
    std::vector<ExprPtr> items;
    bool is_tuple = false;
    if (!tuple_end(extra_end)) {
      // Nearly every expression is a single item: no list for it.
      auto e = parse_expression(mode == TupleMode::expression);
      if (!e || !is_op(Op::comma)) return e;
      items.push_back(std::move(*e));
      is_tuple = true;
    }
    while (is_tuple) {
      if (auto ok = expect_op(Op::comma); !ok) return std::unexpected(ok.error());
      if (tuple_end(extra_end)) break;
      auto e = parse_expression(mode == TupleMode::expression);
      if (!e) return e;
      items.push_back(std::move(*e));
      if (!is_op(Op::comma)) break;
    }
    if (!is_tuple && !explicit_parentheses)
      return fail("expected an expression, got '" + describe(cur()) + "'");
    auto t = node(ExprKind::tuple, line);
    t->extra->items = std::move(items);
    return t;
  }

  // Precedence, loosest first: inline if, or, and, not, comparisons, + and -, ~, * / // %, **,
  // then a sign with its postfix suffixes, filters and tests.
  std::expected<ExprPtr, Error> parse_expression(bool with_condexpr) {
    DepthGuard guard(m_depth);
    if (auto d = check_depth(); !d) return std::unexpected(d.error());
    // Most expressions are a single operand (a name, a literal, a filtered value): parse it
    // first and skip the operator levels when nothing after it can extend it.
    Seed seed;
    // A leading `not` is left for parse_not; otherwise parse_primary would read `not` as a
    // variable name.
    if (!is_name("not")) {
      seed.line = cur().line;
      auto e = parse_unary(true);
      if (!e) return e;
      seed.expr = std::move(*e);
      // For example, `x|upper` followed by `%}` returns the filter node without building any
      // operator level.
      if (!continues_operand(with_condexpr)) return std::move(seed.expr);
    }
    return with_condexpr ? parse_condexpr(std::move(seed)) : parse_or(std::move(seed));
  }

  // Gives the line of the expression's first token: the seed's line when a seed was parsed, else
  // the current token's line.
  int seed_line(const Seed& seed) const { return seed.expr ? seed.line : cur().line; }

  // Whether the current token can join an operand to a larger expression.
  bool continues_operand(bool with_condexpr) const {
    const Token& t = cur();
    if (t.type == Tok::op) {
      switch (t.op) {
        case Op::add:
        case Op::sub:
        case Op::mul:
        case Op::div:
        case Op::floordiv:
        case Op::mod:
        case Op::pow:
        case Op::tilde:
        case Op::eq:
        case Op::ne:
        case Op::lt:
        case Op::le:
        case Op::gt:
        case Op::ge:
          return true;
        default:
          return false;
      }
    }
    if (t.type != Tok::name) return false;
    return same_key(t.text, "and") || same_key(t.text, "or") || same_key(t.text, "in") ||
           same_key(t.text, "not") || (with_condexpr && same_key(t.text, "if"));
  }

  // Builds `v if cond else other` as a condexpr with a = v, b = the condition and c = the else
  // branch, which is null when omitted. The else branch recurses under a depth guard, so `a if x
  // else b if y else c` nests to the right.
  std::expected<ExprPtr, Error> parse_condexpr(Seed seed = {}) {
    int line = seed_line(seed);
    auto e = parse_or(std::move(seed));
    if (!e) return e;
    ExprPtr expr = std::move(*e);
    while (skip_name("if")) {
      auto cond = parse_or();
      if (!cond) return cond;
      ExprPtr other;
      if (skip_name("else")) {
        DepthGuard guard(m_depth);
        if (auto d = check_depth(); !d) return std::unexpected(d.error());
        auto o = parse_condexpr();
        if (!o) return o;
        other = std::move(*o);
      }
      auto c = node(ExprKind::condexpr, line);
      c->a = std::move(expr);
      c->b = std::move(*cond);
      c->extra->c = std::move(other);
      expr = std::move(c);
    }
    return expr;
  }

  ExprPtr pair(ExprKind kind, int line, ExprPtr left, ExprPtr right) {
    auto n = node(kind, line);
    n->a = std::move(left);
    n->b = std::move(right);
    return n;
  }

  // Left-associative: `a or b or c` becomes or(or(a, b), c). The seed feeds only the leftmost
  // operand.
  std::expected<ExprPtr, Error> parse_or(Seed seed = {}) {
    auto e = parse_and(std::move(seed));
    if (!e) return e;
    ExprPtr left = std::move(*e);
    while (is_name("or")) {
      int line = cur().line;
      next();
      auto right = parse_and();
      if (!right) return right;
      left = pair(ExprKind::or_, line, std::move(left), std::move(*right));
    }
    return left;
  }

  // Left-associative like parse_or: `a and b and c` becomes and(and(a, b), c).
  std::expected<ExprPtr, Error> parse_and(Seed seed = {}) {
    auto e = parse_not(std::move(seed));
    if (!e) return e;
    ExprPtr left = std::move(*e);
    while (is_name("and")) {
      int line = cur().line;
      next();
      auto right = parse_not();
      if (!right) return right;
      left = pair(ExprKind::and_, line, std::move(left), std::move(*right));
    }
    return left;
  }

  std::expected<ExprPtr, Error> parse_not(Seed seed = {}) {
    // A seed means the operand was already parsed, so no `not` can precede it. `not not x`
    // recurses, with a depth guard at each level.
    if (!seed.expr && is_name("not")) {
      DepthGuard guard(m_depth);
      if (auto d = check_depth(); !d) return std::unexpected(d.error());
      int line = cur().line;
      next();
      auto inner = parse_not();
      if (!inner) return inner;
      auto n = node(ExprKind::not_, line);
      n->a = std::move(*inner);
      return n;
    }
    return parse_compare(std::move(seed));
  }

  std::optional<CmpOp> compare_op() const {
    switch (cur().op) {
      case Op::eq:
        return CmpOp::eq;
      case Op::ne:
        return CmpOp::ne;
      case Op::lt:
        return CmpOp::lt;
      case Op::le:
        return CmpOp::le;
      case Op::gt:
        return CmpOp::gt;
      case Op::ge:
        return CmpOp::ge;
      default:
        break;
    }
    if (is_name("in")) return CmpOp::in;
    // `not` counts as a comparison only when the next token is the name `in`; a plain `not` is not
    // one.
    if (is_name("not") && look().type == Tok::name && look().text == "in") return CmpOp::not_in;
    return std::nullopt;
  }

  // A chain of comparisons stays one node with n+1 operands and n operators. For example, `a < b
  // <= c` gives items [a, b, c] and ops [lt, le], so the middle operand appears once.
  std::expected<ExprPtr, Error> parse_compare(Seed seed = {}) {
    int line = seed_line(seed);
    auto e = parse_math1(std::move(seed));
    if (!e) return e;
    auto op = compare_op();
    if (!op) return e;
    std::vector<ExprPtr> items;
    std::vector<CmpOp> ops;
    items.push_back(std::move(*e));
    for (; op; op = compare_op()) {
      // `not in` spans two tokens, and both are consumed.
      if (*op == CmpOp::not_in) next();
      next();
      auto right = parse_math1();
      if (!right) return right;
      ops.push_back(*op);
      items.push_back(std::move(*right));
    }
    auto n = node(ExprKind::compare, line);
    n->extra->items = std::move(items);
    n->extra->ops = std::move(ops);
    return n;
  }

  ExprPtr binary(ExprPtr left, BinOp op, int line, ExprPtr right) {
    auto n = node(ExprKind::binary, line);
    n->op = op;
    n->a = std::move(left);
    n->b = std::move(right);
    return n;
  }

  // + and - bind looser than ~, so `1 + 2 ~ 3` parses as 1 + (2 ~ 3). Each loop step nests the
  // tree one level deeper on the left.
  std::expected<ExprPtr, Error> parse_math1(Seed seed = {}) {
    auto e = parse_concat(std::move(seed));
    if (!e) return e;
    ExprPtr left = std::move(*e);
    while (is_op(Op::add) || is_op(Op::sub)) {
      BinOp op = is_op(Op::add) ? BinOp::add : BinOp::sub;
      int line = cur().line;
      next();
      auto right = parse_concat();
      if (!right) return right;
      left = binary(std::move(left), op, line, std::move(*right));
    }
    return left;
  }

  // A run of ~ becomes one concat node listing every operand, e.g. `a ~ b ~ c` has items [a, b,
  // c], rather than nested pairs.
  std::expected<ExprPtr, Error> parse_concat(Seed seed = {}) {
    int line = seed_line(seed);
    auto e = parse_math2(std::move(seed));
    if (!e) return e;
    if (!is_op(Op::tilde)) return e;
    std::vector<ExprPtr> items;
    items.push_back(std::move(*e));
    while (skip_op(Op::tilde)) {
      auto right = parse_math2();
      if (!right) return right;
      items.push_back(std::move(*right));
    }
    auto n = node(ExprKind::concat, line);
    n->extra->items = std::move(items);
    return n;
  }

  std::optional<BinOp> math2_op() const {
    switch (cur().op) {
      case Op::mul:
        return BinOp::mul;
      case Op::div:
        return BinOp::div;
      case Op::floordiv:
        return BinOp::floordiv;
      case Op::mod:
        return BinOp::mod;
      default:
        return std::nullopt;
    }
  }

  // Left-associative: `a / b * c` becomes (a / b) * c.
  std::expected<ExprPtr, Error> parse_math2(Seed seed = {}) {
    auto e = parse_pow(std::move(seed));
    if (!e) return e;
    ExprPtr left = std::move(*e);
    while (auto op = math2_op()) {
      int line = cur().line;
      next();
      auto right = parse_pow();
      if (!right) return right;
      left = binary(std::move(left), *op, line, std::move(*right));
    }
    return left;
  }

  // ** is left-associative here: `2 ** 3 ** 2` becomes (2 ** 3) ** 2. Its operands are unary
  // expressions with filters, so `-2 ** 2` is (-2) ** 2.
  std::expected<ExprPtr, Error> parse_pow(Seed seed = {}) {
    ExprPtr left;
    if (seed.expr) {
      // The seed, when present, is exactly the unary operand parse_expression already read.
      left = std::move(seed.expr);
    } else {
      auto e = parse_unary(true);
      if (!e) return e;
      left = std::move(*e);
    }
    while (is_op(Op::pow)) {
      int line = cur().line;
      next();
      auto right = parse_unary(true);
      if (!right) return right;
      left = binary(std::move(left), BinOp::pow, line, std::move(*right));
    }
    return left;
  }

  // A sign applies before filters: the inner operand is parsed without filters, then postfix
  // suffixes and filters apply to the neg or pos node. So `-x|abs` filters -x, and `-x.y` negates
  // x.y. with_filter is false only for that inner operand.
  std::expected<ExprPtr, Error> parse_unary(bool with_filter) {
    DepthGuard guard(m_depth);
    if (auto d = check_depth(); !d) return std::unexpected(d.error());
    int line = cur().line;
    ExprPtr n;
    if (is_op(Op::sub) || is_op(Op::add)) {
      ExprKind kind = is_op(Op::sub) ? ExprKind::neg : ExprKind::pos;
      next();
      auto inner = parse_unary(false);
      if (!inner) return inner;
      n = node(kind, line);
      n->a = std::move(*inner);
    } else {
      auto p = parse_primary();
      if (!p) return p;
      n = std::move(*p);
    }
    auto post = parse_postfix(std::move(n));
    if (!post) return post;
    if (!with_filter) return post;
    return parse_filter_expr(std::move(*post));
  }

  // true, false and none, lower-case or capitalised, become literals, and any other name becomes a
  // name node. Adjacent string tokens join into one literal, e.g. "a" "b" gives "ab". A
  // parenthesised group goes through parse_tuple, so `(a)` is just a and `()` is an empty tuple.
  std::expected<ExprPtr, Error> parse_primary() {
    DepthGuard guard(m_depth);
    if (auto d = check_depth(); !d) return std::unexpected(d.error());
    const Token& t = cur();
    int line = t.line;
    if (t.type == Tok::name) {
      auto n = node(ExprKind::literal, line);
      if (t.text == "true" || t.text == "True") {
        n->extra->value = Value(true);
      } else if (t.text == "false" || t.text == "False") {
        n->extra->value = Value(false);
      } else if (t.text == "none" || t.text == "None") {
        n->extra->value = Value();
      } else {
        n->kind = ExprKind::name;
        n->name = t.text;
      }
      next();
      return n;
    }
    if (t.type == Tok::string) {
      std::string s(t.text);
      next();
      while (cur().type == Tok::string) {
        s += cur().text;
        next();
      }
      auto n = node(ExprKind::literal, line);
      n->extra->value = Value(std::move(s));
      return n;
    }
    if (t.type == Tok::integer || t.type == Tok::floating) {
      auto n = node(ExprKind::literal, line);
      n->extra->value = t.type == Tok::integer ? Value(t.int_value) : Value(t.float_value);
      next();
      return n;
    }
    if (is_op(Op::lparen)) {
      next();
      auto inner = parse_tuple(TupleMode::expression, {}, true);
      if (!inner) return inner;
      if (auto ok = expect_op(Op::rparen); !ok) return std::unexpected(ok.error());
      return inner;
    }
    if (is_op(Op::lbracket)) return parse_list();
    if (is_op(Op::lbrace)) return parse_dict();
    if (t.type == Tok::eof) return fail("unexpected end of template");
    return fail("unexpected '" + describe(t) + "'");
  }

  // A trailing comma is allowed: [1, 2,] has two items.
  std::expected<ExprPtr, Error> parse_list() {
    auto n = node(ExprKind::list, cur().line);
    next();
    while (!is_op(Op::rbracket)) {
      if (!n->items().empty()) {
        if (auto ok = expect_op(Op::comma); !ok) return std::unexpected(ok.error());
        if (is_op(Op::rbracket)) break;
      }
      auto e = parse_expression(true);
      if (!e) return e;
      n->extra->items.push_back(std::move(*e));
    }
    next();
    return n;
  }

  // Keys and values alternate in one items list, with keys at even and values at odd indices; `{a:
  // 1, b: 2}` gives [a, 1, b, 2]. A trailing comma is allowed.
  std::expected<ExprPtr, Error> parse_dict() {
    auto n = node(ExprKind::dict, cur().line);
    next();
    while (!is_op(Op::rbrace)) {
      if (!n->items().empty()) {
        if (auto ok = expect_op(Op::comma); !ok) return std::unexpected(ok.error());
        if (is_op(Op::rbrace)) break;
      }
      auto key = parse_expression(true);
      if (!key) return key;
      if (auto ok = expect_op(Op::colon); !ok) return std::unexpected(ok.error());
      auto value = parse_expression(true);
      if (!value) return value;
      n->extra->items.push_back(std::move(*key));
      n->extra->items.push_back(std::move(*value));
    }
    next();
    return n;
  }

  // Applies attribute, subscript and call suffixes left to right, e.g. `a.b[0](x)`. Filters and
  // tests are left to parse_filter_expr.
  std::expected<ExprPtr, Error> parse_postfix(ExprPtr n) {
    while (true) {
      if (is_op(Op::dot) || is_op(Op::lbracket)) {
        auto s = parse_subscript(std::move(n));
        if (!s) return s;
        n = std::move(*s);
      } else if (is_op(Op::lparen)) {
        auto c = parse_call(std::move(n));
        if (!c) return c;
        n = std::move(*c);
      } else {
        return n;
      }
    }
  }

  // Chains filters and tests left to right, so `x|f|g is t` filters first and then tests. A
  // parenthesis after a finished filter or test calls its result.
  std::expected<ExprPtr, Error> parse_filter_expr(ExprPtr n) {
    while (true) {
      if (is_op(Op::pipe)) {
        auto f = parse_filter(std::move(n), false);
        if (!f) return f;
        n = std::move(*f);
      } else if (is_name("is")) {
        auto t = parse_test(std::move(n));
        if (!t) return t;
        n = std::move(*t);
      } else if (is_op(Op::lparen)) {
        auto c = parse_call(std::move(n));
        if (!c) return c;
        n = std::move(*c);
      } else {
        return n;
      }
    }
  }

  // `.name` becomes getattr, `.0` a getitem with an integer key, and `[...]` a getitem or a slice.
  // Several comma-separated subscripts form a tuple key. A lone slice becomes the result node
  // itself, with the object stored in its a operand.
  std::expected<ExprPtr, Error> parse_subscript(ExprPtr obj) {
    int line = cur().line;
    if (skip_op(Op::dot)) {
      if (cur().type == Tok::name) {
        auto n = node(ExprKind::getattr, line);
        n->a = std::move(obj);
        n->name = cur().text;
        // map_method is decided once here, from the name alone.
        n->map_method = is_map_method_name(n->name);
        next();
        return n;
      }
      if (cur().type != Tok::integer) return fail("expected name or number");
      auto key = node(ExprKind::literal, line);
      key->extra->value = Value(cur().int_value);
      next();
      auto n = node(ExprKind::getitem, line);
      n->a = std::move(obj);
      n->b = std::move(key);
      return n;
    }
    next();  // [
    std::vector<ExprPtr> args;
    while (!is_op(Op::rbracket)) {
      if (!args.empty()) {
        if (auto ok = expect_op(Op::comma); !ok) return std::unexpected(ok.error());
      }
      auto a = parse_subscribed();
      if (!a) return a;
      args.push_back(std::move(*a));
    }
    next();
    ExprPtr key;
    if (args.size() == 1) {
      key = std::move(args.front());
    } else {
      // A slice inside a tuple subscript has no object to slice; like any tuple key of a
      // sequence it finds nothing, so it stands for a plain value here.
      for (auto& a : args) {
        if (a->kind == ExprKind::slice) {
          int l = a->line;
          a = node(ExprKind::literal, l);
        }
      }
      key = node(ExprKind::tuple, line);
      key->extra->items = std::move(args);
    }
    // For example, `xs[1:3]` returns the slice node with a = xs, b = 1 and c = 3.
    if (key->kind == ExprKind::slice) {
      key->a = std::move(obj);
      return key;
    }
    auto n = node(ExprKind::getitem, line);
    n->a = std::move(obj);
    n->b = std::move(key);
    return n;
  }

  // One subscript: an expression or a slice start:stop:step (the object goes into `a` later).
  std::expected<ExprPtr, Error> parse_subscribed() {
    int line = cur().line;
    ExprPtr start;
    if (!is_op(Op::colon)) {
      auto e = parse_expression(true);
      if (!e) return e;
      // With no colon after it, the expression is a plain index.
      if (!is_op(Op::colon)) return e;
      start = std::move(*e);
    }
    next();  // :
    auto n = node(ExprKind::slice, line);
    // Operands: b is start, c is stop and d is step; an omitted one stays null. For example,
    // `[::2]` has only d set.
    n->b = std::move(start);
    if (!is_op(Op::colon) && !is_op(Op::rbracket) && !is_op(Op::comma)) {
      auto e = parse_expression(true);
      if (!e) return e;
      n->extra->c = std::move(*e);
    }
    if (skip_op(Op::colon)) {
      if (!is_op(Op::rbracket) && !is_op(Op::comma)) {
        auto e = parse_expression(true);
        if (!e) return e;
        n->extra->d = std::move(*e);
      }
    }
    return n;
  }

  // Parses positional, keyword, *args and **kwargs arguments and consumes both parentheses. A
  // positional after a keyword or a star fails, as do a second *, a * after **, a second ** and a
  // keyword after **; e.g. f(a=1, 2) is invalid.
  std::expected<void, Error> parse_call_args(ArgList& args) {
    next();  // (
    bool require_comma = false;
    auto invalid = [&] { return fail("invalid syntax for function call expression"); };
    while (!is_op(Op::rparen)) {
      if (require_comma) {
        if (auto ok = expect_op(Op::comma); !ok) return ok;
        if (is_op(Op::rparen)) break;
      }
      if (is_op(Op::mul)) {
        if (args.star || args.double_star) return invalid();
        next();
        auto e = parse_expression(true);
        if (!e) return std::unexpected(e.error());
        args.star = std::move(*e);
      } else if (is_op(Op::pow)) {
        if (args.double_star) return invalid();
        next();
        auto e = parse_expression(true);
        if (!e) return std::unexpected(e.error());
        args.double_star = std::move(*e);
      } else if (cur().type == Tok::name && look().op == Op::assign) {
        if (args.double_star) return invalid();
        std::string key(cur().text);
        next();
        next();
        auto e = parse_expression(true);
        if (!e) return std::unexpected(e.error());
        args.keyword.emplace_back(std::move(key), std::move(*e));
      } else {
        if (args.star || args.double_star || !args.keyword.empty()) return invalid();
        auto e = parse_expression(true);
        if (!e) return std::unexpected(e.error());
        // Calls take few arguments; one allocation holds them.
        if (args.positional.empty()) args.positional.reserve(4);
        args.positional.push_back(std::move(*e));
      }
      require_comma = true;
    }
    next();
    return {};
  }

  // The callee becomes a; the argument list is created through args.make in the program's arena
  // and filled in place.
  std::expected<ExprPtr, Error> parse_call(ExprPtr callee) {
    auto n = node(ExprKind::call, cur().line);
    n->a = std::move(callee);
    if (auto ok = parse_call_args(n->args.make(m_program.arena)); !ok)
      return std::unexpected(ok.error());
    return n;
  }

  // A filter or test name, dotted parts joined; a plain name stays a view of the source, a
  // dotted one is copied into the program's arena.
  std::expected<std::string_view, Error> parse_dotted_name() {
    auto first = expect_name();
    if (!first) return std::unexpected(first.error());
    if (!is_op(Op::dot)) return *first;
    std::string name(*first);
    while (is_op(Op::dot)) {
      next();
      auto part = expect_name();
      if (!part) return std::unexpected(part.error());
      name += '.';
      name += *part;
    }
    // The joined copy lives in the arena, so the returned view stays valid after `name` is
    // destroyed; `a.b.c` is stored as that text.
    auto* copy = static_cast<char*>(m_program.arena.allocate(name.size(), 1));
    std::memcpy(copy, name.data(), name.size());
    return std::string_view(copy, name.size());
  }

  // Wraps `value` in one filter node per `|name` or `|name(args)`, with the first filter
  // innermost, so `x|f|g` gives g(f(x)). start_inline means the first filter has no leading pipe,
  // as in filter blocks.
  std::expected<ExprPtr, Error> parse_filter(ExprPtr value, bool start_inline) {
    while (is_op(Op::pipe) || start_inline) {
      if (!start_inline) next();
      start_inline = false;
      int line = cur().line;
      auto name = parse_dotted_name();
      if (!name) return std::unexpected(name.error());
      auto n = node(ExprKind::filter, line);
      n->a = std::move(value);
      n->name = std::move(*name);
      if (is_op(Op::lparen)) {
        if (auto ok = parse_call_args(n->args.make(m_program.arena)); !ok)
          return std::unexpected(ok.error());
      }
      value = std::move(n);
    }
    return value;
  }

  // A chain of filters with no input, for filter blocks and block assignments.
  std::expected<std::vector<ExprPtr>, Error> parse_filter_chain(bool start_inline) {
    std::vector<ExprPtr> chain;
    while (is_op(Op::pipe) || start_inline) {
      auto f = parse_filter(nullptr, start_inline);
      if (!f) return std::unexpected(f.error());
      // parse_filter folds the whole chain; unfold it into application order.
      std::vector<ExprPtr> reversed;
      ExprPtr e = std::move(*f);
      // Walks down the a links; the innermost filter's a is null because parse_filter started from
      // nullptr. For example, g(f(null)) gives [g, f], which is reversed to [f, g]. Each node's a
      // is moved out, so chain entries hold no input.
      while (e) {
        ExprPtr inner = std::move(e->a);
        reversed.push_back(std::move(e));
        e = std::move(inner);
      }
      for (auto it = reversed.rbegin(); it != reversed.rend(); ++it)
        chain.push_back(std::move(*it));
      start_inline = false;
    }
    return chain;
  }

  // `x is not t` sets negated. Arguments come either in parentheses or as one bare operand, e.g.
  // `x is divisibleby 3`. The bare form takes a primary with postfix suffixes but no filter or
  // operator, and is not started by else, or or and.
  std::expected<ExprPtr, Error> parse_test(ExprPtr value) {
    int line = cur().line;
    next();  // is
    bool negated = skip_name("not");
    auto name = parse_dotted_name();
    if (!name) return std::unexpected(name.error());
    auto n = node(ExprKind::test, line);
    n->a = std::move(value);
    n->name = std::move(*name);
    n->negated = negated;
    if (is_op(Op::lparen)) {
      if (auto ok = parse_call_args(n->args.make(m_program.arena)); !ok)
        return std::unexpected(ok.error());
    } else if ((cur().type == Tok::name || cur().type == Tok::string ||
                cur().type == Tok::integer || cur().type == Tok::floating || is_op(Op::lparen) ||
                is_op(Op::lbracket) || is_op(Op::lbrace)) &&
               !is_name("else") && !is_name("or") && !is_name("and")) {
      // A second `is` would otherwise be read as the bare argument's name, so it is refused here.
      if (is_name("is")) return fail("you cannot chain multiple tests with is");
      auto arg = parse_primary();
      if (!arg) return arg;
      auto post = parse_postfix(std::move(*arg));
      if (!post) return post;
      n->args.make(m_program.arena).positional.push_back(std::move(*post));
    }
    return n;
  }

  // Borrowed token stream; m_pos indexes it and never passes its last element.
  const std::vector<Token>& m_tokens;
  std::size_t m_pos = 0;
  Program& m_program;
  // Count of active guarded calls. Statements, targets and expressions share it, so one limit
  // bounds their combined nesting.
  int m_depth = 0;
  // Every block name met so far in this template, nested or not, for the duplicate check.
  std::vector<std::string_view> m_block_names;
  // Stack holding the statements of every body still being parsed; see take_pending.
  Body m_pending;
};

// Records the filter and test names a render must find before it starts, and the names the
// template itself defines. Names used only inside an if branch or an inline if are checked
// when they run, so a template can guard a filter that may be missing.
class NameCollector {
 public:
  explicit NameCollector(Program& p) : m_program(p) {}

  // `soft` marks code that runs only conditionally: filters and tests found there get slots but
  // are not recorded as required.
  void body(const Body& b, bool soft) {
    for (const auto& s : b) stmt(*s, soft);
  }

 private:
  // Lists here stay short; one allocation each instead of growing from one.
  template <class T>
  static void reserve_first(std::vector<T>& list) {
    if (list.capacity() == 0) list.reserve(8);
  }

  // A linear duplicate check keeps declared_names unique and in first-seen order.
  void declare(std::string_view name) {
    if (std::find(m_program.declared_names.begin(), m_program.declared_names.end(), name) ==
        m_program.declared_names.end()) {
      reserve_first(m_program.declared_names);
      m_program.declared_names.emplace_back(name);
    }
  }

  void target(const Target& t) {
    if (t.kind == Target::Kind::name) declare(t.name);
    for (const auto& i : t.items) target(i);
  }

  // Keeps only the line of a name's first use; later uses of the same name add nothing.
  void note(std::vector<std::pair<std::string, int>>& list, std::string_view name, int line) {
    for (const auto& [n, l] : list)
      if (n == name) return;
    reserve_first(list);
    list.emplace_back(name, line);
  }

  void args(const ArgList& a, bool soft) {
    for (const auto& p : a.positional) expr(p.get(), soft);
    for (const auto& [k, v] : a.keyword) expr(v.get(), soft);
    expr(a.star.get(), soft);
    expr(a.double_star.get(), soft);
  }

  // Gives each distinct filter or test name a stable index in first-seen order. For example,
  // `x|a|b|a` is visited outermost first: a gets slot 0, b slot 1, and both a nodes share slot 0.
  static int slot_for(std::vector<std::string>& slots, std::string_view name) {
    auto it = std::find(slots.begin(), slots.end(), name);
    if (it != slots.end()) return static_cast<int>(it - slots.begin());
    reserve_first(slots);
    slots.emplace_back(name);
    return static_cast<int>(slots.size() - 1);
  }

  // Every filter and test gets a slot, soft or not; only non-soft ones are noted as required. An
  // inline if makes itself and everything below it soft, including its value operand.
  void expr(Expr* e, bool soft) {
    if (e == nullptr) return;
    if (e->kind == ExprKind::filter) e->slot = slot_for(m_program.filter_slots, e->name);
    if (e->kind == ExprKind::test) e->slot = slot_for(m_program.test_slots, e->name);
    if (e->kind == ExprKind::condexpr) soft = true;
    if (!soft && e->kind == ExprKind::filter) note(m_program.filter_names, e->name, e->line);
    if (!soft && e->kind == ExprKind::test) note(m_program.test_names, e->name, e->line);
    for (Expr* child : {e->a.get(), e->b.get(), e->c().get(), e->d().get()})
      if (child != nullptr) expr(child, soft);
    for (const auto& i : e->items()) expr(i.get(), soft);
    if (const ArgList* a = e->args.ptr()) args(*a, soft);
  }

  void params(const std::vector<Param>& ps) {
    for (const auto& p : ps) {
      declare(p.name);
      expr(p.default_value.get(), false);
    }
  }

  // The first if condition keeps the caller's softness, because it always runs. Later conditions
  // and every branch body are soft. Loop filters and bodies, macro and with bodies, parameter
  // defaults, statement filters, and the bodies of set blocks, filter blocks, blocks and
  // autoescape are collected as required even inside a soft region.
  void stmt(const Stmt& s, bool soft) {
    switch (s.kind) {
      case StmtKind::if_:
        for (std::size_t i = 0; i < s.branches().size(); ++i) {
          expr(s.branches()[i].first.get(), i == 0 ? soft : true);
          body(s.branches()[i].second, true);
        }
        body(s.else_body(), true);
        return;
      case StmtKind::for_:
        target(s.target());
        expr(s.expr.get(), soft);
        expr(s.cond().get(), false);
        body(s.body(), false);
        body(s.else_body(), false);
        return;
      case StmtKind::macro:
      case StmtKind::call_block:
        // Only a macro's name is declared; a call block shares this path but declares no name.
        if (s.kind == StmtKind::macro) declare(s.text);
        params(s.params());
        expr(s.expr.get(), soft);
        body(s.body(), false);
        return;
      case StmtKind::with:
        for (const auto& [t, v] : s.assignments()) {
          target(t);
          expr(v.get(), soft);
        }
        body(s.body(), false);
        return;
      case StmtKind::import:
        declare(s.text);
        expr(s.expr.get(), soft);
        return;
      default:
        if (s.kind == StmtKind::set || s.kind == StmtKind::set_block) target(s.target());
        expr(s.expr.get(), soft);
        for (const auto& f : s.filters()) expr(f.get(), false);
        body(s.body(), s.kind == StmtKind::autoescape || s.kind == StmtKind::block ||
                               s.kind == StmtKind::set_block || s.kind == StmtKind::filter_block
                           ? false
                           : soft);
        return;
    }
  }

  Program& m_program;
};

// Sets the macro's uses_* flags when a name node anywhere in the expression tree, call arguments
// included, reads caller, varargs or kwargs.
void Parser::scan_names(const Expr* e, Stmt& macro) {
  if (e == nullptr) return;
  if (e->kind == ExprKind::name) {
    if (e->name == "caller") macro.uses_caller = true;
    if (e->name == "varargs") macro.uses_varargs = true;
    if (e->name == "kwargs") macro.uses_kwargs = true;
  }
  scan_names(e->a.get(), macro);
  scan_names(e->b.get(), macro);
  scan_names(e->c().get(), macro);
  scan_names(e->d().get(), macro);
  for (const auto& i : e->items()) scan_names(i.get(), macro);
  for (const auto& i : std::as_const(e->args)->positional) scan_names(i.get(), macro);
  for (const auto& k : std::as_const(e->args)->keyword) scan_names(k.second.get(), macro);
  scan_names(std::as_const(e->args)->star.get(), macro);
  scan_names(std::as_const(e->args)->double_star.get(), macro);
}

// A nested macro adds only its parameter defaults. For a nested call block, only its call
// expression and else body are scanned; its parameters and body are not.
void Parser::scan_body(const Body& body, Stmt& macro) {
  for (const auto& s : body) {
    // A nested macro or call block keeps its own caller/varargs/kwargs.
    if (s->kind == StmtKind::macro) {
      for (const auto& p : s->params()) scan_names(p.default_value.get(), macro);
      continue;
    }
    scan_names(s->expr.get(), macro);
    scan_names(s->cond().get(), macro);
    for (const auto& [c, b] : s->branches()) {
      scan_names(c.get(), macro);
      scan_body(b, macro);
    }
    for (const auto& a : s->assignments()) scan_names(a.second.get(), macro);
    for (const auto& f : s->filters()) scan_names(f.get(), macro);
    if (s->kind != StmtKind::call_block) {
      for (const auto& p : s->params()) scan_names(p.default_value.get(), macro);
      scan_body(s->body(), macro);
    }
    scan_body(s->else_body(), macro);
  }
}

// Decides, per scope, which assigned names start out undefined. A scope that assigns a name
// before reading it owns that name from its start: until the assignment runs, the name is
// undefined there and in the scopes nested in it, unless an enclosing scope already refers to
// it. Names first assigned in only some branches of an if keep their outer value.
class ScopeAnalyzer {
  // A set of names in insertion order, the first few held inline: a scope rarely has more,
  // and scopes are copied for every branch of an if.
  class NameList {
   public:
    bool contains(std::string_view n) const {
      std::size_t in_place = std::min(m_size, k_inline);
      for (std::size_t i = 0; i < in_place; ++i)
        if (same_key(m_inline[i], n)) return true;
      for (std::string_view m : m_more)
        if (same_key(m, n)) return true;
      return false;
    }
    // Duplicates are ignored, so m_size counts distinct names; the ninth and later names go to
    // m_more.
    void add(std::string_view n) {
      if (contains(n)) return;
      if (m_size < k_inline) {
        m_inline[m_size] = n;
      } else {
        m_more.push_back(n);
      }
      ++m_size;
    }
    template <class F>
    void each(F&& f) const {
      std::size_t in_place = std::min(m_size, k_inline);
      for (std::size_t i = 0; i < in_place; ++i) f(m_inline[i]);
      for (std::string_view n : m_more) f(n);
    }
    // Owned copies in insertion order, for storing in the program.
    std::vector<std::string> strings() const {
      std::vector<std::string> out;
      out.reserve(m_size);
      each([&](std::string_view n) { out.emplace_back(n); });
      return out;
    }

   private:
    static constexpr std::size_t k_inline = 8;
    std::array<std::string_view, k_inline> m_inline;
    std::size_t m_size = 0;
    std::vector<std::string_view> m_more;
  };

 public:
  // The template body is the outermost scope; its undefined names go to root_undefined.
  void root(Program& p) { p.root_undefined = scope(p.body, nullptr); }

 private:
  // One scope's state. refs holds names read or owned here, stores holds names assigned here, and
  // undefined holds those assigned before any read here with no enclosing scope reading them.
  // parent is a read-only link used by find_ref.
  struct Symbols {
    const Symbols* parent = nullptr;
    NameList refs;
    NameList stores;
    NameList undefined;  // stored before any reference, no outer reference

    bool has_ref(std::string_view n) const { return refs.contains(n); }
    // Searches this scope and then each parent in turn. The copies made for if branches keep the
    // same parent.
    bool find_ref(std::string_view n) const {
      for (const Symbols* s = this; s != nullptr; s = s->parent)
        if (s->has_ref(n)) return true;
      return false;
    }
  };

  // A read is recorded only when no scope in the chain already has the name, so an outer read
  // keeps inner scopes from claiming it later.
  void load(Symbols& s, std::string_view n) {
    if (!s.find_ref(n)) s.refs.add(n);
  }
  // Example: in a scope with no earlier read, {% set x = 1 %} adds x to stores, refs and
  // undefined. If {{ x }} came first, load put x into refs, so the later store only adds to
  // stores.
  void store(Symbols& s, std::string_view n) {
    s.stores.add(n);
    if (s.has_ref(n)) return;
    s.refs.add(n);
    if (s.parent == nullptr || !s.parent->find_ref(n)) s.undefined.add(n);
  }
  // True if the target tree binds `n` as a plain name; attribute targets never count.
  static bool assigns(const Target& t, std::string_view n) {
    if (t.kind == Target::Kind::name) return t.name == n;
    return std::any_of(t.items.begin(), t.items.end(),
                       [&](const Target& i) { return assigns(i, n); });
  }
  void store_target(Symbols& s, const Target& t) {
    if (t.kind == Target::Kind::name) store(s, t.name);
    // An attribute target `ns.attr` reads the namespace rather than assigning it.
    if (t.kind == Target::Kind::attribute) load(s, t.name);
    for (const auto& i : t.items) store_target(s, i);
  }

  // Records a read for every name node in the tree, in the order a, b, c, d, items, then call
  // arguments.
  void expr(Symbols& s, const Expr* e) {
    if (e == nullptr) return;
    if (e->kind == ExprKind::name) load(s, e->name);
    for (const Expr* child : {e->a.get(), e->b.get(), e->c().get(), e->d().get()})
      if (child != nullptr) expr(s, child);
    for (const auto& i : e->items()) expr(s, i.get());
    if (const ArgList* a = e->args.ptr()) {
      for (const auto& p : a->positional) expr(s, p.get());
      for (const auto& [k, v] : a->keyword) expr(s, v.get());
      expr(s, a->star.get());
      expr(s, a->double_star.get());
    }
  }

  // Analyses a nested scope whose body is `body`; `preset` are stored on entry.
  std::vector<std::string> scope(const Body& body, const Symbols* parent,
                                 std::span<const Target* const> preset = {},
                                 const std::vector<Param>* params = nullptr,
                                 const Expr* first = nullptr) {
    Symbols s;
    s.parent = parent;
    for (const Target* t : preset) store_target(s, *t);
    if (params != nullptr) {
      for (const auto& p : *params) {
        expr(s, p.default_value.get());
        store(s, p.name);
      }
    }
    expr(s, first);
    statements(s, body);
    // Undefined names come out in the order they were first stored.
    return s.undefined.strings();
  }

  void statements(Symbols& s, const Body& body) {
    for (const auto& st : body) statement(s, *st);
  }

  void statement(Symbols& s, Stmt& st) {
    switch (st.kind) {
      case StmtKind::data:
        return;
      case StmtKind::if_: {
        // Only the first condition is sure to run, so it is read in s itself; later conditions are
        // read inside the elif copy.
        expr(s, st.branches().front().first.get());
        auto branch = [&](auto&& visit) {
          // Each branch group is analysed on its own copy of s, so its reads and stores do not
          // leak into the other groups before the merge.
          Symbols copy = s;
          visit(copy);
          return copy;
        };
        Symbols body = branch([&](Symbols& c) { statements(c, st.branches().front().second); });
        Symbols elifs = branch([&](Symbols& c) {
          for (std::size_t i = 1; i < st.branches().size(); ++i) {
            expr(c, st.branches()[i].first.get());
            statements(c, st.branches()[i].second);
          }
        });
        Symbols other = branch([&](Symbols& c) { statements(c, st.else_body()); });
        // Snapshot of the stores before merging, to tell names assigned here earlier from names
        // new to this if.
        NameList before = s.stores;
        for (const Symbols* b : {&body, &elifs, &other}) {
          b->refs.each([&](std::string_view n) { s.refs.add(n); });
          b->stores.each([&](std::string_view n) { s.stores.add(n); });
        }
        // A name becomes undefined here only if no store came before the if and all three copies
        // store it. A copy for an absent elif or else stores nothing new, so an if lacking either
        // adds no undefined names.
        for (const Symbols* b : {&body, &elifs, &other}) {
          b->undefined.each([&](std::string_view n) {
            if (before.contains(n) || s.undefined.contains(n)) return;
            if (body.stores.contains(n) && elifs.stores.contains(n) && other.stores.contains(n))
              s.undefined.add(n);
          });
        }
        return;
      }
      case StmtKind::for_: {
        // The iterable is read in the enclosing scope, before the loop's own scope is built.
        expr(s, st.expr.get());
        const Target* target = &st.target();
        auto undefined = scope(st.body(), &s, {&target, 1}, nullptr, st.cond().get());
        // The loop's own names are assigned before every run of the body: nothing to preset.
        std::erase_if(undefined, [&](const std::string& n) { return assigns(st.target(), n); });
        st.extra->scope_undefined = std::move(undefined);
        return;
      }
      case StmtKind::set:
        // The value is read before the target is stored, so `{% set x = x + 1 %}` counts x as read
        // first and keeps it out of undefined.
        expr(s, st.expr.get());
        store_target(s, st.target());
        return;
      case StmtKind::set_block:
        for (const auto& f : st.filters()) expr(s, f.get());
        // The target is stored in the enclosing scope before the captured body is analysed as its
        // own nested scope.
        store_target(s, st.target());
        st.extra->scope_undefined = scope(st.body(), &s);
        return;
      case StmtKind::with: {
        std::vector<const Target*> targets;
        // Every value is read in the enclosing scope before any target is bound, so in `with a =
        // 1, b = a` the second a counts as an outer read.
        for (const auto& [t, v] : st.assignments()) {
          expr(s, v.get());
          targets.push_back(&t);
        }
        st.extra->scope_undefined = scope(st.body(), &s, targets);
        return;
      }
      case StmtKind::macro:
        // The macro's name is stored in the enclosing scope; its body is a nested scope with the
        // parameters stored on entry.
        store(s, st.text);
        st.extra->scope_undefined = scope(st.body(), &s, {}, &st.params());
        return;
      case StmtKind::call_block:
        // The call expression is read in the enclosing scope, and no name is stored there.
        expr(s, st.expr.get());
        st.extra->scope_undefined = scope(st.body(), &s, {}, &st.params());
        return;
      case StmtKind::filter_block:
        for (const auto& f : st.filters()) expr(s, f.get());
        st.extra->scope_undefined = scope(st.body(), &s);
        return;
      case StmtKind::autoescape:
        expr(s, st.expr.get());
        st.extra->scope_undefined = scope(st.body(), &s);
        return;
      case StmtKind::block:
        // A block not marked scoped is analysed with no parent, so outer reads cannot keep its
        // names out of undefined.
        st.extra->scope_undefined = scope(st.body(), st.scoped ? &s : nullptr);
        return;
      case StmtKind::import:
        expr(s, st.expr.get());
        // The import alias is stored like an assignment, after its source expression is read.
        store(s, st.text);
        return;
      default:
        // Remaining kinds, such as output, include, extends and from_import, only read their
        // expression.
        expr(s, st.expr.get());
        return;
    }
  }
};

}  // namespace

// Bounds the depth of every expression tree without recursing into it: chains are built by
// loops, so their depth is not bounded by the parser's own recursion. Statements nest no deeper
// than the parser allowed, so walking them recursively is safe.
class DepthCheck {
 public:
  // Stops at the first expression that nests too deeply.
  std::expected<void, Error> body(const Body& b) {
    for (const auto& s : b)
      if (auto ok = stmt(*s); !ok) return ok;
    return {};
  }

 private:
  // Checks every expression slot a statement can carry, then its branch bodies, its body and its
  // else body.
  std::expected<void, Error> stmt(const Stmt& s) {
    if (auto ok = expr(s.expr.get()); !ok) return ok;
    if (auto ok = expr(s.cond().get()); !ok) return ok;
    for (const auto& [target, value] : s.assignments())
      if (auto ok = expr(value.get()); !ok) return ok;
    for (const auto& f : s.filters())
      if (auto ok = expr(f.get()); !ok) return ok;
    for (const auto& p : s.params())
      if (auto ok = expr(p.default_value.get()); !ok) return ok;
    for (const auto& [cond, branch] : s.branches()) {
      if (auto ok = expr(cond.get()); !ok) return ok;
      if (auto ok = body(branch); !ok) return ok;
    }
    if (auto ok = body(s.body()); !ok) return ok;
    return body(s.else_body());
  }

  // Iterative depth-first walk with an explicit stack of (node, depth) pairs, the root at depth 1.
  // A node deeper than k_max_expr_depth fails on its line, with no column. Operator loops such as
  // parse_math1's nest one level per operator, so a long `a + b + c ...` grows deep without
  // recursion in the parser.
  std::expected<void, Error> expr(const Expr* root) {
    // A lone name or literal, the most common expression, has nothing below it.
    if (root == nullptr || (!root->a && !root->b && !root->c() && !root->d() &&
                            root->items().empty() && root->args.ptr() == nullptr))
      return {};
    // The stack is reused across calls and must be cleared, because an early return can leave
    // entries behind.
    m_pending.clear();
    m_pending.emplace_back(root, 1);
    while (!m_pending.empty()) {
      auto [e, depth] = m_pending.back();
      m_pending.pop_back();
      if (depth > k_max_expr_depth)
        return std::unexpected(Error{ErrorKind::syntax_error,
                                     "expression nested too deeply (more than " +
                                         std::to_string(k_max_expr_depth) + " levels)",
                                     e->line,
                                     {}});
      auto push = [&](const Expr* child) {
        if (child != nullptr) m_pending.emplace_back(child, depth + 1);
      };
      for (const Expr* child : {e->a.get(), e->b.get(), e->c().get(), e->d().get()}) push(child);
      for (const auto& item : e->items()) push(item.get());
      if (const ArgList* a = e->args.ptr()) {
        for (const auto& p : a->positional) push(p.get());
        for (const auto& [name, value] : a->keyword) push(value.get());
        push(a->star.get());
        push(a->double_star.get());
      }
    }
    return {};
  }

  // Pending (node, depth) pairs for the walk in expr.
  std::vector<std::pair<const Expr*, int>> m_pending;
};

// Order matters: the depth check runs before NameCollector and ScopeAnalyzer, whose recursive
// walks then only see expression trees of bounded depth. A parse or depth failure returns before
// names and scopes are filled in.
std::expected<void, Error> parse(const std::vector<Token>& tokens, Program& program) {
  Parser p(tokens, program);
  auto ok = p.run();
  if (!ok) return ok;
  if (auto deep = DepthCheck().body(program.body); !deep) return deep;
  NameCollector names(program);
  names.body(program.body, false);
  ScopeAnalyzer scopes;
  scopes.root(program);
  return {};
}

}  // namespace jinja::detail
