// Standard filters and globals whose results the conformance corpus cannot pin down: random
// draws, and values Jinja2 itself cannot express.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "jinja/jinja.hpp"

namespace {

// Compiles and renders; returns the output, or "!Kind: message" for a failure.
std::string run(std::string_view source, const jinja::Value& context = jinja::Value(jinja::Map{})) {
  jinja::Environment env(jinja::Options{
      .trim_blocks = true, .lstrip_blocks = true, .keep_trailing_newline = true, .autoescape = {}});
  auto t = env.compile("t.txt", source);
  if (!t) return "!" + t.error().kind_name() + ": " + t.error().message;
  auto out = t->render(context);
  if (!out) return "!" + out.error().kind_name() + ": " + out.error().message;
  return *out;
}

TEST(IntFilter, InfiniteConstantGivesTheDefault) {
  // Jinja2 cannot compile these constants at all; they behave as infinite text does.
  EXPECT_EQ(run("{{ (1e400)|int }} {{ (-1e400)|int(3) }} {{ 1e400|int('x') }}"), "0 3 x");
}

}  // namespace
