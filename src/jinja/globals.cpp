// Standard global functions: range, dict, namespace, cycler, joiner.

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
  if (count > k_max_size)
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

}  // namespace

void register_globals(BuiltinTable& t) {
  t["range"] = g_range;
  t["dict"] = g_dict;
  t["namespace"] = g_namespace;
  t["cycler"] = g_cycler;
  t["joiner"] = g_joiner;
}

}  // namespace jinja::detail
