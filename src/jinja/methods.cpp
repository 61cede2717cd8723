// Methods templates call on plain values: "a,b".split(","), map.items(), list.index(x).

#include <algorithm>

#include <fmt/format.h>

#include "jinja/builtin_util.hpp"
#include "jinja/builtins.hpp"
#include "jinja/ops.hpp"
#include "jinja/try.hpp"
#include "jinja/unicode.hpp"
#include "jinja/value_impl.hpp"

namespace jinja::detail {

namespace {

using Result = std::expected<Value, Error>;

// Methods get the receiver as the first positional argument, like filters.
std::vector<Value> with_self(const Value& self, const CallArgs& args) {
  std::vector<Value> all;
  all.reserve(args.positional.size() + 1);
  all.push_back(self);
  all.insert(all.end(), args.positional.begin(), args.positional.end());
  return all;
}

std::string escaped(std::string_view s) {
  std::string out;
  append_escaped(out, s);
  return out;
}

// Resolves Python's optional start/end arguments into a code point range.
std::expected<std::pair<std::size_t, std::size_t>, Error> span_of(const Value* start,
                                                                  const Value* end, std::size_t n) {
  auto idx = [&](const Value* v, std::size_t def) -> std::expected<std::size_t, Error> {
    if (absent(v)) return def;
    JINJA_TRY(i, int_arg(*v, "index"));
    auto len = static_cast<std::int64_t>(n);
    if (i < 0) i = std::max<std::int64_t>(0, i + len);
    return static_cast<std::size_t>(std::min(i, len));
  };
  JINJA_TRY(s, idx(start, 0));
  JINJA_TRY(e, idx(end, n));
  return std::pair{s, e};
}

std::vector<std::string> split_text(std::string_view s, const std::string* sep, std::int64_t max,
                                    bool from_right) {
  std::vector<std::string> out;
  if (sep == nullptr) {
    // Runs of white space separate; leading and trailing ones are ignored.
    std::vector<std::pair<std::size_t, std::size_t>> words;
    std::size_t i = 0;
    while (i < s.size()) {
      std::size_t n = space_length(s, i);
      if (n > 0) {
        i += n;
        continue;
      }
      std::size_t start = i;
      while (i < s.size() && space_length(s, i) == 0) next_code_point(s, i);
      words.emplace_back(start, i);
    }
    if (max < 0 || static_cast<std::size_t>(max) >= words.size()) {
      for (auto [b, e] : words) out.emplace_back(s.substr(b, e - b));
      return out;
    }
    auto m = static_cast<std::size_t>(max);
    if (!from_right) {
      for (std::size_t k = 0; k < m; ++k)
        out.emplace_back(s.substr(words[k].first, words[k].second - words[k].first));
      std::string_view rest = s.substr(words[m].first);
      out.emplace_back(rest.substr(0, rstrip_length(rest)));
    } else {
      std::size_t first = words.size() - m;
      std::string_view head = s.substr(0, words[first - 1].second);
      out.emplace_back(head.substr(lstrip_offset(head)));
      for (std::size_t k = first; k < words.size(); ++k)
        out.emplace_back(s.substr(words[k].first, words[k].second - words[k].first));
    }
    return out;
  }
  if (!from_right) {
    std::size_t pos = 0;
    std::int64_t done = 0;
    while (max < 0 || done < max) {
      std::size_t hit = s.find(*sep, pos);
      if (hit == std::string_view::npos) break;
      out.emplace_back(s.substr(pos, hit - pos));
      pos = hit + sep->size();
      ++done;
    }
    out.emplace_back(s.substr(pos));
    return out;
  }
  std::size_t end = s.size();
  std::int64_t done = 0;
  std::vector<std::string> rev;
  while (max < 0 || done < max) {
    if (end < sep->size()) break;
    std::size_t hit = s.rfind(*sep, end - sep->size());
    if (hit == std::string_view::npos) break;
    rev.emplace_back(s.substr(hit + sep->size(), end - hit - sep->size()));
    end = hit;
    ++done;
  }
  rev.emplace_back(s.substr(0, end));
  return {rev.rbegin(), rev.rend()};
}

Result text_result(const Value& self, std::string s) { return text_like(self, std::move(s)); }

Result list_of_text(const Value& self, const std::vector<std::string>& parts) {
  List out;
  for (const auto& p : parts) out.push_back(text_like(self, p));
  return Value(std::move(out));
}

std::expected<std::vector<std::string>, Error> affixes(const Value& v) {
  std::vector<std::string> out;
  if (v.is_string()) {
    out.push_back(v.as_string());
    return out;
  }
  if (v.is_list()) {
    for (const auto& i : v.as_list()) {
      if (!i.is_string())
        return std::unexpected(invalid("a tuple for startswith/endswith must only contain text"));
      out.push_back(i.as_string());
    }
    return out;
  }
  return std::unexpected(invalid("startswith/endswith first arg must be text or a list of text"));
}

Result string_method(Ctx& ctx, const Value& self, std::string_view name, const CallArgs& args) {
  const std::string& s = self.as_string();
  auto all = with_self(self, args);
  CallArgs full{all, args.keyword};
  auto what = fmt::format("str.{}", name);
  if (name == "upper" || name == "lower" || name == "title" || name == "capitalize" ||
      name == "casefold" || name == "swapcase") {
    JINJA_TRY(a, bind_args(what, full, {"self"}, 1));
    (void)a;
    if (name == "upper") return text_result(self, to_upper(s));
    if (name == "lower" || name == "casefold") return text_result(self, to_lower(s));
    if (name == "title") return text_result(self, title_words(s));
    if (name == "capitalize") return text_result(self, capitalize(s));
    std::string out;
    for (const auto& c : split_chars(s)) {
      std::string up = to_upper(c);
      out += up != c ? up : to_lower(c);
    }
    return text_result(self, out);
  }
  if (name == "strip" || name == "lstrip" || name == "rstrip") {
    JINJA_TRY(a, bind_args(what, full, {"self", "chars"}, 1));
    bool left = name != "rstrip";
    bool right = name != "lstrip";
    if (absent(a[1])) return text_result(self, strip_text(s, nullptr, left, right));
    JINJA_TRY(chars, str_arg(*a[1], "chars"));
    return text_result(self, strip_text(s, &chars, left, right));
  }
  if (name == "split" || name == "rsplit") {
    JINJA_TRY(a, bind_args(what, full, {"self", "sep", "maxsplit"}, 1));
    JINJA_TRY(max, int_arg_or(a[2], "maxsplit", -1));
    if (absent(a[1])) return list_of_text(self, split_text(s, nullptr, max, name == "rsplit"));
    JINJA_TRY(sep, str_arg(*a[1], "sep"));
    if (sep.empty()) return std::unexpected(invalid("empty separator"));
    return list_of_text(self, split_text(s, &sep, max, name == "rsplit"));
  }
  if (name == "splitlines") {
    JINJA_TRY(a, bind_args(what, full, {"self", "keepends"}, 1));
    (void)a;
    std::vector<std::string> parts;
    for (auto line : text_lines(s)) parts.emplace_back(line);
    return list_of_text(self, parts);
  }
  if (name == "startswith" || name == "endswith") {
    JINJA_TRY(a, bind_args(what, full, {"self", "prefix", "start", "end"}, 2));
    JINJA_TRY(list, affixes(*a[1]));
    auto chars = split_chars(s);
    JINJA_TRY(range, span_of(a[2], a[3], chars.size()));
    std::string sub;
    for (std::size_t i = range.first; i < range.second; ++i) sub += chars[i];
    bool hit = std::any_of(list.begin(), list.end(), [&](const std::string& p) {
      return name == "startswith" ? sub.starts_with(p) : sub.ends_with(p);
    });
    if (range.first > range.second) hit = false;
    return Value(hit);
  }
  if (name == "replace") {
    JINJA_TRY(a, bind_args(what, full, {"self", "old", "new", "count"}, 3));
    JINJA_TRY(old, str_arg(*a[1], "old"));
    JINJA_TRY(repl, str_arg(*a[2], "new"));
    JINJA_TRY(count, int_arg_or(a[3], "count", -1));
    if (old.empty() && !repl.empty() && (s.size() + 1) * repl.size() > k_max_size)
      return std::unexpected(invalid("replaced text too large"));
    if (self.is_safe()) {
      std::string o = a[1]->is_safe() ? old : escaped(old);
      std::string n = a[2]->is_safe() ? repl : escaped(repl);
      return Value::safe(replace_text(s, o, n, count));
    }
    return Value(replace_text(s, old, repl, count));
  }
  if (name == "join") {
    JINJA_TRY(a, bind_args(what, full, {"self", "iterable"}, 2));
    JINJA_TRY(items, iterate(*a[1], ctx.strict()));
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!items[i].is_string())
        return std::unexpected(invalid(
            fmt::format("sequence item {}: expected text, {} found", i, type_name(items[i]))));
      if (i > 0) out += s;
      out += self.is_safe() && !items[i].is_safe() ? escaped(items[i].as_string())
                                                   : items[i].as_string();
      if (out.size() > k_max_size) return std::unexpected(invalid("joined text too large"));
    }
    return text_result(self, std::move(out));
  }
  if (name == "format") {
    if (self.is_safe()) {
      std::vector<Value> pos;
      for (const auto& v : args.positional)
        pos.push_back(v.is_string() && !v.is_safe() ? Value::safe(escaped(v.as_string())) : v);
      std::vector<KeywordArg> kws;
      for (const auto& kw : args.keyword)
        kws.push_back(KeywordArg{kw.name, kw.value.is_string() && !kw.value.is_safe()
                                              ? Value::safe(escaped(kw.value.as_string()))
                                              : kw.value});
      JINJA_TRY(out, brace_format(s, CallArgs{pos, kws}, ctx.strict()));
      return Value::safe(std::move(out));
    }
    JINJA_TRY(out, brace_format(s, args, ctx.strict()));
    return Value(std::move(out));
  }
  if (name == "count" || name == "find" || name == "rfind" || name == "index" || name == "rindex") {
    JINJA_TRY(a, bind_args(what, full, {"self", "sub", "start", "end"}, 2));
    JINJA_TRY(sub, str_arg(*a[1], "sub"));
    auto chars = split_chars(s);
    JINJA_TRY(range, span_of(a[2], a[3], chars.size()));
    if (range.first > range.second) {
      if (name == "count") return Value(std::int64_t{0});
      if (name == "index" || name == "rindex")
        return std::unexpected(invalid("substring not found"));
      return Value(std::int64_t{-1});
    }
    std::size_t b = byte_offset_of(s, range.first);
    std::size_t e = byte_offset_of(s, range.second);
    std::string_view hay = std::string_view(s).substr(b, e - b);
    if (name == "count") {
      if (sub.empty()) return Value(static_cast<std::int64_t>(range.second - range.first + 1));
      std::int64_t n = 0;
      for (std::size_t p = hay.find(sub); p != std::string_view::npos;
           p = hay.find(sub, p + sub.size()))
        ++n;
      return Value(n);
    }
    bool reverse = name == "rfind" || name == "rindex";
    std::size_t hit = reverse ? hay.rfind(sub) : hay.find(sub);
    if (hit == std::string_view::npos) {
      if (name == "index" || name == "rindex")
        return std::unexpected(invalid("substring not found"));
      return Value(std::int64_t{-1});
    }
    return Value(static_cast<std::int64_t>(range.first + code_point_count(hay.substr(0, hit))));
  }
  if (name == "isdigit" || name == "isdecimal" || name == "isnumeric" || name == "isalpha" ||
      name == "isalnum" || name == "isspace" || name == "islower" || name == "isupper") {
    JINJA_TRY(a, bind_args(what, full, {"self"}, 1));
    (void)a;
    if (name == "islower") return Value(is_lower(s));
    if (name == "isupper") return Value(is_upper(s));
    if (s.empty()) return Value(false);
    bool every = true;
    for (std::size_t i = 0; i < s.size() && every;) {
      std::uint32_t cp = next_code_point(s, i);
      bool digit = is_digit_cp(cp);
      bool alpha = is_alpha(cp);
      if (name == "isspace")
        every = is_space(cp);
      else if (name == "isalpha")
        every = alpha;
      else if (name == "isalnum")
        every = alpha || digit;
      else
        every = digit;
    }
    return Value(every);
  }
  if (name == "center" || name == "ljust" || name == "rjust") {
    JINJA_TRY(a, bind_args(what, full, {"self", "width", "fillchar"}, 2));
    JINJA_TRY(width, int_arg(*a[1], "width"));
    if (width > static_cast<std::int64_t>(k_max_size))
      return std::unexpected(invalid("width too large"));
    std::string fill = " ";
    if (!absent(a[2])) {
      JINJA_TRY(f, str_arg(*a[2], "fillchar"));
      if (code_point_count(f) != 1)
        return std::unexpected(invalid("the fill character must be exactly one character long"));
      fill = f;
    }
    auto len = static_cast<std::int64_t>(code_point_count(s));
    if (width <= len) return self;
    std::int64_t marg = width - len;
    std::int64_t left = name == "ljust"   ? 0
                        : name == "rjust" ? marg
                                          : marg / 2 + (marg & width & 1);
    std::string out;
    for (std::int64_t i = 0; i < left; ++i) out += fill;
    out += s;
    for (std::int64_t i = 0; i < marg - left; ++i) out += fill;
    return text_result(self, std::move(out));
  }
  if (name == "zfill") {
    JINJA_TRY(a, bind_args(what, full, {"self", "width"}, 2));
    JINJA_TRY(width, int_arg(*a[1], "width"));
    if (width > static_cast<std::int64_t>(k_max_size))
      return std::unexpected(invalid("width too large"));
    auto len = static_cast<std::int64_t>(code_point_count(s));
    if (width <= len) return self;
    std::size_t at = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    std::string out =
        s.substr(0, at) + std::string(static_cast<std::size_t>(width - len), '0') + s.substr(at);
    return text_result(self, std::move(out));
  }
  if (name == "removeprefix" || name == "removesuffix") {
    JINJA_TRY(a, bind_args(what, full, {"self", "affix"}, 2));
    JINJA_TRY(affix, str_arg(*a[1], "affix"));
    if (name == "removeprefix" && s.starts_with(affix))
      return text_result(self, s.substr(affix.size()));
    if (name == "removesuffix" && s.ends_with(affix) && !affix.empty())
      return text_result(self, s.substr(0, s.size() - affix.size()));
    return self;
  }
  if (name == "partition" || name == "rpartition") {
    JINJA_TRY(a, bind_args(what, full, {"self", "sep"}, 2));
    JINJA_TRY(sep, str_arg(*a[1], "sep"));
    if (sep.empty()) return std::unexpected(invalid("empty separator"));
    std::size_t hit = name == "partition" ? s.find(sep) : s.rfind(sep);
    if (hit == std::string::npos) {
      if (name == "partition") return list_of_text(self, {s, "", ""});
      return list_of_text(self, {"", "", s});
    }
    return list_of_text(self, {s.substr(0, hit), sep, s.substr(hit + sep.size())});
  }
  return std::unexpected(
      make_error(ErrorKind::unknown_method, fmt::format("string has no method `{}`", name)));
}

Result map_method(Ctx&, const Value& self, std::string_view name, const CallArgs& args) {
  auto all = with_self(self, args);
  CallArgs full{all, args.keyword};
  auto what = fmt::format("map.{}", name);
  const Map& m = self.as_map();
  if (name == "items" || name == "keys" || name == "values") {
    JINJA_TRY(a, bind_args(what, full, {"self"}, 1));
    (void)a;
    List out;
    out.reserve(m.size());
    for (const auto& [k, v] : m) {
      if (name == "items")
        out.push_back(make_tuple(List{Value(k), v}));
      else if (name == "keys")
        out.emplace_back(k);
      else
        out.push_back(v);
    }
    return Value(std::move(out));
  }
  if (name == "get") {
    JINJA_TRY(a, bind_args(what, full, {"self", "key", "default"}, 2));
    Value fallback = a[2] != nullptr ? *a[2] : Value();
    const Value& key = *a[1];
    if (key.is_undefined()) return std::unexpected(undefined_error(key));
    if (key.is_list() || key.is_map())
      return std::unexpected(invalid("unhashable type: " + std::string(type_name(key))));
    const Value* v = key.is_string() ? m.find(key.as_string()) : m.find(key.to_string());
    return v != nullptr ? *v : fallback;
  }
  return std::unexpected(
      make_error(ErrorKind::unknown_method, fmt::format("map has no method `{}`", name)));
}

Result list_method(Ctx& ctx, const Value& self, std::string_view name, const CallArgs& args) {
  auto all = with_self(self, args);
  CallArgs full{all, args.keyword};
  auto what = fmt::format("list.{}", name);
  const List& items = self.as_list();
  if (name == "count") {
    JINJA_TRY(a, bind_args(what, full, {"self", "value"}, 2));
    std::int64_t n = 0;
    for (const auto& i : items) {
      JINJA_TRY(eq, equals(i, *a[1], ctx.strict()));
      if (eq) ++n;
    }
    return Value(n);
  }
  if (name == "index") {
    JINJA_TRY(a, bind_args(what, full, {"self", "value", "start", "stop"}, 2));
    JINJA_TRY(range, span_of(a[2], a[3], items.size()));
    for (std::size_t i = range.first; i < range.second; ++i) {
      JINJA_TRY(eq, equals(items[i], *a[1], ctx.strict()));
      if (eq) return Value(static_cast<std::int64_t>(i));
    }
    return std::unexpected(invalid(fmt::format("{} is not in list", a[1]->to_string())));
  }
  return std::unexpected(
      make_error(ErrorKind::unknown_method, fmt::format("list has no method `{}`", name)));
}

}  // namespace

Result call_method(Ctx& ctx, const Value& self, std::string_view name, const CallArgs& args) {
  if (self.is_string()) return string_method(ctx, self, name, args);
  if (self.is_map()) return map_method(ctx, self, name, args);
  if (self.is_list()) return list_method(ctx, self, name, args);
  return std::unexpected(make_error(ErrorKind::unknown_method,
                                    fmt::format("{} has no method `{}`", type_name(self), name)));
}

}  // namespace jinja::detail
