#include "render/helpers.hpp"

#include <array>
#include <expected>
#include <string>

#include <fmt/format.h>

#include "util/unicode.hpp"

namespace vorla::render {
namespace {

using jinja::CallArgs;
using jinja::Error;
using jinja::ErrorKind;
using jinja::Value;
using Outcome = std::expected<Value, Error>;

constexpr std::array<std::string_view, 9> k_names{
    "trim", "lower", "upper", "contains", "replace", "has_prefix", "has_suffix", "join", "default"};

// Every helper takes the filtered value plus between `min` and `max` further positional
// arguments; keyword arguments are never accepted.
std::expected<void, Error> check_arity(const CallArgs& args, std::string_view name, std::size_t min,
                                       std::size_t max) {
  const std::size_t given = args.positional.empty() ? 0 : args.positional.size() - 1;
  if (args.positional.empty() || given < min) {
    return std::unexpected(jinja::make_error(
        ErrorKind::missing_argument, fmt::format("filter `{}` is missing an argument", name)));
  }
  if (!args.keyword.empty()) {
    return std::unexpected(jinja::make_error(
        ErrorKind::too_many_arguments,
        fmt::format("filter `{}` takes no keyword argument `{}`", name, args.keyword[0].name)));
  }
  if (given > max) {
    return std::unexpected(jinja::make_error(
        ErrorKind::too_many_arguments,
        fmt::format("filter `{}` takes at most {} argument{}", name, max, max == 1 ? "" : "s")));
  }
  return {};
}

std::string_view kind_word(const Value& v) {
  switch (v.kind()) {
    case jinja::ValueKind::none:
      return "none";
    case jinja::ValueKind::undefined:
      return "undefined";
    case jinja::ValueKind::boolean:
      return "boolean";
    case jinja::ValueKind::integer:
      return "integer";
    case jinja::ValueKind::floating:
      return "float";
    case jinja::ValueKind::string:
    case jinja::ValueKind::safe_string:
      return "string";
    case jinja::ValueKind::list:
      return "sequence";
    case jinja::ValueKind::map:
      return "map";
    case jinja::ValueKind::callable:
      return "callable";
    case jinja::ValueKind::date_time:
      return "date-time";
  }
  return "value";
}

std::expected<std::string_view, Error> text_arg(const Value& v, std::string_view filter,
                                                std::string_view what) {
  if (v.is_string()) return std::string_view(v.as_string());
  if (v.is_undefined()) {
    // Worded as the engine words its own filters' undefined arguments.
    const std::string value = v.name().empty() ? std::string("undefined value")
                                               : fmt::format("undefined value `{}`", v.name());
    return std::unexpected(jinja::make_error(
        ErrorKind::undefined_error,
        what == "value" ? fmt::format("{} passed to filter `{}`", value, filter)
                        : fmt::format("{} passed as {} of filter `{}`", value, what, filter)));
  }
  return std::unexpected(jinja::make_error(
      ErrorKind::invalid_operation,
      fmt::format("filter `{}` expects text as {}, got {}", filter, what, kind_word(v))));
}

// The items a value yields when iterated; none and undefined yield nothing.
std::expected<jinja::List, Error> items_of(const Value& v, std::string_view message) {
  if (v.is_none() || v.is_undefined()) return jinja::List{};
  if (v.is_string()) {
    jinja::List chars;
    const std::string_view text = v.as_string();
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t len = util::decode_utf8(text, i).length;
      chars.emplace_back(std::string(text.substr(i, len)));
      i += len;
    }
    return chars;
  }
  if (v.is_list()) return v.as_list();
  if (v.is_map()) {
    jinja::List keys;
    keys.reserve(v.as_map().size());
    for (const auto& [key, value] : v.as_map()) keys.emplace_back(key);
    return keys;
  }
  return std::unexpected(jinja::make_error(ErrorKind::invalid_operation, std::string(message)));
}

std::string text_form(const Value& v) { return v.is_string() ? v.as_string() : v.to_string(); }

template <class F>
jinja::Function unary_text(std::string_view name, F transform) {
  return [name, transform](const CallArgs& args) -> Outcome {
    if (auto ok = check_arity(args, name, 0, 0); !ok) return std::unexpected(ok.error());
    auto text = text_arg(args.positional[0], name, "value");
    if (!text) return std::unexpected(text.error());
    return Value(transform(*text));
  };
}

Outcome replace_filter(const CallArgs& args) {
  if (auto ok = check_arity(args, "replace", 2, 2); !ok) return std::unexpected(ok.error());
  auto text = text_arg(args.positional[0], "replace", "value");
  if (!text) return std::unexpected(text.error());
  auto from = text_arg(args.positional[1], "replace", "the text to find");
  if (!from) return std::unexpected(from.error());
  auto to = text_arg(args.positional[2], "replace", "the replacement");
  if (!to) return std::unexpected(to.error());
  std::string out;
  if (from->empty()) {
    for (std::size_t i = 0; i < text->size();) {
      const std::size_t len = util::decode_utf8(*text, i).length;
      out.append(*to);
      out.append(text->substr(i, len));
      i += len;
    }
    out.append(*to);
    return Value(std::move(out));
  }
  std::size_t pos = 0;
  for (auto hit = text->find(*from); hit != std::string_view::npos; hit = text->find(*from, pos)) {
    out.append(text->substr(pos, hit - pos));
    out.append(*to);
    pos = hit + from->size();
  }
  out.append(text->substr(pos));
  return Value(std::move(out));
}

template <bool Prefix>
Outcome affix_filter(const CallArgs& args) {
  constexpr std::string_view name = Prefix ? "has_prefix" : "has_suffix";
  if (auto ok = check_arity(args, name, 1, 1); !ok) return std::unexpected(ok.error());
  auto text = text_arg(args.positional[0], name, "value");
  if (!text) return std::unexpected(text.error());
  auto affix = text_arg(args.positional[1], name, Prefix ? "prefix" : "suffix");
  if (!affix) return std::unexpected(affix.error());
  return Value(Prefix ? text->starts_with(*affix) : text->ends_with(*affix));
}

Outcome contains_filter(const CallArgs& args) {
  if (auto ok = check_arity(args, "contains", 1, 1); !ok) return std::unexpected(ok.error());
  const Value& value = args.positional[0];
  const std::string needle = text_form(args.positional[1]);
  if (value.is_string()) return Value(value.as_string().find(needle) != std::string::npos);
  auto items = items_of(value, "contains expects a string or sequence");
  if (!items) return std::unexpected(items.error());
  for (const Value& item : *items) {
    if (text_form(item) == needle) return Value(true);
  }
  return Value(false);
}

Outcome join_filter(const CallArgs& args) {
  if (auto ok = check_arity(args, "join", 0, 1); !ok) return std::unexpected(ok.error());
  std::string_view separator;
  if (args.positional.size() > 1) {
    auto sep = text_arg(args.positional[1], "join", "separator");
    if (!sep) return std::unexpected(sep.error());
    separator = *sep;
  }
  auto items = items_of(args.positional[0], "join expects a sequence");
  if (!items) return std::unexpected(items.error());
  std::string out;
  for (std::size_t i = 0; i < items->size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(text_form((*items)[i]));
  }
  return Value(std::move(out));
}

Outcome default_filter(const CallArgs& args) {
  if (auto ok = check_arity(args, "default", 1, 1); !ok) return std::unexpected(ok.error());
  const Value& value = args.positional[0];
  const bool use_fallback =
      value.is_none() || value.is_undefined() || (value.is_string() && value.as_string().empty()) ||
      (value.is_list() && value.as_list().empty()) || (value.is_map() && value.as_map().empty());
  return use_fallback ? args.positional[1] : value;
}

}  // namespace

std::span<const std::string_view> helper_names() { return k_names; }

void register_trim(jinja::Environment& env) {
  env.add_filter("trim", unary_text("trim", [](std::string_view t) {
                   return std::string(util::trim_unicode(t));
                 }));
}

void register_lower(jinja::Environment& env) {
  env.add_filter("lower",
                 unary_text("lower", [](std::string_view t) { return util::to_lower_full(t); }));
}

void register_upper(jinja::Environment& env) {
  env.add_filter("upper",
                 unary_text("upper", [](std::string_view t) { return util::to_upper_full(t); }));
}

void register_contains(jinja::Environment& env) { env.add_filter("contains", contains_filter); }

void register_replace(jinja::Environment& env) { env.add_filter("replace", replace_filter); }

void register_has_prefix(jinja::Environment& env) {
  env.add_filter("has_prefix", affix_filter<true>);
}

void register_has_suffix(jinja::Environment& env) {
  env.add_filter("has_suffix", affix_filter<false>);
}

void register_join(jinja::Environment& env) { env.add_filter("join", join_filter); }

void register_default(jinja::Environment& env) { env.add_filter("default", default_filter); }

bool register_helper(jinja::Environment& env, std::string_view name) {
  using Registrar = void (*)(jinja::Environment&);
  static constexpr std::array<Registrar, 9> k_registrars{
      register_trim,       register_lower,      register_upper, register_contains, register_replace,
      register_has_prefix, register_has_suffix, register_join,  register_default};
  for (std::size_t i = 0; i < k_names.size(); ++i) {
    if (k_names[i] == name) {
      k_registrars[i](env);
      return true;
    }
  }
  return false;
}

}  // namespace vorla::render
