// Standard global functions: range, dict, namespace, cycler, joiner, lipsum.

#include <iterator>
#include <random>
#include <string_view>

#include <fmt/format.h>

#include "jinja/builtin_util.hpp"
#include "jinja/builtins.hpp"
#include "jinja/ops.hpp"
#include "jinja/try.hpp"
#include "jinja/value_impl.hpp"

namespace jinja::detail {

namespace {

using Result = std::expected<Value, Error>;

Result g_range(Ctx&, const CallArgs& args) {
  if (!args.keyword.empty())
    return std::unexpected(
        make_error(ErrorKind::too_many_arguments, "range() takes no keyword arguments"));
  std::size_t n = args.positional.size();
  if (n == 0)
    return std::unexpected(
        make_error(ErrorKind::missing_argument, "range expected at least 1 argument, got 0"));
  if (n > 3)
    return std::unexpected(
        make_error(ErrorKind::too_many_arguments,
                   fmt::format("range expected at most 3 arguments, got {}", n)));
  std::int64_t parts[3];
  for (std::size_t i = 0; i < n; ++i) {
    const Value& v = args.positional[i];
    if (!v.is_int() && !v.is_bool())
      return std::unexpected(invalid(fmt::format("range() needs integers, not {}", type_name(v))));
    parts[i] = v.as_int();
  }
  std::int64_t start = n == 1 ? 0 : parts[0];
  std::int64_t stop = n == 1 ? parts[0] : parts[1];
  std::int64_t step = n == 3 ? parts[2] : 1;
  if (step == 0) return std::unexpected(invalid("range() arg 3 must not be zero"));
  // Count first, in unsigned arithmetic, so huge bounds cannot overflow or allocate.
  std::uint64_t count = 0;
  if (step > 0 && start < stop) {
    count = (static_cast<std::uint64_t>(stop) - static_cast<std::uint64_t>(start) - 1) /
                static_cast<std::uint64_t>(step) +
            1;
  } else if (step < 0 && start > stop) {
    count = (static_cast<std::uint64_t>(start) - static_cast<std::uint64_t>(stop) - 1) /
                (static_cast<std::uint64_t>(-(step + 1)) + 1) +
            1;
  }
  if (count > k_max_items)
    return std::unexpected(invalid(fmt::format("range of {} items is too large", count)));
  List out;
  out.reserve(count);
  std::int64_t v = start;
  for (std::uint64_t i = 0; i < count; ++i) {
    out.emplace_back(v);
    v = static_cast<std::int64_t>(static_cast<std::uint64_t>(v) + static_cast<std::uint64_t>(step));
  }
  return Value(std::move(out));
}

// dict(mapping or pairs, **kwargs), also the first argument of namespace().
std::expected<Map, Error> build_map(std::string_view what, const CallArgs& args) {
  if (args.positional.size() > 1)
    return std::unexpected(make_error(
        ErrorKind::too_many_arguments,
        fmt::format("{} expected at most 1 argument, got {}", what, args.positional.size())));
  Map m;
  if (!args.positional.empty()) {
    const Value& src = args.positional[0];
    if (src.is_map()) {
      m = src.as_map();
    } else if (src.is_list()) {
      for (const auto& pair : src.as_list()) {
        auto parts = iterate(pair, true);
        if (!parts || parts->size() != 2)
          return std::unexpected(make_error(ErrorKind::cannot_unpack,
                                            fmt::format("{} needs pairs of key and value", what)));
        const Value& k = (*parts)[0];
        m.set(k.is_string() ? k.as_string() : k.to_string(), (*parts)[1]);
      }
    } else if (src.is_undefined()) {
      return std::unexpected(undefined_error(src));
    } else {
      return std::unexpected(
          invalid(fmt::format("{} cannot be built from {}", what, type_name(src))));
    }
  }
  for (const auto& kw : args.keyword) m.set(std::string(kw.name), kw.value);
  return m;
}

Result g_dict(Ctx&, const CallArgs& args) {
  JINJA_TRY(m, build_map("dict", args));
  return Value(std::move(m));
}

Result g_namespace(Ctx&, const CallArgs& args) {
  JINJA_TRY(m, build_map("namespace", args));
  return make_namespace(std::move(m));
}

Result g_cycler(Ctx&, const CallArgs& args) {
  if (args.positional.empty())
    return std::unexpected(
        make_error(ErrorKind::missing_argument, "cycler needs at least one item"));
  struct State {
    List items;
    std::size_t pos = 0;
  };
  auto state = std::make_shared<State>();
  state->items.assign(args.positional.begin(), args.positional.end());
  auto next = make_callable(
      "next",
      [state](const CallArgs&) -> Result {
        Value v = state->items[state->pos];
        state->pos = (state->pos + 1) % state->items.size();
        return v;
      },
      CallableFlavour::function);
  auto reset = make_callable(
      "reset",
      [state](const CallArgs&) -> Result {
        state->pos = 0;
        return Value();
      },
      CallableFlavour::function);
  auto attr = [state, next, reset](std::string_view a) -> std::optional<Value> {
    if (a == "current") return state->items[state->pos];
    if (a == "next") return next;
    if (a == "reset") return reset;
    if (a == "items") return Value(state->items);
    return std::nullopt;
  };
  return make_callable("cycler", {}, CallableFlavour::object, attr);
}

Result g_joiner(Ctx&, const CallArgs& args) {
  JINJA_TRY(a, bind_args("joiner", args, {"sep"}, 0));
  Value sep = a[0] != nullptr ? *a[0] : Value(", ");
  auto used = std::make_shared<bool>(false);
  return make_callable(
      "joiner",
      [sep, used](const CallArgs&) -> Result {
        if (!*used) {
          *used = true;
          return Value(std::string());
        }
        return sep;
      },
      CallableFlavour::function);
}

// The words of the placeholder text, as Jinja draws them.
constexpr std::string_view k_lorem_words[] = {
    "a",          "ac",          "accumsan",     "ad",           "adipiscing",  "aenean",
    "aliquam",    "aliquet",     "amet",         "ante",         "aptent",      "arcu",
    "at",         "auctor",      "augue",        "bibendum",     "blandit",     "class",
    "commodo",    "condimentum", "congue",       "consectetuer", "consequat",   "conubia",
    "convallis",  "cras",        "cubilia",      "cum",          "curabitur",   "curae",
    "cursus",     "dapibus",     "diam",         "dictum",       "dictumst",    "dignissim",
    "dis",        "dolor",       "donec",        "dui",          "duis",        "egestas",
    "eget",       "eleifend",    "elementum",    "elit",         "enim",        "erat",
    "eros",       "est",         "et",           "etiam",        "eu",          "euismod",
    "facilisi",   "facilisis",   "fames",        "faucibus",     "felis",       "fermentum",
    "feugiat",    "fringilla",   "fusce",        "gravida",      "habitant",    "habitasse",
    "hac",        "hendrerit",   "hymenaeos",    "iaculis",      "id",          "imperdiet",
    "in",         "inceptos",    "integer",      "interdum",     "ipsum",       "justo",
    "lacinia",    "lacus",       "laoreet",      "lectus",       "leo",         "libero",
    "ligula",     "litora",      "lobortis",     "lorem",        "luctus",      "maecenas",
    "magna",      "magnis",      "malesuada",    "massa",        "mattis",      "mauris",
    "metus",      "mi",          "molestie",     "mollis",       "montes",      "morbi",
    "mus",        "nam",         "nascetur",     "natoque",      "nec",         "neque",
    "netus",      "nibh",        "nisi",         "nisl",         "non",         "nonummy",
    "nostra",     "nulla",       "nullam",       "nunc",         "odio",        "orci",
    "ornare",     "parturient",  "pede",         "pellentesque", "penatibus",   "per",
    "pharetra",   "phasellus",   "placerat",     "platea",       "porta",       "porttitor",
    "posuere",    "potenti",     "praesent",     "pretium",      "primis",      "proin",
    "pulvinar",   "purus",       "quam",         "quis",         "quisque",     "rhoncus",
    "ridiculus",  "risus",       "rutrum",       "sagittis",     "sapien",      "scelerisque",
    "sed",        "sem",         "semper",       "senectus",     "sit",         "sociis",
    "sociosqu",   "sodales",     "sollicitudin", "suscipit",     "suspendisse", "taciti",
    "tellus",     "tempor",      "tempus",       "tincidunt",    "torquent",    "tortor",
    "tristique",  "turpis",      "ullamcorper",  "ultrices",     "ultricies",   "urna",
    "ut",         "varius",      "vehicula",     "vel",          "velit",       "venenatis",
    "vestibulum", "vitae",       "vivamus",      "viverra",      "volutpat",    "vulputate",
};

// Python's random.randrange(lo, hi) on the render's random source.
std::expected<std::int64_t, Error> random_range(Ctx& ctx, std::int64_t lo, std::int64_t hi) {
  if (hi <= lo)
    return std::unexpected(invalid(fmt::format("empty range for randrange() ({}, {})", lo, hi)));
  auto width = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + ctx.random().below(width));
}

// One paragraph of `count` words: sentences of capitalised words, commas now and then, a full
// stop at the end.
std::expected<std::string, Error> lorem_paragraph(Ctx& ctx, std::int64_t count) {
  constexpr std::size_t n_words = std::size(k_lorem_words);
  std::string p;
  bool capitalize_next = true;
  std::int64_t last_comma = 0;
  std::int64_t last_fullstop = 0;
  std::size_t last = n_words;
  for (std::int64_t idx = 0; idx < count; ++idx) {
    if (p.size() > k_max_size) return std::unexpected(invalid("lipsum text is too large"));
    std::size_t word = 0;
    do {
      word = ctx.random().below(n_words);
    } while (word == last);
    last = word;
    if (!p.empty()) p += ' ';
    std::size_t start = p.size();
    p += k_lorem_words[word];
    if (capitalize_next) {
      p[start] = static_cast<char>(p[start] - 'a' + 'A');
      capitalize_next = false;
    }
    if (idx - static_cast<std::int64_t>(3 + ctx.random().below(5)) > last_comma) {
      last_comma = idx;
      last_fullstop += 2;
      p += ',';
    }
    if (idx - static_cast<std::int64_t>(10 + ctx.random().below(10)) > last_fullstop) {
      last_comma = last_fullstop = idx;
      p += '.';
      capitalize_next = true;
    }
  }
  if (!p.empty() && p.back() == ',') {
    p.back() = '.';
  } else if (p.empty() || p.back() != '.') {
    p += '.';
  }
  return p;
}

// lipsum(n=5, html=true, min=20, max=100): n paragraphs of placeholder text, each of at least
// `min` and fewer than `max` words; HTML paragraphs, or paragraphs separated by blank lines.
Result g_lipsum(Ctx& ctx, const CallArgs& args) {
  JINJA_TRY(a, bind_args("lipsum", args, {"n", "html", "min", "max"}, 0));
  JINJA_TRY(n, int_arg_or(a[0], "n", 5));
  bool html = bool_arg_or(a[1], true);
  JINJA_TRY(lo, int_arg_or(a[2], "min", 20));
  JINJA_TRY(hi, int_arg_or(a[3], "max", 100));
  // Each paragraph takes at least three bytes and each word two: requests sure to outgrow the
  // size limit fail before any text is made.
  auto too_large = [] { return std::unexpected(invalid("lipsum text is too large")); };
  if (n > static_cast<std::int64_t>(k_max_size / 3)) return too_large();
  std::string out;
  for (std::int64_t i = 0; i < n; ++i) {
    if (out.size() > k_max_size) return too_large();
    JINJA_TRY(count, random_range(ctx, lo, hi));
    if (count > static_cast<std::int64_t>(k_max_size / 2)) return too_large();
    JINJA_TRY(p, lorem_paragraph(ctx, count));
    if (html) {
      if (i > 0) out += '\n';
      out += "<p>";
      out += p;
      out += "</p>";
    } else {
      if (i > 0) out += "\n\n";
      out += p;
    }
  }
  return html ? Value::safe(std::move(out)) : Value(std::move(out));
}

}  // namespace

std::uint64_t RandomSource::below(std::uint64_t n) {
  if (!m_engine) {
    // 256 bits of the system's entropy: the texts drawn (secret keys made with `random`, say)
    // cannot be foretold from earlier renders or guessed by trying seeds.
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(),
                       device(), device(), device(), device()};
    m_engine = std::make_unique<std::mt19937_64>(seed);
  }
  return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(*m_engine);
}

void register_globals(BuiltinTable& t) {
  t["range"] = g_range;
  t["dict"] = g_dict;
  t["namespace"] = g_namespace;
  t["cycler"] = g_cycler;
  t["joiner"] = g_joiner;
  t["lipsum"] = g_lipsum;
}

}  // namespace jinja::detail
