// Fuzz target for the template engine: lexer, parser and evaluator together.
// The first input byte picks the options; the rest is the template source. Every input must
// compile and render, or fail with an error value; nothing may crash, hang or leak.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "jinja/jinja.hpp"

namespace {

jinja::Value fuzz_context() {
  jinja::Map project{{"name", "demo"}, {"version", 3}, {"tags", jinja::List{"a", "b", "c"}}};
  jinja::List users;
  for (int i = 0; i < 4; ++i)
    users.emplace_back(jinja::Map{{"name", "user" + std::to_string(i)}, {"age", 20 + i % 2}});
  return jinja::Value(jinja::Map{
      {"project", project},
      {"users", users},
      {"s", "Straße <b>&amp;</b> ǆ"},
      {"n", 7},
      {"f", 2.5},
      {"b", true},
      {"z", jinja::Value()},
      {"l", jinja::List{3, 1, 2}},
      {"m", jinja::Map{{"b", 1}, {"a", jinja::List{1, jinja::Map{{"c", "d"}}}}}},
      {"when", jinja::Value::date_time("1979-05-27T07:32:00Z")},
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint8_t flags = data[0];
  std::string_view source(reinterpret_cast<const char*>(data + 1), size - 1);

  jinja::Options options;
  options.trim_blocks = (flags & 1) != 0;
  options.lstrip_blocks = (flags & 2) != 0;
  options.keep_trailing_newline = (flags & 4) != 0;
  options.strict_undefined = (flags & 8) == 0;
  bool escape = (flags & 16) != 0;
  options.autoescape = [escape](std::string_view) { return escape; };
  jinja::Environment env(options);
  if ((flags & 32) != 0) {
    env.add_filter(
        "upper", [](const jinja::CallArgs& args) -> std::expected<jinja::Value, jinja::Error> {
          if (args.positional.empty())
            return std::unexpected(jinja::make_error(jinja::ErrorKind::missing_argument, "value"));
          return jinja::Value(args.positional[0].to_string());
        });
  }

  static const jinja::Value context = fuzz_context();
  auto tmpl = env.compile("fuzz.txt", source);
  if (!tmpl) return 0;
  auto out = tmpl->render(context);
  if (!out) {
    // Every failure must name its category.
    if (out.error().kind_name().empty()) __builtin_trap();
  }
  return 0;
}
