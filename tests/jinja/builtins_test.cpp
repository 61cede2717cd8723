// Standard filters and globals whose results the conformance corpus cannot pin down: random
// draws, and values Jinja2 itself cannot express.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "jinja/jinja.hpp"

namespace {

// Compiles and renders; returns the output, or "!Kind: message" for a failure.
std::string run(std::string_view source, const jinja::Value& context = jinja::Value(jinja::Map{})) {
  jinja::Environment env(jinja::Options{.trim_blocks = true,
                                        .lstrip_blocks = true,
                                        .keep_trailing_newline = true,
                                        .autoescape = {},
                                        .limits = {}});
  auto t = env.compile("t.txt", source);
  if (!t) return "!" + t.error().kind_name() + ": " + t.error().message;
  auto out = t->render(context);
  if (!out) return "!" + out.error().kind_name() + ": " + out.error().message;
  return *out;
}

TEST(Random, EveryRenderDrawsAfresh) {
  // 40 draws of 16 characters: two renders agreeing, or one render drawing a single character
  // throughout, would take a broken random source (odds of 16^-39 otherwise).
  jinja::Environment env;
  auto t =
      env.compile("t.txt", "{% for i in range(40) %}{{ 'abcdefghijklmnop'|random }}{% endfor %}");
  ASSERT_TRUE(t.has_value());
  auto first = t->render(jinja::Value(jinja::Map{}));
  auto second = t->render(jinja::Value(jinja::Map{}));
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(first->size(), 40u);
  EXPECT_NE(*first, *second);
  EXPECT_NE(first->find_first_not_of(first->front()), std::string::npos);
}

TEST(Random, DrawsEveryItemOfAList) {
  // 2,000 draws from 16 items all land on every item, short of odds of about 10^-55.
  std::string out =
      run("{% set ns = namespace(seen=[]) %}{% for i in range(2000) %}"
          "{% set ns.seen = (ns.seen + [range(16)|list|random])|unique|list %}{% endfor %}"
          "{{ ns.seen|sort|join(',') }}");
  EXPECT_EQ(out, "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15");
}

TEST(Lipsum, ParagraphsVaryWithinTheirBounds) {
  std::string source =
      "{% for i in range(20) %}{{ lipsum(1, false, 3, 9)|wordcount }} {% endfor %}|"
      "{{ lipsum(2, false, 50, 60) }}";
  std::string a = run(source);
  std::string b = run(source);
  EXPECT_NE(a, b);
  std::string counts = a.substr(0, a.find('|'));
  for (std::size_t pos = 0; pos < counts.size(); pos += 2) {
    EXPECT_GE(counts[pos], '3') << counts;
    EXPECT_LE(counts[pos], '8') << counts;
  }
  EXPECT_NE(counts.find_first_not_of(counts.substr(0, 2)), std::string::npos) << counts;
}

TEST(Lipsum, HugeRequestsFailInsteadOfRunningAway) {
  EXPECT_EQ(run("{{ lipsum(1, false, 1, 9223372036854775807)|length }}").substr(0, 18),
            "!InvalidOperation:");
  EXPECT_EQ(run("{{ lipsum(9223372036854775807, false, 1, 2)|length }}").substr(0, 18),
            "!InvalidOperation:");
}

TEST(IntFilter, InfiniteConstantGivesTheDefault) {
  // Jinja2 cannot compile these constants at all; they behave as infinite text does.
  EXPECT_EQ(run("{{ (1e400)|int }} {{ (-1e400)|int(3) }} {{ 1e400|int('x') }}"), "0 3 x");
}

}  // namespace
