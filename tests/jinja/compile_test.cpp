// The compiled form owns everything it refers to: the node arena and the template text.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "jinja/arena.hpp"
#include "jinja/jinja.hpp"

namespace {

TEST(Arena, AlignsEveryRequestAndServesOversizedOnes) {
  jinja::detail::Arena arena;
  struct Request {
    std::size_t size, align;
  };
  // Odd sizes between aligned ones, and one far larger than a block.
  const std::vector<Request> requests = {{1, 1},
                                         {3, 1},
                                         {8, 8},
                                         {1, 1},
                                         {16, 16},
                                         {5, 4},
                                         {200000, 16},
                                         {7, 1},
                                         {24, 8},
                                         {1, 1},
                                         {64, alignof(std::max_align_t)}};
  std::vector<std::pair<unsigned char*, std::size_t>> got;
  for (int round = 0; round < 50; ++round) {
    for (const auto& r : requests) {
      auto* p = static_cast<unsigned char*>(arena.allocate(r.size, r.align));
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % r.align, 0u) << r.size << "/" << r.align;
      // Filled with a mark per request: an overlap shows as a changed mark below.
      std::fill(p, p + r.size, static_cast<unsigned char>(got.size()));
      got.emplace_back(p, r.size);
    }
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    auto [p, n] = got[i];
    for (std::size_t k = 0; k < n; ++k)
      ASSERT_EQ(p[k], static_cast<unsigned char>(i)) << "request " << i << " overwritten";
  }
}

TEST(Arena, OwnersRunDestructorsOnce) {
  static int alive = 0;
  struct Counted {
    Counted() { ++alive; }
    ~Counted() { --alive; }
    std::string text = std::string(40, 'x');  // heap memory a skipped destructor would leak
  };
  {
    jinja::detail::Arena arena;
    std::vector<jinja::detail::ArenaPtr<Counted>> owners;
    for (int i = 0; i < 1000; ++i) owners.push_back(jinja::detail::make_in<Counted>(arena));
    EXPECT_EQ(alive, 1000);
    owners.resize(10);
    EXPECT_EQ(alive, 10);
  }
  EXPECT_EQ(alive, 0);
}

// Text, names and decoded strings are not copied out of the source one by one: the template
// must keep working after the caller's source is gone, CR LF endings included.
TEST(Template, OutlivesTheSourceItWasCompiledFrom) {
  jinja::Options o;
  o.trim_blocks = true;
  std::unique_ptr<jinja::Template> t;
  {
    auto source = std::make_unique<std::string>(
        "{% macro greeting_for_someone(name) %}Hello there, {{ name }}!{% endmacro %}\r\n"
        "A line of plain text long enough to live on the heap.\r\n"
        "{% block a_rather_long_block_name %}{{ greeting_for_someone('W\\u00f6rld \\x41') }}"
        "{% endblock %}\r\n"
        "{{ 'a plain literal without any escapes in it' ~ \"|\" ~ 1_000 }}\r\n");
    auto compiled = jinja::Environment(o).compile("t.txt", *source);
    ASSERT_TRUE(compiled.has_value()) << compiled.error().message;
    t = std::make_unique<jinja::Template>(std::move(*compiled));
    source->assign(source->size(), '#');
  }
  auto out = t->render(jinja::Value(jinja::Map{}));
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_EQ(*out,
            "A line of plain text long enough to live on the heap.\n"
            "Hello there, W\xc3\xb6rld A!"
            "a plain literal without any escapes in it|1000");
}

}  // namespace
