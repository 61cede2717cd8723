#include "render/renderer.hpp"

#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/git_fixture.hpp"

namespace vorla::render {
namespace {

using Details = std::vector<std::pair<std::string, std::string>>;

const std::vector<std::string> k_all_helpers = {
    "trim", "lower", "upper", "contains", "replace", "has_prefix", "has_suffix", "join", "default"};

// A context whose policy carries only the runtime section the renderer reads.
RenderContext context_with(const std::string& mode, const std::vector<std::string>& helpers,
                           jinja::Map extra = {}) {
  jinja::List allow;
  for (const auto& h : helpers) allow.emplace_back(h);
  jinja::Map runtime{{"mode", jinja::Value(mode)},
                     {"env", jinja::Value(jinja::Map{{"allow", jinja::Value(jinja::List{})}})},
                     {"helpers", jinja::Value(jinja::Map{{"allow", jinja::Value(allow)}})}};
  jinja::Map policy{
      {"template", jinja::Value(jinja::Map{{"runtime", jinja::Value(std::move(runtime))}})}};
  jinja::Map data{{"policy", jinja::Value(std::move(policy))}};
  for (const auto& [k, v] : extra) data.set(k, v);
  return RenderContext(jinja::Value(std::move(data)));
}

RenderContext sample_context(const std::vector<std::string>& helpers) {
  return context_with(
      "restricted", helpers,
      {{"project", jinja::Value(jinja::Map{{"name", jinja::Value("demo")},
                                           {"spaced", jinja::Value("  Ünï  ")}})},
       {"vars", jinja::Value(jinja::Map{
                    {"nums", jinja::Value(jinja::List{jinja::Value(1), jinja::Value(2)})},
                    {"empty_list", jinja::Value(jinja::List{})},
                    {"empty_map", jinja::Value(jinja::Map{})},
                    {"table",
                     jinja::Value(jinja::Map{{"k1", jinja::Value(1)}, {"k2", jinja::Value(true)}})},
                    {"zero", jinja::Value(0)},
                    {"no", jinja::Value(false)},
                    {"nothing", jinja::Value::none()},
                    {"html", jinja::Value("<b>")}})}});
}

TEST(Renderer, HelpersFollowTheHelperTable) {
  struct Case {
    std::string source, expected;
  };
  const std::vector<Case> cases = {
      {"[{{ project.spaced|trim }}]", "[Ünï]"},
      {"{{ \"\u3000x\t\"|trim }}", "x"},
      {"{{ \"STRASSE Ǆ İ\"|lower }}", "strasse ǆ i\u0307"},
      {"{{ \"straße ǆ\"|upper }}", "STRASSE Ǆ"},
      {"{{ \"abc\"|has_prefix(\"ab\") }} {{ \"abc\"|has_prefix(\"\") }} "
       "{{ \"abc\"|has_prefix(\"b\") }}",
       "true true false"},
      {"{{ \"abc\"|has_suffix(\"bc\") }} {{ \"abc\"|has_suffix(\"\") }} "
       "{{ \"abc\"|has_suffix(\"ab\") }}",
       "true true false"},
      {"{{ \"aaaa\"|replace(\"aa\", \"b\") }}", "bb"},
      {"{{ \"aXa\"|replace(\"a\", \"\") }}", "X"},
      {"{{ \"aé\"|replace(\"\", \"-\") }}", "-a-é-"},
      {"{{ \"\"|replace(\"\", \"-\") }}", "-"},
      {"{{ \"abc\"|contains(\"b\") }} {{ \"abc\"|contains(\"\") }} {{ \"abc\"|contains(\"x\") }}",
       "true true false"},
      {"{{ vars.nums|contains(\"2\") }} {{ vars.nums|contains(2) }} "
       "{{ vars.nums|contains(3) }}",
       "true true false"},
      {"{{ vars.table|contains(\"k2\") }} {{ vars.nothing|contains(\"x\") }} "
       "{{ vars.absent|contains(\"x\") }}",
       "true false false"},
      {"{{ \"1\"|contains(1) }}", "true"},
      {"{{ vars.nums|join }}|{{ vars.nums|join(\", \") }}|{{ \"aé\"|join(\".\") }}", "12|1, 2|a.é"},
      {"{{ vars.table|join(\"+\") }}|{{ vars.nothing|join(\",\") }}|{{ vars.absent|join }}",
       "k1+k2||"},
      {"{{ \"\"|default(\"fb\") }} {{ vars.empty_list|default(\"fb\") }} "
       "{{ vars.empty_map|default(\"fb\") }} {{ vars.nothing|default(\"fb\") }} "
       "{{ vars.absent|default(\"fb\") }}",
       "fb fb fb fb fb"},
      {"{{ vars.zero|default(\"fb\") }} {{ vars.no|default(\"fb\") }} {{ \"x\"|default(\"fb\") }} "
       "{{ vars.nums|default(\"fb\") }}",
       "0 false x [1, 2]"},
  };
  TemplateRenderer renderer;
  const auto context = sample_context(k_all_helpers);
  for (const auto& c : cases) {
    auto out = renderer.render("case", c.source, context);
    ASSERT_TRUE(out) << c.source << "\n" << errors::render(out.error());
    EXPECT_EQ(*out, c.expected) << c.source;
  }
}

TEST(Renderer, HelperMisuseSurfacesTheEngineErrorKinds) {
  struct Case {
    std::string source, kind, message_part;
  };
  const std::vector<Case> cases = {
      {"{{ \"a\"|trim(1) }}", "TooManyArguments", ""},
      {"{{ \"a\"|lower(1) }}", "TooManyArguments", ""},
      {"{{ \"a\"|contains }}", "MissingArgument", ""},
      {"{{ \"a\"|contains(1, 2) }}", "TooManyArguments", ""},
      {"{{ \"a\"|replace(\"a\") }}", "MissingArgument", ""},
      {"{{ \"a\"|replace(\"a\", \"b\", \"c\") }}", "TooManyArguments", ""},
      {"{{ \"a\"|has_prefix }}", "MissingArgument", ""},
      {"{{ \"a\"|default }}", "MissingArgument", ""},
      {"{{ \"a\"|default(1, 2) }}", "TooManyArguments", ""},
      {"{{ vars.nums|join(\",\", 1) }}", "TooManyArguments", ""},
      {"{{ \"a\"|trim(chars=\"a\") }}", "TooManyArguments", ""},
      {"{{ 1|trim }}", "InvalidOperation", ""},
      {"{{ \"a\"|has_suffix(1) }}", "InvalidOperation", ""},
      {"{{ \"a\"|replace(1, \"b\") }}", "InvalidOperation", ""},
      {"{{ vars.nums|join(1) }}", "InvalidOperation", ""},
      {"{{ 1|contains(1) }}", "InvalidOperation", "contains expects a string or sequence"},
      {"{{ vars.zero|join }}", "InvalidOperation", "join expects a sequence"},
      {"{{ vars.absent|upper }}", "UndefinedError",
       "undefined value `vars.absent` passed to filter `upper`"},
      {"{{ \"a\"|replace(\"a\", vars.absent) }}", "UndefinedError",
       "undefined value `vars.absent` passed as the replacement of filter `replace`"},
  };
  TemplateRenderer renderer;
  const auto context = sample_context(k_all_helpers);
  for (const auto& c : cases) {
    auto out = renderer.render("case", c.source, context);
    ASSERT_FALSE(out) << c.source;
    EXPECT_EQ(out.error().kind(), ErrorKind::template_runtime_violation);
    ASSERT_NE(out.error().detail("kind"), nullptr) << c.source;
    EXPECT_EQ(*out.error().detail("kind"), c.kind) << c.source;
    EXPECT_NE(out.error().detail("error")->find(c.message_part), std::string::npos)
        << *out.error().detail("error");
  }
}

TEST(Renderer, OnlyAllowedHelpersAreInstalled) {
  TemplateRenderer renderer;
  // Without an allow list the engine's own filters answer for the shared names.
  const auto bare = sample_context({});
  auto std_out = renderer.render("t", "{{ \"AB\"|lower }}{{ vars.nums|join(\"-\") }}", bare);
  ASSERT_TRUE(std_out) << errors::render(std_out.error());
  EXPECT_EQ(*std_out, "ab1-2");
  for (const std::string name : {"contains", "has_prefix", "has_suffix"}) {
    auto out = renderer.render("t", "{{ \"abc\"|" + name + "(\"b\") }}", bare);
    ASSERT_FALSE(out) << name;
    EXPECT_EQ(*out.error().detail("kind"), "UnknownFilter");
  }
  // An allowed helper does not bring the others in.
  auto only = renderer.render("t", "{{ \"abc\"|has_prefix(\"b\") }}", sample_context({"contains"}));
  ASSERT_FALSE(only);
  EXPECT_EQ(*only.error().detail("kind"), "UnknownFilter");
  // The helper replaces the standard filter: `default` with two arguments is refused.
  auto replaced =
      renderer.render("t", "{{ \"\"|default(\"x\", true) }}", sample_context({"default"}));
  ASSERT_FALSE(replaced);
  EXPECT_EQ(*replaced.error().detail("kind"), "TooManyArguments");
  auto standard = renderer.render("t", "{{ \"\"|default(\"x\", true) }}", bare);
  ASSERT_TRUE(standard);
  EXPECT_EQ(*standard, "x");
}

TEST(Renderer, RefusesBadHelperListsAndUnsafeMode) {
  struct Case {
    std::string mode;
    std::vector<std::string> helpers;
    ErrorKind kind;
    Details details;
  };
  const std::vector<Case> cases = {
      {"restricted",
       {"trim", "lower", "trim"},
       ErrorKind::template_runtime_violation,
       {{"reason", "duplicate template helper in policy"}, {"helper", "trim"}}},
      {"restricted",
       {"lower", "Trim"},
       ErrorKind::template_runtime_violation,
       {{"reason", "unsupported template helper requested by policy"}, {"helper", "Trim"}}},
      {"restricted-env",
       {"exec"},
       ErrorKind::template_runtime_violation,
       {{"reason", "unsupported template helper requested by policy"}, {"helper", "exec"}}},
      // The mode is checked before the helpers.
      {"unsafe", {"bogus"}, ErrorKind::template_unsafe_mode_disabled, {{"mode", "unsafe"}}},
  };
  TemplateRenderer renderer;
  for (const auto& c : cases) {
    // Plain text too: nothing renders under a refused configuration.
    for (const std::string source : {"plain", "{{ 1 }}"}) {
      auto out = renderer.render("t", source, context_with(c.mode, c.helpers));
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().kind(), c.kind);
      EXPECT_EQ(out.error().details(), c.details);
    }
  }
}

TEST(Renderer, ReportsCompileAndRenderFailuresWithDetails) {
  TemplateRenderer renderer;
  const auto context = sample_context({});

  auto syntax = renderer.render("bad.txt", "line\n{% if %}", context);
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().kind(), ErrorKind::template_runtime_violation);
  const auto& sd = syntax.error().details();
  ASSERT_EQ(sd.size(), 3u);
  EXPECT_EQ(sd[0], (std::pair<std::string, std::string>{"operation", "add_template"}));
  EXPECT_EQ(sd[1], (std::pair<std::string, std::string>{"template", "bad.txt"}));
  EXPECT_EQ(sd[2].first, "error");

  auto undefined = renderer.render("u.txt", "a\nb\n{{ project.missing }}", context);
  ASSERT_FALSE(undefined);
  const auto& ud = undefined.error().details();
  ASSERT_EQ(ud.size(), 5u);
  EXPECT_EQ(ud[0], (std::pair<std::string, std::string>{"operation", "render"}));
  EXPECT_EQ(ud[1], (std::pair<std::string, std::string>{"template", "u.txt"}));
  EXPECT_EQ(ud[2].first, "error");
  EXPECT_EQ(ud[3], (std::pair<std::string, std::string>{"line", "3"}));
  EXPECT_EQ(ud[4], (std::pair<std::string, std::string>{"kind", "UndefinedError"}));

  auto defined =
      renderer.render("d", "{% if project.missing is defined %}x{% else %}y{% endif %}", context);
  ASSERT_TRUE(defined);
  EXPECT_EQ(*defined, "y");

  for (const std::string source :
       {"{% include \"other\" %}", "{% import \"m\" as m %}", "{% extends \"base\" %}"}) {
    auto out = renderer.render("t", source, context);
    ASSERT_FALSE(out) << source;
    EXPECT_EQ(*out.error().detail("operation"), "render") << source;
  }
}

TEST(Renderer, OutputPathFailuresQuoteThePathAndUnknownNamesSuggestHelpers) {
  TemplateRenderer renderer;
  const auto context = sample_context({"contains"});
  auto undefined = renderer.render(k_output_path_template, "src/{{ vars.nope }}/main.py", context);
  ASSERT_FALSE(undefined);
  EXPECT_EQ(*undefined.error().detail("error"),
            "undefined value: `vars.nope` (output path `src/{{ vars.nope }}/main.py`)");
  auto syntax = renderer.render(k_output_path_template, "docs/{{ project.name }", context);
  ASSERT_FALSE(syntax);
  EXPECT_EQ(*syntax.error().detail("error"),
            "unexpected '}' at line 1, column 22\n  |\n1 | docs/{{ project.name }\n  |  "
            "                    ^\n(output path `docs/{{ project.name }`)");
  // A template file's failure does not quote its source.
  auto in_file = renderer.render("t.txt", "{{ vars.nope }}", context);
  ASSERT_FALSE(in_file);
  EXPECT_EQ(*in_file.error().detail("error"), "undefined value: `vars.nope`");
  // Installed helpers are among the names suggested.
  auto helper = renderer.render("t.txt", "{{ 'abc'|contain('b') }}", context);
  ASSERT_FALSE(helper);
  EXPECT_EQ(*helper.error().detail("error"), "unknown filter `contain`; did you mean `contains`?");
}

TEST(Renderer, WhitespaceControlAndTrailingNewline) {
  TemplateRenderer renderer;
  const auto context = sample_context({});
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{% if true %}\ntext\n{% endif %}\n", "text\n"},
      {"{% if true %}\ntext{% endif %}\n", "text"},
      {"a\n    {% if true %}\nb\n    {% endif %}\nc\n", "a\nb\nc\n"},
      {"{% for n in vars.nums %}\n- {{ n }}\n{% endfor %}\n", "- 1\n- 2\n"},
      {"x\n\n", "x\n\n"},
  };
  for (const auto& [source, expected] : cases) {
    auto out = renderer.render("t", source, context);
    ASSERT_TRUE(out) << source << errors::render(out.error());
    EXPECT_EQ(*out, expected) << source;
  }
}

TEST(Renderer, EscapesByTemplateName) {
  const std::vector<std::pair<std::string, bool>> names = {
      {"page.html", true},
      {"page.htm", true},
      {"feed.xml", true},
      {"page.html.j2", true},
      {"page.html.jinja2", true},
      {"page.xml.jinja", true},
      {"page.html.tpl", false},
      {"page.html.j2.j2", false},
      {"<output-path>", false},
      {"page.HTML", false},
      {"html", false},
      {"/d.html/page", false},
  };
  for (const auto& [name, escaped] : names) EXPECT_EQ(autoescape_for(name), escaped) << name;

  TemplateRenderer renderer;
  const auto context = sample_context({});
  auto html = renderer.render("/p/page.html", "{{ vars.html }}", context);
  ASSERT_TRUE(html);
  EXPECT_EQ(*html, "&lt;b&gt;");
  auto plain = renderer.render("/p/page.html.tpl", "{{ vars.html }}", context);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, "<b>");
}

TEST(Renderer, RerendersWithTheCurrentContextAndSource) {
  TemplateRenderer renderer;
  auto first = renderer.render("t", "{{ project.name }}", sample_context({}));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "demo");
  auto other = context_with("restricted", {},
                            {{"project", jinja::Value(jinja::Map{{"name", jinja::Value("x")}})}});
  auto second = renderer.render("t", "{{ project.name }}", other);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, "x");
  auto changed = renderer.render("t", "<{{ project.name }}>", other);
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, "<x>");
  // A cached compile under one helper list is not reused under another.
  auto with_helper =
      renderer.render("t", "{{ \"ab\"|has_prefix(\"a\") }}", sample_context({"has_prefix"}));
  ASSERT_TRUE(with_helper);
  auto without = renderer.render("t", "{{ \"ab\"|has_prefix(\"a\") }}", sample_context({}));
  ASSERT_FALSE(without);
}

TEST(Renderer, RendersTemplateFilesAndRefusesOtherFiles) {
  test::ScratchDir dir;
  TemplateRenderer renderer;
  const auto context = sample_context({});
  test::write_file(dir / "readme.md.tpl", "# {{ project.name }}\n");
  auto out = renderer.render_template_file(dir / "readme.md.tpl", context);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "# demo\n");

  auto missing = renderer.render_template_file(dir / "nope.tpl", context);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::missing_template);
  ASSERT_EQ(missing.error().details().size(), 2u);
  EXPECT_EQ(missing.error().details()[0],
            (std::pair<std::string, std::string>{"path", (dir / "nope.tpl").string()}));
  EXPECT_EQ(missing.error().details()[1].first, "error");

  ASSERT_EQ(::mkfifo((dir / "fifo.tpl").c_str(), 0644), 0);
  auto fifo = renderer.render_template_file(dir / "fifo.tpl", context);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().kind(), ErrorKind::missing_template);
  EXPECT_EQ(fifo.error().details(), (Details{{"path", (dir / "fifo.tpl").string()},
                                             {"reason", "template source is not a regular file"}}));

  auto directory = renderer.render_template_file(dir.path(), context);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().kind(), ErrorKind::missing_template);

  test::write_file(dir / "bad.tpl", "\xFF\xFE");
  auto bad = renderer.render_template_file(dir / "bad.tpl", context);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::missing_template);
}

TEST(Renderer, RefusesTemplatesBeyondItsLimitsWithTheEngineError) {
  test::ScratchDir dir;
  RenderLimits limits;
  limits.engine.max_source = 64;
  TemplateRenderer renderer(limits);
  const auto context = sample_context({});
  // An oversized file is refused before it is read.
  test::write_file(dir / "big.tpl", std::string(65, 'x'));
  auto big = renderer.render_template_file(dir / "big.tpl", context);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().details(),
            (Details{{"operation", "add_template"},
                     {"template", (dir / "big.tpl").string()},
                     {"error", "template source too large (65 bytes; at most 64 are accepted)"}}));
  RenderLimits small_memory;
  small_memory.engine.max_memory = 1u << 20;
  auto doubling =
      TemplateRenderer(small_memory)
          .render(
              "t.txt",
              "{% set ns = namespace(l=[1]) %}{% for i in range(40) %}{% set ns.l = ns.l + ns.l %}"
              "{% endfor %}",
              context);
  ASSERT_FALSE(doubling);
  EXPECT_EQ(doubling.error().kind(), ErrorKind::template_runtime_violation);
  ASSERT_TRUE(doubling.error().detail("kind")) << errors::render(doubling.error());
  EXPECT_EQ(*doubling.error().detail("kind"), "InvalidOperation");
  EXPECT_EQ(*doubling.error().detail("error"),
            "template builds too much data (more than 1 MiB of text and lists in all)");
}

TEST(Renderer, RendersFromSeveralThreadsAtOnce) {
  TemplateRenderer renderer;
  const auto context = sample_context({"upper"});
  // Threads share names, so they hit and refill each other's cache entries.
  std::vector<std::vector<std::string>> outputs(4);
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < outputs.size(); ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) {
          const std::string source = "{{ project.name|upper }} " + std::to_string(i % 50 + t % 2);
          auto out = renderer.render("t" + std::to_string(i % 50), source, context);
          outputs[t].push_back(out ? *out : "failed");
        }
      });
    }
  }
  for (std::size_t t = 0; t < outputs.size(); ++t) {
    ASSERT_EQ(outputs[t].size(), 200u);
    for (int i = 0; i < 200; ++i)
      EXPECT_EQ(outputs[t][i], "DEMO " + std::to_string(i % 50 + t % 2)) << t << " " << i;
  }
}

}  // namespace
}  // namespace vorla::render
