// Engine behaviour the conformance corpus does not pin down: options off and on, error lines
// and messages, limits, the public value API and installed filters and globals.

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "jinja/jinja.hpp"

namespace {

jinja::Options renderer_options() {
  jinja::Options o;
  o.trim_blocks = true;
  o.lstrip_blocks = true;
  o.keep_trailing_newline = true;
  return o;
}

// Compiles and renders; returns the output, or "!Kind@line: message" for a failure.
std::string run(const jinja::Environment& env, std::string_view source,
                const jinja::Value& context = jinja::Value(jinja::Map{}),
                std::string_view name = "t.txt") {
  auto t = env.compile(name, source);
  if (!t) {
    return "!" + t.error().kind_name() + "@" + std::to_string(t.error().line.value_or(0)) + ": " +
           t.error().message;
  }
  auto out = t->render(context);
  if (!out) {
    return "!" + out.error().kind_name() + "@" + std::to_string(out.error().line.value_or(0)) +
           ": " + out.error().message;
  }
  return *out;
}

std::string repeat(std::string_view part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

struct WhitespaceCase {
  bool trim, lstrip, keep;
  std::string source;
  std::string expected;
};

TEST(Whitespace, FollowsOptionsAndMarkers) {
  const std::vector<WhitespaceCase> cases = {
      // Defaults: nothing is removed except one trailing newline.
      {false, false, false, "a\n  {% if true %}\nb\n  {% endif %}\n", "a\n  \nb\n  "},
      {false, false, true, "x\n", "x\n"},
      {false, false, false, "x\n\n", "x\n"},
      // trim_blocks eats the newline after a block tag and a comment, not after a print.
      {true, false, false, "{% if true %}\nb{# c #}\n{{ 1 }}\n{% endif %}\nz", "b1\nz"},
      // lstrip_blocks removes indentation before block tags only.
      {false, true, false, "  {% if true %}x{% endif %}\n  {{ 1 }}", "x\n  1"},
      // Both, as the renderer configures them.
      {true, true, true, "a\n    {% if true %}\n  b\n    {% endif %}\nc\n", "a\n  b\nc\n"},
      // "-" strips all white space on its side; "+" keeps what the options would remove.
      {true, true, true, "a  \n {%- if true -%} \n b {%+ endif +%}\nc", "ab \nc"},
      {true, true, true, "  {%+ if true %}x{% endif %}", "  x"},
      // CR LF becomes LF; a bare CR too.
      {false, false, true, "a\r\nb\rc", "a\nb\nc"},
      // raw keeps tags as text; its end tag obeys the markers.
      {true, true, true, "{% raw %}{{ x }}{% if %}{% endraw %}\n!", "{{ x }}{% if %}!"},
      {true, true, true, "{% raw -%}  k  {%- endraw %}", "k"},
  };
  for (const auto& c : cases) {
    jinja::Options o;
    o.trim_blocks = c.trim;
    o.lstrip_blocks = c.lstrip;
    o.keep_trailing_newline = c.keep;
    jinja::Environment env(o);
    EXPECT_EQ(run(env, c.source), c.expected) << "source: " << c.source;
  }
}

struct ErrorCase {
  std::string source;
  std::string expected;  // "!Kind@line: message"
};

TEST(Errors, CarryKindLineAndNamedMessage) {
  jinja::Environment env(renderer_options());
  jinja::Value context(
      jinja::Map{{"project", jinja::Map{{"name", "demo"}}}, {"pair", jinja::List{1, 2, 3}}});
  const std::vector<ErrorCase> cases = {
      {"line one\n{{ project.missing }}", "!UndefinedError@2: undefined value: `project.missing`"},
      {"{{ nope }}", "!UndefinedError@1: undefined value: `nope`"},
      {"\n\n{% for x in y %}",
       "!SyntaxError@3: unexpected end of template; looking for the tags 'endfor' or 'else' at "
       "line 3, column 17\n  |\n3 | {% for x in y %}\n  |                 ^"},
      {"{{ 1 + }}",
       "!SyntaxError@1: unexpected 'end of print statement' at line 1, column 8\n  |\n1 | {{ 1 + "
       "}}\n  |        ^"},
      {"{% frob %}",
       "!SyntaxError@1: encountered unknown tag 'frob' at line 1, column 4\n  |\n1 | {% frob "
       "%}\n  |    ^"},
      {"a\n{{ 'x'|frob }}", "!UnknownFilter@2: unknown filter `frob`"},
      {"{{ 1 is frob }}", "!UnknownTest@1: unknown test `frob`"},
      {"{{ frob(1) }}", "!UnknownFunction@1: unknown function `frob`"},
      {"{{ 'a'.frob() }}", "!UnknownMethod@1: string has no method `frob`"},
      {"{{ 1 / 0 }}", "!InvalidOperation@1: division by zero"},
      {"{{ 'a' + 1 }}", "!InvalidOperation@1: unsupported operand types for +: string and integer"},
      {"{{ 'x'|center(1, 2) }}",
       "!TooManyArguments@1: `center` takes at most 1 argument(s) (2 given)"},
      {"{{ [1]|batch }}", "!MissingArgument@1: `batch` is missing the argument `linecount`"},
      {"{% include 'other.txt' %}",
       "!TemplateNotFound@1: template `other.txt` not found: no other templates can be loaded"},
      {"{% set a, b = pair %}", "!CannotUnpack@1: cannot unpack 3 values into 2 names"},
      {"\n{{ '\\xZ' }}",
       "!BadEscape@2: truncated \\xXX escape at line 2, column 5\n  |\n2 | {{ '\\xZ' }}\n  |   "
       "  ^"},
      {"{% macro m(a) %}{% endmacro %}{{ m(1, 2) }}",
       "!TooManyArguments@1: macro `m` takes not more than 1 argument(s)"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(env, c.source, context), c.expected) << c.source;
}

// Every syntax error points at where it was found: the position, the source line and a caret.
TEST(Errors, SyntaxErrorsShowTheirPosition) {
  jinja::Environment env(renderer_options());
  // Source, then the first line of the message and the caret line.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"a\n{{ x }}}\n{{ y }", "unexpected '}' at line 3, column 6", "  |      ^"},
      {"{{ 'abc }}", "unexpected end of string at line 1, column 4", "  |    ^"},
      {"{# never closed", "missing end of comment tag at line 1, column 1", "  | ^"},
      {"{% raw %}x", "missing end of raw directive at line 1, column 1", "  | ^"},
      {"{{ 1 @ 2 }}", "unexpected char '@' at 5 at line 1, column 6", "  |      ^"},
      {"{{ (1] }}", "unexpected ']', expected ')' at line 1, column 6", "  |      ^"},
      {"{{ 99999999999999999999 }}",
       "integer literal 99999999999999999999 is too large at line 1, column 4", "  |    ^"},
      {"\t{% if x %}\n\t{% endfor %}",
       "encountered unknown tag 'endfor'; expected one of 'elif' 'else' 'endif' at line 2, "
       "column 5",
       "  | \t   ^"},
      {"{{ 'é' ~ }}", "unexpected 'end of print statement' at line 1, column 10", "  |          ^"},
      {"{% set 1 = 2 %}", "can't assign to 'integer' at line 1, column 8", "  |        ^"},
      {"{% macro m(a=1, b) %}{% endmacro %}",
       "non-default argument follows default argument at line 1, column 18",
       "  |                  ^"},
      {"{{ x", "unexpected end of template, expected end of print statement at line 1, column 5",
       "  |     ^"},
      {"{{ 1" + repeat(" + 1", 300) + " }}",
       "expression nested too deeply (more than 250 levels) at line 1, column 1", "  | ^"},
  };
  for (const auto& [source, first, caret] : cases) {
    auto t = env.compile("t.txt", source);
    ASSERT_FALSE(t.has_value()) << source;
    const std::string& m = t.error().message;
    EXPECT_EQ(m.substr(0, m.find('\n')), first) << source;
    EXPECT_EQ(m.substr(m.rfind('\n') + 1), caret) << source;
    EXPECT_TRUE(t.error().column.has_value()) << source;
  }
  // A long line is quoted around the column only.
  auto long_line = env.compile("t.txt", std::string(200, 'x') + "{{ } }}" + std::string(200, 'y'));
  ASSERT_FALSE(long_line.has_value());
  EXPECT_EQ(long_line.error().message, "unexpected '}' at line 1, column 204\n  |\n1 | ..." +
                                           std::string(57, 'x') + "{{ } }}" + std::string(57, 'y') +
                                           "...\n  | " + std::string(63, ' ') + "^");
}

TEST(Errors, UnknownFilterFailsAtRenderNotAtCompile) {
  // The renderer reports compile failures and render failures differently; an unknown
  // filter must be a render failure so that it carries its kind.
  jinja::Environment env(renderer_options());
  auto t = env.compile("t.txt", "{{ 'a'|contains('a') }}");
  ASSERT_TRUE(t.has_value());
  auto out = t->render(jinja::Value(jinja::Map{}));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind, jinja::ErrorKind::unknown_filter);
}

TEST(Limits, DeepOrRunawayInputFailsCleanly) {
  jinja::Environment env(renderer_options());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{{ " + std::string(5000, '(') + "1" + std::string(5000, ')') + " }}", "!SyntaxError"},
      {"{{ " + std::string(5000, '[') + std::string(5000, ']') + " }}", "!SyntaxError"},
      {"{{ " +
           [] {
             std::string s;
             for (int i = 0; i < 5000; ++i) s += "not ";
             return s;
           }() +
           "1 }}",
       "!SyntaxError"},
      {[] {
         std::string s;
         for (int i = 0; i < 3000; ++i) s += "{% if true %}";
         return s;
       }(),
       "!SyntaxError"},
      {"{% macro m() %}{{ m() }}{% endmacro %}{{ m() }}", "!InvalidOperation"},
      {"{% for x in [1] recursive %}{{ loop([1]) }}{% endfor %}", "!InvalidOperation"},
      {"{{ range(10000000000) }}", "!InvalidOperation"},
      {"{{ 'x' * 10000000000 }}", "!InvalidOperation"},
      {"{{ 'x'|center(10000000000) }}", "!InvalidOperation"},
      {"{{ 9223372036854775807 + 1 }}", "!InvalidOperation"},
      // A comparison failing half-way through a long sort must not derail the sort.
      {"{{ ([1, 'a', none] * 20)|sort }}", "!InvalidOperation"},
      // Chains the parser builds in a loop are bounded as a whole: long ones fail to compile,
      // shorter ones render.
      {"{{ 1" + repeat(" + 1", 20000) + " }}", "!SyntaxError"},
      {"{{ 'a'" + repeat("|trim", 5000) + " }}", "!SyntaxError"},
      {"{{ x" + repeat(".y", 5000) + " }}", "!SyntaxError"},
      {"{% if 1" + repeat(" and 1", 5000) + " %}{% endif %}", "!SyntaxError"},
      {"{{ (1" + repeat(" + 1", 150) + ")" + repeat(" * 1", 150) + " }}", "!SyntaxError"},
      {"{{ 1" + repeat(" + 1", 239) + " }}", "240"},
      {"{{ 'a'" + repeat("|upper", 240) + " }}", "A"},
  };
  for (const auto& [source, kind] : cases) {
    std::string got = run(env, source);
    EXPECT_EQ(got.substr(0, kind.size()), kind)
        << source.substr(0, 80) << " gave " << got.substr(0, 200);
  }
}

// Doubling a value forty times: every way of building text or lists stops at a size limit or
// at the render's memory budget, never at the system's memory.
TEST(Limits, DoublingValuesStopsWithAnError) {
  jinja::Options options = renderer_options();
  options.autoescape = [](std::string_view) { return true; };
  options.limits.max_memory = 16u << 20;
  jinja::Environment env(options);
  const std::string loop = "{% for i in range(40) %}{% set ns.v = ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ns.v + ns.v", "[1]"},
      {"ns.v + ns.v", "'ab'|safe"},
      {"ns.v ~ ns.v", "'ab'"},
      {"ns.v * 2", "[1]"},
      {"ns.v * 2", "'ab'|safe"},
      {"[ns.v, ns.v]|join", "'ab'"},
      {"ns.v|list + ns.v|list", "'ab'"},
      {"ns.v|batch(1)|list + ns.v", "[1]"},
      {"'%s%s'|format(ns.v, ns.v)", "'ab'"},
      {"'%s%s' % (ns.v, ns.v)", "'ab'"},
      {"ns.v.replace('a', ns.v)", "'aab'"},
      {"ns.v|replace('a', ns.v)", "'aab'"},
      {"ns.v|map('string')|list + ns.v|list", "[1]"},
      {"[ns.v, ns.v]|sum(start=[])", "[1]"},
      {"[ns.v, ns.v]|sum(start='')", "'ab'"},
  };
  for (const auto& [step, start] : cases) {
    const std::string source = "{% set ns = namespace(v=" + start + ") %}" + loop + step +
                               " %}{% endfor %}{{ ns.v|length }}";
    EXPECT_EQ(run(env, source).substr(0, 18), "!InvalidOperation@") << source;
  }
}

// A list holding one list a thousand times, forty levels deep, is small; printing it or walking
// it item by item is not.
TEST(Limits, SharedNestingIsNotWalkedWithoutBound) {
  jinja::Environment env(renderer_options());
  const std::string nest =
      "{% set ns = namespace(v='ab') %}{% for i in range(40) %}{% set ns.v = [ns.v] * 1000 %}"
      "{% endfor %}";
  EXPECT_EQ(run(env, nest + "{{ ns.v|length }} {{ ns.v == ns.v }} {{ ns.v in [1, ns.v] }}"),
            "1000 true true");
  for (const char* print : {"{{ ns.v }}", "{{ ns.v|tojson }}", "{{ ns.v|string|length }}"}) {
    EXPECT_EQ(run(env, nest + print), "!InvalidOperation@0: text would be too large") << print;
  }
}

TEST(Limits, ValuesBuiltShareOneBudgetPerRender) {
  jinja::Options options = renderer_options();
  options.limits.max_memory = 1u << 20;
  jinja::Environment env(options);
  // Each text is well below every size limit; together they are not.
  const std::string many =
      "{% set ns = namespace(l=[]) %}{% for i in range({}) %}"
      "{% set ns.l = ns.l + [(i ~ 'x') * 10000] %}{% endfor %}{{ ns.l|length }}";
  auto with_count = [&](int n) {
    std::string s = many;
    s.replace(s.find("{}"), 2, std::to_string(n));
    return s;
  };
  EXPECT_EQ(run(env, with_count(20)), "20");
  EXPECT_EQ(run(env, with_count(200)),
            "!InvalidOperation@1: template builds too much data (more than 1 MiB of text and "
            "lists in all)");
  // Captured text counts too, and the budget is per render: a second render starts afresh.
  EXPECT_EQ(
      run(env, "{% set x %}{% for i in range(300000) %}abcd{% endfor %}{% endset %}").substr(0, 18),
      "!InvalidOperation@");
  EXPECT_EQ(run(env, with_count(20)), "20");
}

TEST(Limits, SourceAndTreeSizeAreRefusedBeforeParsing) {
  jinja::Options options = renderer_options();
  options.limits.max_source = 1000;
  options.limits.max_tree = 64 * 1024;
  jinja::Environment env(options);
  EXPECT_EQ(run(env, std::string(1001, 'x')),
            "!InvalidOperation@0: template source too large (1001 bytes; at most 1000 are "
            "accepted)");
  EXPECT_EQ(run(env, std::string(1000, 'x')), std::string(1000, 'x'));
  EXPECT_EQ(run(env, repeat("{{1}}", 200)),
            "!InvalidOperation@0: template too large to compile (its tree would take more than "
            "65536 bytes)");
  EXPECT_EQ(run(env, repeat("{{1}}", 20)), repeat("1", 20));
}

TEST(Limits, StepPoolIsSharedByRendersOnAllThreads) {
  jinja::Options options = renderer_options();
  options.limits.max_steps = 100'000;
  options.limits.step_pool = std::make_shared<jinja::StepPool>(300'000);
  jinja::Environment env(options);
  auto t = env.compile("t.txt", "{% for i in range(90000) %}{% endfor %}done");
  ASSERT_TRUE(t.has_value());
  // Three renders fit, whatever thread they run on; the fourth goes beyond the pool.
  std::vector<std::thread> threads;
  std::vector<std::string> outs(3);
  for (std::size_t i = 0; i < outs.size(); ++i)
    threads.emplace_back([&, i] { outs[i] = t->render(jinja::Value(jinja::Map{})).value(); });
  for (auto& th : threads) th.join();
  EXPECT_EQ(outs, std::vector<std::string>(3, "done"));
  EXPECT_FALSE(options.limits.step_pool->exhausted());
  auto fourth = t->render(jinja::Value(jinja::Map{}));
  ASSERT_FALSE(fourth.has_value());
  EXPECT_EQ(fourth.error().message,
            "templates take too many steps together (more than 300000 loop iterations and calls)");
  EXPECT_TRUE(options.limits.step_pool->exhausted());
  // Every later render fails at once, even one that takes no steps.
  auto later = env.compile("u.txt", "plain");
  ASSERT_TRUE(later.has_value());
  EXPECT_FALSE(later->render(jinja::Value(jinja::Map{})).has_value());
  // Work on large values counts: a long text compared in a loop runs out of steps.
  jinja::Options one = renderer_options();
  one.limits.max_steps = 100'000;
  jinja::Environment single(one);
  EXPECT_EQ(run(single,
                "{% set t = 'x' * 1000000 %}{% for i in range(100) %}{{ t == t }}"
                "{% endfor %}")
                .substr(0, 48),
            "!InvalidOperation@1: template takes too many ste");
}

TEST(Values, PrintInTheirDocumentedForms) {
  jinja::Environment env(renderer_options());
  jinja::Value context(jinja::Map{
      {"t", true},
      {"n", jinja::Value()},
      {"f", 2.0},
      {"g", 0.1 + 0.2},
      {"big", 1e16},
      {"list", jinja::List{"a", 1, jinja::Value(), false, jinja::Map{{"k", "v\"q"}}}},
      {"when", jinja::Value::date_time("1979-05-27T07:32:00Z")},
  });
  EXPECT_EQ(run(env, "{{ t }} {{ n }} {{ f }} {{ g }} {{ big }}", context),
            "true none 2.0 0.30000000000000004 1e+16");
  EXPECT_EQ(run(env, "{{ list }}", context), R"(["a", 1, null, false, {"k": "v\"q"}])");
  // Integers at both ends of their range and around each power of ten, printed directly and
  // inside a list.
  for (std::int64_t i :
       {std::numeric_limits<std::int64_t>::min(), std::int64_t{-100}, std::int64_t{-9},
        std::int64_t{0}, std::int64_t{7}, std::int64_t{10}, std::int64_t{99}, std::int64_t{100},
        std::int64_t{1000000007}, std::numeric_limits<std::int64_t>::max()}) {
    jinja::Value ctx(jinja::Map{{"i", i}, {"l", jinja::List{i}}});
    EXPECT_EQ(run(env, "{{ i }} {{ l }}", ctx), std::to_string(i) + " [" + std::to_string(i) + "]");
  }
  EXPECT_EQ(run(env, "{{ when }} {{ when is string }}", context), "1979-05-27T07:32:00Z false");
  // Text inside printed lists keeps its characters; tojson writes ASCII only, HTML-safe.
  const std::string odd = "\xF0\x9F\x98\x80\x01\x7f<\xC3\xA9\n";
  jinja::Value text(jinja::Map{{"s", odd}, {"l", jinja::List{odd}}});
  EXPECT_EQ(run(env, "{{ l }}", text), "[\"\xF0\x9F\x98\x80\\u0001\x7f<\xC3\xA9\\n\"]");
  EXPECT_EQ(run(env, "{{ s|tojson }}", text), R"("\ud83d\ude00\u0001\u007f\u003c\u00e9\n")");
}

TEST(Values, MapKeepsInsertionOrderAndReplacesInPlace) {
  jinja::Map m{{"b", 1}, {"a", 2}};
  for (int i = 0; i < 20; ++i) m.set("k" + std::to_string(i), i);  // past the indexed size
  m.set("b", 3);
  ASSERT_EQ(m.size(), 22u);
  EXPECT_EQ(m[0].first, "b");
  EXPECT_EQ(m.find("b")->as_int(), 3);
  EXPECT_EQ(m.find("k19")->as_int(), 19);
  EXPECT_EQ(m.find("zz"), nullptr);
}

TEST(Unicode, CaseAndLengthWorkOnCharacters) {
  jinja::Environment env(renderer_options());
  EXPECT_EQ(run(env, "{{ 'straße'|upper }} {{ 'straße'|length }} {{ 'ǆemal'|capitalize }}"),
            "STRASSE 6 ǅemal");
  EXPECT_EQ(run(env, "{{ 'ΟΔΟΣ'|lower }} {{ 'héllo wörld'|title }} {{ 'añb'[1] }}"),
            "οδος Héllo Wörld ñ");
  // ASCII text is mapped several bytes at a time: every printable character, at every offset
  // of those words, and text that turns out to hold a non-ASCII letter past the first word.
  std::string ascii;
  for (char c = ' '; c <= '~'; ++c) ascii += c;
  for (std::size_t shift = 0; shift < 8; ++shift) {
    std::string text = ascii.substr(shift) + ascii.substr(0, shift);
    std::string upper = text, lower = text;
    for (auto& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    for (auto& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    jinja::Value ctx(jinja::Map{{"s", text}});
    auto t = env.compile("t.txt", "{{ s|upper }}|{{ s|lower }}");
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(*t->render(ctx), upper + "|" + lower) << "shift " << shift;
  }
  EXPECT_EQ(run(env, "{{ 'abcdefgh-ijklmnop-straße'|upper }} {{ 'ABCDEFGH-IJKLMNOP-ΟΔΟΣ'|lower }}"),
            "ABCDEFGH-IJKLMNOP-STRASSE abcdefgh-ijklmnop-οδος");
}

TEST(Environment, InstalledFiltersReplaceStandardOnesAndMayFail) {
  jinja::Environment env(renderer_options());
  env.add_filter("upper",
                 [](const jinja::CallArgs& a) -> std::expected<jinja::Value, jinja::Error> {
                   return jinja::Value("<" + a.positional[0].to_string() + ">");
                 });
  env.add_filter("strict", [](const jinja::CallArgs&) -> std::expected<jinja::Value, jinja::Error> {
    return std::unexpected(jinja::make_error(jinja::ErrorKind::invalid_operation, "refused"));
  });
  env.add_global(
      "greet",
      jinja::Value::function(
          "greet", [](const jinja::CallArgs& a) -> std::expected<jinja::Value, jinja::Error> {
            const jinja::Value* who = a.find("who");
            return jinja::Value("hi " + (who ? who->to_string() : a.positional[0].to_string()));
          }));
  EXPECT_EQ(run(env, "{{ 'a'|upper }} {{ greet(who='x') }} {{ greet('y') }}"), "<a> hi x hi y");
  EXPECT_EQ(run(env, "\n{{ 1|strict }}"), "!InvalidOperation@2: refused");
  // Installed filters see undefined values; they decide what to do with them.
  env.add_filter("probe",
                 [](const jinja::CallArgs& a) -> std::expected<jinja::Value, jinja::Error> {
                   return jinja::Value(a.positional[0].is_undefined() ? "undef" : "def");
                 });
  EXPECT_EQ(run(env, "{{ missing|probe }}"), "undef");
}

TEST(Environment, LenientUndefinedPrintsNothing) {
  jinja::Options o;
  o.strict_undefined = false;
  jinja::Environment env(o);
  EXPECT_EQ(run(env, "[{{ nope }}]{% for x in nope %}x{% endfor %}{% if nope %}y{% endif %}"),
            "[]");
  EXPECT_EQ(run(env, "{{ nope.attr }}").substr(0, 15), "!UndefinedError");
}

TEST(Environment, AutoescapeFollowsTheNameCallback) {
  jinja::Options o = renderer_options();
  o.autoescape = [](std::string_view name) { return name.ends_with(".html"); };
  jinja::Environment env(o);
  jinja::Value ctx(jinja::Map{{"v", "<b>&"}});
  EXPECT_EQ(run(env, "{{ v }} {{ v|safe }}", ctx, "page.html"), "&lt;b&gt;&amp; <b>&");
  EXPECT_EQ(run(env, "{{ v }}", ctx, "page.html.tpl"), "<b>&");
}

TEST(Template, RendersManyTimesFromOneCompile) {
  jinja::Environment env(renderer_options());
  auto t = env.compile("t.txt",
                       "{% set ns = namespace(n=0) %}{% for i in items %}"
                       "{% set ns.n = ns.n + i %}{% endfor %}{{ ns.n }}");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(*t->render(jinja::Value(jinja::Map{{"items", jinja::List{1, 2}}})), "3");
  EXPECT_EQ(*t->render(jinja::Value(jinja::Map{{"items", jinja::List{5}}})), "5");
  EXPECT_EQ(t->render(jinja::Value(3)).error().kind, jinja::ErrorKind::invalid_operation);
}

// One compiled template rendered on several threads at once, its first render included; the
// values each thread makes outlive the thread and are released on another.
TEST(Template, RendersOnSeveralThreadsAtOnce) {
  jinja::Environment env(renderer_options());
  auto t = env.compile("t.txt",
                       "{% macro m(x) %}<{{ x|upper }}>{% endmacro %}"
                       "{% for k, v in items|dictsort %}{{ m(k) }}={{ v|string|center(3) }}"
                       "{{ ',' if not loop.last }}{% endfor %}");
  ASSERT_TRUE(t.has_value());
  std::vector<std::string> outputs(4);
  std::vector<jinja::Value> kept(outputs.size());
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      threads.emplace_back([&, i] {
        jinja::Value context(jinja::Map{{"items", jinja::Map{{"b", 2}, {"a", std::to_string(i)}}}});
        for (int n = 0; n < 200; ++n) {
          auto out = t->render(context);
          if (!out || (n > 0 && *out != outputs[i])) {
            outputs[i] = "failed";
            return;
          }
          outputs[i] = *out;
        }
        kept[i] = context;
      });
    }
  }
  for (std::size_t i = 0; i < outputs.size(); ++i)
    EXPECT_EQ(outputs[i], "<A>= " + std::to_string(i) + " ,<B>= 2 ") << i;
  kept.clear();
}

// A template keeps the filters and tests it found on its first render; the environment may
// still change afterwards, and every render must see its current state.
// A long loop makes room for its output from what its first iteration wrote; when the guess is
// wrong, the text returned does not keep the room.
TEST(Template, LongLoopsGetTheRightTextWhateverTheirFirstIterationWrote) {
  jinja::Environment env(renderer_options());
  auto t = env.compile("t.txt",
                       "{% for i in range(20000) %}{% if loop.first %}{{ 'x' * 5000 }}"
                       "{% endif %}{% endfor %}");
  ASSERT_TRUE(t.has_value());
  auto first_only = t->render(jinja::Value(jinja::Map{}));
  ASSERT_TRUE(first_only.has_value());
  EXPECT_EQ(*first_only, std::string(5000, 'x'));
  EXPECT_LT(first_only->capacity(), std::size_t{1} << 20);
  auto growing = run(env, "{% for i in range(3000) %}{{ '-' * (i % 7) }}{{ i }}{% endfor %}");
  std::string expected;
  for (int i = 0; i < 3000; ++i)
    expected += std::string(static_cast<std::size_t>(i % 7), '-') + std::to_string(i);
  EXPECT_EQ(growing, expected);
}

TEST(Template, SeesFiltersInstalledOrReplacedAfterEarlierRenders) {
  jinja::Environment env(renderer_options());
  auto full = env.compile("t.txt", "{{ 'a'|upper }}");
  auto partial = env.compile("t.txt", "{{ 'a'|later if on else 'off' }}");
  ASSERT_TRUE(full.has_value());
  ASSERT_TRUE(partial.has_value());
  jinja::Value on(jinja::Map{{"on", true}});
  jinja::Value off(jinja::Map{{"on", false}});
  EXPECT_EQ(*full->render(off), "A");
  EXPECT_EQ(*partial->render(off), "off");
  EXPECT_EQ(partial->render(on).error().kind, jinja::ErrorKind::unknown_filter);
  auto tag = [](std::string t) {
    return [t](const jinja::CallArgs& a) -> std::expected<jinja::Value, jinja::Error> {
      return jinja::Value(t + a.positional[0].to_string());
    };
  };
  env.add_filter("later", tag("later:"));
  env.add_filter("upper", tag("mine:"));
  EXPECT_EQ(*partial->render(on), "later:a");
  EXPECT_EQ(*full->render(off), "mine:a");
}

// Scopes end with their statement; a macro kept beyond its scope must fail, not read it.
TEST(Scopes, MacroKeptBeyondItsScopeFailsCleanly) {
  jinja::Environment env(renderer_options());
  const std::string keep =
      "{% set ns = namespace() %}{% for i in [1, 2] %}{% macro m() %}<{{ i }}>{% endmacro %}"
      "{% set ns.m = m %}{{ ns.m() }}{% endfor %}";
  EXPECT_EQ(run(env, keep), "<1><2>");
  EXPECT_EQ(run(env, keep + "{{ ns.m() }}"),
            "!InvalidOperation@1: macro `m` called after its scope ended");
  EXPECT_EQ(run(env,
                "{% set ns = namespace() %}{% with a = 3 %}{% macro m() %}{{ a }}"
                "{% endmacro %}{% set ns.m = m %}{% endwith %}{{ ns.m() }}"),
            "!InvalidOperation@1: macro `m` called after its scope ended");
}

// A printed macro call writes its text where the print statement is: into a captured block,
// a filter block or another macro's text, escaped or not as the print would.
TEST(Scopes, PrintedMacroTextLandsWhereThePrintIs) {
  jinja::Options o = renderer_options();
  o.autoescape = [](std::string_view name) { return name.ends_with(".html"); };
  jinja::Environment env(o);
  const std::string m = "{% macro m(x) %}<{{ x }}>{% endmacro %}";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {m + "a{{ m(1) }}b", "a<1>b"},
      {m + "{% set c %}{{ m(2) }}{% endset %}[{{ c|length }}{{ c }}]", "[3<2>]"},
      {m + "{% filter upper %}{{ m('x') }}{% endfilter %}", "<X>"},
      {m + "{% macro outer() %}({{ m(3) }}){% endmacro %}{{ outer()|length }}{{ outer() }}",
       "5(<3>)"},
      {m + "{% macro w() %}[{{ caller() }}]{% endmacro %}{% call w() %}{{ m(4) }}{% endcall %}",
       "[<4>]"},
      {m + "{{ m(nope) }}", "!UndefinedError@1: undefined value: `nope`"},
  };
  for (const auto& [source, expected] : cases) EXPECT_EQ(run(env, source), expected) << source;
  // With escaping on, the macro's text is already safe and is not escaped twice.
  EXPECT_EQ(run(env, m + "{{ m('&') }}", jinja::Value(jinja::Map{}), "p.html"), "<&amp;>");
}

// The loop variable is only built for bodies that read it; every way of reading it counts.
TEST(Scopes, LoopVariableSeenWhereverTheBodyReadsIt) {
  jinja::Environment env(renderer_options());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{% for x in 'ab' %}{{ loop.index }}{% endfor %}", "12"},
      {"{% for x in 'ab' %}{% for y in 'c' %}{% endfor %}{{ loop.index }}{% endfor %}", "12"},
      {"{% for x in 'ab' %}{% macro m() %}{{ loop.index }}{% endmacro %}{{ m() }}{% endfor %}",
       "12"},
      {"{% for x in 'ab' %}{% if x == 'b' %}{{ loop.first }}{% endif %}{% endfor %}", "false"},
      {"{% for x in 'ab' %}{{ x|default(loop.length) }}{% endfor %}", "ab"},
      {"{% for x in [[1], [2, 3]] recursive %}{% if x is iterable %}{{ loop(x) }}"
       "{% else %}{{ x }}{% endif %}{% endfor %}",
       "123"},
      // Assigning an attribute reads the name: the loop variable is not a namespace.
      {"{% set loop = namespace(n=0) %}{% for x in 'a' %}{% set loop.n = 1 %}{% endfor %}",
       "!InvalidOperation@1: cannot assign attribute `n` on non-namespace `loop`"},
      // A body that never reads `loop` still sees an outer variable of another name.
      {"{% set n = 5 %}{% for x in 'ab' %}{{ n }}{{ x }}{% endfor %}", "5a5b"},
      // Bodies that only read attributes such as loop.index next to bodies that keep the
      // variable, call its methods or read other attributes. A kept one answers nothing once
      // its loop has ended, and a macro that read it can no longer be called.
      {"{% for x in 'ab' %}{% for y in 'cd' %}{{ loop.revindex }}{% endfor %}"
       "{{ loop.last }}{% endfor %}",
       "21false21true"},
      {"{% set ns = namespace() %}{% for x in 'ab' %}{{ loop.index0 }}{% set ns.l = loop %}"
       "{% endfor %}{{ ns.l is defined }} {{ ns.l.index is defined }}",
       "01true false"},
      {"{% for x in 'abc' %}{{ loop.cycle('x', 'y') }}{{ loop.previtem|default('-') }}"
       "{{ loop.changed(x) }}{% endfor %}",
       "x-trueyatruexbtrue"},
      // Pairs unpacked in place, assigned over, a name given twice, a pair of the wrong size.
      {"{% for k, v in {'b': 1, 'a': 2}|dictsort %}{{ k }}{{ v }}{% set v = v * 10 %}{{ v }}"
       "{% endfor %}",
       "a220b110"},
      {"{% for a, a in [[1, 2]] %}{{ a }}{% endfor %}", "2"},
      {"{% for a, b in [[1, 2], [3]] %}{{ a }}{% endfor %}",
       "!CannotUnpack@1: cannot unpack 1 values into 2 names"},
      // The loop variable read in place, assigned over, and kept beyond the list it came from.
      {"{% for x in 'ab' %}{{ x }}{% set x = x ~ '!' %}{{ x }}{% endfor %}", "aa!bb!"},
      {"{% set ns = namespace() %}{% for x in [['a' ~ 'b'], [1]] %}{% set ns.v = x %}"
       "{% if loop.first %}{% set ns.first = x %}{% endif %}{% endfor %}{{ ns.first }}{{ ns.v }}",
       "[\"ab\"][1]"},
      {"{% for x in 'ab' %}{% macro m() %}{{ x }}{% endmacro %}{{ m() }}{% endfor %}", "ab"},
      {"{% set ns = namespace() %}{% for x in 'ab' %}{% macro m() %}{{ loop.index }}"
       "{% endmacro %}{% set ns.m = m %}{% endfor %}{{ ns.m() }}",
       "!InvalidOperation@1: macro `m` called after its scope ended"},
  };
  for (const auto& [source, expected] : cases) EXPECT_EQ(run(env, source), expected) << source;
}

// Short text is copied by word moves of several sizes: every length up to past the longest,
// between values, landing at every offset of the output.
TEST(Printing, TextOfEveryShortLengthIsCopiedWhole) {
  jinja::Environment env(renderer_options());
  std::string source, expected;
  for (std::size_t k = 0; k <= 20; ++k) {
    std::string piece;
    for (std::size_t i = 0; i < k; ++i) piece += static_cast<char>('a' + (k + i) % 26);
    source += "{{ n }}" + piece + "{{ s }}";
    expected += "7" + piece + "é";
  }
  EXPECT_EQ(run(env, source, jinja::Value(jinja::Map{{"n", 7}, {"s", "é"}})), expected);
}

// A printed expression writes its text straight into the output where it can (the branch of an
// if-expression, the parts of `~`, text filters); `[E][0]` prints the same expression through
// its value. Both must give the same text, or the same error with the same line.
TEST(Printing, WritingDirectlyMatchesPrintingTheValue) {
  jinja::Environment env(renderer_options());
  const jinja::Value context(jinja::Map{{"name", "  Straße  "},
                                        {"price", 2.675},
                                        {"nums", jinja::List{1, 2.5, "x"}},
                                        {"tags", jinja::List{"bulk", "eu"}},
                                        {"rows", jinja::List{jinja::Map{{"k", "a"}}}},
                                        {"flag", false},
                                        {"nothing", jinja::Value::none()}});
  const std::vector<std::string> expressions = {
      "' (' ~ tags|join('/') ~ ')' if tags is defined",
      "' (' ~ missing|join('/') ~ ')' if missing is defined",
      "name if flag",
      "name if flag else nums",
      "name|upper",
      "name|trim|lower|title",
      "name|trim|capitalize",
      "price|string|center(9) ~ '|' ~ name|center(2)",
      "'%.2f'|format(price) ~ '/' ~ '%5.1f|%s'|format(price, nums)",
      "'%d'|format('a')",
      "'%s'|format(missing)",
      "missing|upper",
      "nums|join(', ') ~ nothing ~ 1.5 ~ nums ~ {'k': flag}",
      "rows|join(attribute='k') ~ rows|join(attribute='nope')",
      "missing ~ (1 / 0)",
      "missing ~ 'a'",
      "'a' ~\n missing.attr",
      "'a' ~ name|trim(1)",
      "name|upper(1)",
      "(name ~ 'x')|upper ~ flag|upper",
      "flag\n  if missing else 1",
      "1 ~ 2 if name is string else 3",
  };
  for (const auto& e : expressions)
    EXPECT_EQ(run(env, "{{ " + e + " }}", context), run(env, "{{ [" + e + "][0] }}", context)) << e;
  // An installed filter of a standard name is the one printed.
  env.add_filter("upper",
                 [](const jinja::CallArgs& a) -> std::expected<jinja::Value, jinja::Error> {
                   return jinja::Value("<" + a.positional[0].to_string() + ">");
                 });
  EXPECT_EQ(run(env, "{{ name|trim|upper }}{{ 'a' ~ 'b'|upper }}", context), "<Straße>a<b>");
}

// Conditions of if statements, if-expressions and loop filters are tested without building the
// value where they can (logic, comparisons, defined-guards); `[E][0]` tests the value itself.
// Both must agree, errors and their lines included.
TEST(Conditions, TestedDirectlyMatchTestingTheValue) {
  jinja::Environment env(renderer_options());
  const jinja::Value context(jinja::Map{{"n", 2},
                                        {"flag", true},
                                        {"name", "abc"},
                                        {"nothing", jinja::Value::none()},
                                        {"xs", jinja::List{1, 2, 3}}});
  const std::vector<std::string> conditions = {
      "not flag",
      "flag and n",
      "flag and missing",
      "missing and flag",
      "n > 1 and n < 5",
      "1 < n < 3",
      "3 > n > 1 > 2",
      "n == 'x'",
      "'b' in name",
      "4 not in xs",
      "missing > 1",
      "n > 'a'",
      "not (n > 2 or flag)",
      "nothing or 0",
      "missing is defined or flag",
      "xs",
      "not missing",
      "n < missing.x",
      "(n > 1) == flag",
      "name is string and n",
  };
  for (const auto& c : conditions) {
    EXPECT_EQ(run(env, "{% if " + c + " %}y{% else %}n{% endif %}", context),
              run(env, "{% if [" + c + "][0] %}y{% else %}n{% endif %}", context))
        << c;
    EXPECT_EQ(run(env, "{{ 'y' if " + c + " else 'n' }}", context),
              run(env, "{{ 'y' if [" + c + "][0] else 'n' }}", context))
        << c;
    EXPECT_EQ(run(env, "{% for x in xs if " + c + " %}{{ x }}{% endfor %}", context),
              run(env, "{% for x in xs if [" + c + "][0] %}{{ x }}{% endfor %}", context))
        << c;
  }
}

// `for k, v in map|dictsort` walks the sorted entries directly; with a loop filter it takes the
// general path through the filter's list of pairs. Both must give the same output.
TEST(Loops, SortedPairsMatchTheGeneralLoop) {
  jinja::Environment env(renderer_options());
  const jinja::Value context(jinja::Map{
      {"d", jinja::Map{{"b", 1}, {"A", jinja::List{1, 2}}, {"a", "x"}, {"B", 2.5}, {"c", true}}},
      {"empty", jinja::Map{}}});
  const std::vector<std::string> loops = {
      "{% for k, v in d|dictsort %}{{ k }}={{ v }};{% endfor %}",
      "{% for k, v in d|dictsort %}{% set k = k|upper %}{{ k }}{{ v }}{% endfor %}",
      "{% for k, v in empty|dictsort %}{{ k }}{% else %}none{% endfor %}",
      "{% for k, v in d|dictsort %}{% for x, y in d|dictsort %}{{ k }}{{ x }}{% endfor %}"
      "{% endfor %}",
      "{% for k, v in d|dictsort %}{% macro m() %}{{ k }}{% endmacro %}{{ m() }}{% endfor %}",
  };
  for (const auto& source : loops) {
    std::string general = source;
    general.replace(general.find("dictsort %}"), 11, "dictsort if true %}");
    EXPECT_EQ(run(env, source, context), run(env, general, context)) << source;
  }
  EXPECT_EQ(run(env, loops[0], context), "A=[1, 2];a=x;b=1;B=2.5;c=true;");
}

// Adds 2,000 doubles of both signs with decimal exponents in [low, low + span), from `seed`.
void add_random_doubles(std::vector<double>& values, std::uint64_t seed, int low, int span) {
  for (int i = 0; i < 2000; ++i) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    const double mantissa = static_cast<double>(seed >> 11) / static_cast<double>(1ULL << 53);
    const int exponent = static_cast<int>((seed >> 3) % static_cast<std::uint64_t>(span)) + low;
    values.push_back((i % 2 ? -1 : 1) * mantissa * std::pow(10.0, exponent));
  }
}

// "%.Nf" takes an integer shortcut for short precisions; it must round exactly as printf does,
// including values a hair away from a tie and values too large for the shortcut.
TEST(Format, FixedPrecisionRoundsExactlyAsPrintf) {
  jinja::Environment env(renderer_options());
  std::vector<double> values = {0.0,   -0.0,   0.5,      1.5,   2.5,       2.675,
                                1.005, -1.005, 0.125,    0.375, 1e-7,      123456.789,
                                9.995, -9.995, 4.0e15,   1e17,  1.0 / 3,   2.0 / 3,
                                0.45,  1e-300, -2.5e-10, 99.95, 1234.5678, 0.000049999};
  add_random_doubles(values, 0x9E3779B97F4A7C15ULL, -8, 24);
  for (int precision = 0; precision <= 10; ++precision) {
    auto t = env.compile("t.txt", "{{ '%." + std::to_string(precision) + "f'|format(x) }}");
    ASSERT_TRUE(t.has_value());
    for (const double x : values) {
      char expected[512];
      std::snprintf(expected, sizeof expected, "%.*f", precision, x);
      EXPECT_EQ(*t->render(jinja::Value(jinja::Map{{"x", x}})), expected)
          << "precision " << precision << ", value " << x;
    }
  }
}

// round(x, n) takes an integer shortcut for a few decimals; it must give the double nearest to
// the decimal that printing the exact value with n decimals gives (Python's rounding).
TEST(Format, RoundMatchesRoundingTheExactDecimal) {
  jinja::Environment env(renderer_options());
  std::vector<double> values = {0.0,   -0.0,  0.5,   1.5,    2.5,    2.675,     1.005, -1.005,
                                0.125, 0.375, 1e-7,  9.995,  -9.995, 4.0e15,    1e17,  1.0 / 3,
                                0.45,  99.95, 0.285, -0.285, 1.0e-9, 123456.78, 5e-324};
  add_random_doubles(values, 0x2545F4914F6CDD1DULL, -6, 20);
  for (int n = 0; n <= 10; ++n) {
    auto t = env.compile("t.txt", "{{ x|round(" + std::to_string(n) + ") == y }}");
    ASSERT_TRUE(t.has_value());
    for (const double x : values) {
      char text[512];
      auto end = std::to_chars(text, text + sizeof text, x, std::chars_format::fixed, n).ptr;
      double y = 0;
      std::from_chars(text, end, y);
      EXPECT_EQ(*t->render(jinja::Value(jinja::Map{{"x", x}, {"y", y}})), "true")
          << "round(" << x << ", " << n << ") should be " << y;
    }
  }
}

}  // namespace
