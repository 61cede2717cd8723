#include "jinja/ops.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "jinja/unicode.hpp"
#include "jinja/value_impl.hpp"

namespace jinja::detail {

namespace {

bool is_numeric(const Value& v) { return v.is_int() || v.is_double() || v.is_bool(); }
bool is_text(const Value& v) { return v.is_string(); }

std::unexpected<Error> unsupported(std::string_view op, const Value& a, const Value& b) {
  return std::unexpected(invalid(
      fmt::format("unsupported operand types for {}: {} and {}", op, type_name(a), type_name(b))));
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  std::int64_t r = a % b;
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}

double py_fmod(double a, double b) {
  double r = std::fmod(a, b);
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  if (r == 0) r = std::copysign(0.0, b);
  return r;
}

std::expected<Value, Error> int_pow(std::int64_t base, std::int64_t exp) {
  std::int64_t result = 1;
  std::int64_t b = base;
  while (exp > 0) {
    if (exp & 1) {
      if (__builtin_mul_overflow(result, b, &result))
        return std::unexpected(invalid("integer overflow in **"));
    }
    exp >>= 1;
    if (exp > 0 && __builtin_mul_overflow(b, b, &b))
      return std::unexpected(invalid("integer overflow in **"));
  }
  return Value(result);
}

std::expected<Value, Error> repeat(const Value& seq, std::int64_t n) {
  if (n <= 0) return seq.is_list() ? Value(List{}) : Value(std::string());
  if (seq.is_list()) {
    const List& items = seq.as_list();
    if (!items.empty() && static_cast<std::uint64_t>(n) > k_max_items / items.size())
      return std::unexpected(invalid("repeated list would be too large"));
    List out;
    out.reserve(items.size() * static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) out.insert(out.end(), items.begin(), items.end());
    return Value(std::move(out));
  }
  const std::string& s = seq.as_string();
  if (!s.empty() && static_cast<std::uint64_t>(n) > k_max_size / s.size())
    return std::unexpected(invalid("repeated text would be too large"));
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) out += s;
  return seq.is_safe() ? Value::safe(std::move(out)) : Value(std::move(out));
}

std::string escaped(std::string_view s) {
  std::string out;
  append_escaped(out, s);
  return out;
}

// Python's slice.indices for a sequence of length n.
struct SliceRange {
  std::int64_t start, stop, step;
};

std::expected<SliceRange, Error> slice_indices(const Value& start, const Value& stop,
                                               const Value& step, std::int64_t n) {
  auto as_index = [](const Value& v) -> std::expected<std::optional<std::int64_t>, Error> {
    if (v.is_none()) return std::nullopt;
    if (v.is_int() || v.is_bool()) return v.as_int();
    return std::unexpected(invalid("slice indices must be integers or none"));
  };
  auto st = as_index(step);
  if (!st) return std::unexpected(st.error());
  std::int64_t s = st->value_or(1);
  if (s == 0) return std::unexpected(invalid("slice step cannot be zero"));
  auto a = as_index(start);
  if (!a) return std::unexpected(a.error());
  auto b = as_index(stop);
  if (!b) return std::unexpected(b.error());
  auto clamp = [&](std::optional<std::int64_t> v, std::int64_t def) {
    if (!v) return def;
    std::int64_t x = *v;
    if (x < 0) {
      x += n;
      if (x < 0) x = s < 0 ? -1 : 0;
    } else if (x >= n) {
      x = s < 0 ? n - 1 : n;
    }
    return x;
  };
  return SliceRange{clamp(*a, s < 0 ? n - 1 : 0), clamp(*b, s < 0 ? -1 : n), s};
}

}  // namespace

std::string_view type_name(const Value& v) {
  switch (v.kind()) {
    case ValueKind::none:
      return "none";
    case ValueKind::undefined:
      return "undefined";
    case ValueKind::boolean:
      return "boolean";
    case ValueKind::integer:
      return "integer";
    case ValueKind::floating:
      return "float";
    case ValueKind::string:
    case ValueKind::safe_string:
      return "string";
    case ValueKind::list:
      return "list";
    case ValueKind::map:
      return is_namespace(v) ? "namespace" : "map";
    case ValueKind::callable:
      return "callable";
    case ValueKind::date_time:
      return "date-time";
  }
  return "value";
}

Error undefined_error(const Value& undefined) {
  const std::string& n = undefined.name();
  return make_error(ErrorKind::undefined_error,
                    n.empty() ? "undefined value" : "undefined value: `" + n + "`");
}

Error invalid(std::string message) {
  return make_error(ErrorKind::invalid_operation, std::move(message));
}

std::expected<void, Error> check_defined(const Value& v, bool strict) {
  if (strict && v.is_undefined()) return std::unexpected(undefined_error(v));
  return {};
}

std::optional<double> number_of(const Value& v) {
  if (is_numeric(v)) return v.as_double();
  return std::nullopt;
}

std::expected<bool, Error> truthy(const Value& v, bool strict) {
  switch (v.kind()) {
    case ValueKind::none:
      return false;
    case ValueKind::undefined:
      if (strict) return std::unexpected(undefined_error(v));
      return false;
    case ValueKind::boolean:
    case ValueKind::integer:
      return v.as_int() != 0;
    case ValueKind::floating:
      return v.as_double() != 0;
    case ValueKind::string:
    case ValueKind::safe_string:
      return !v.as_string().empty();
    case ValueKind::list:
      return !v.as_list().empty();
    case ValueKind::map:
      return !v.as_map().empty();
    case ValueKind::callable:
    case ValueKind::date_time:
      return true;
  }
  return true;
}

bool equal_values(const Value& a, const Value& b) {
  // A shared text, list or map equals itself without being walked: a list may hold one list
  // many times over, at every level.
  if (a.payload() && a.payload() == b.payload() && a.kind() == b.kind()) return true;
  if (is_numeric(a) && is_numeric(b)) {
    if (a.is_double() || b.is_double()) return a.as_double() == b.as_double();
    return a.as_int() == b.as_int();
  }
  if (is_text(a) && is_text(b)) return a.as_string() == b.as_string();
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ValueKind::none:
      return true;
    case ValueKind::undefined:
      return true;
    case ValueKind::date_time:
      return a.as_string() == b.as_string();
    case ValueKind::list: {
      const List& x = a.as_list();
      const List& y = b.as_list();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!equal_values(x[i], y[i])) return false;
      return true;
    }
    case ValueKind::map: {
      const Map& x = a.as_map();
      const Map& y = b.as_map();
      if (x.size() != y.size()) return false;
      for (const auto& [k, v] : x) {
        const Value* other = y.find(k);
        if (other == nullptr || !equal_values(v, *other)) return false;
      }
      return true;
    }
    case ValueKind::callable:
      return a.payload() == b.payload();
    default:
      return false;
  }
}

std::expected<bool, Error> equals(const Value& a, const Value& b, bool strict) {
  if (strict) {
    if (a.is_undefined()) return std::unexpected(undefined_error(a));
    if (b.is_undefined()) return std::unexpected(undefined_error(b));
  }
  return equal_values(a, b);
}

std::expected<int, Error> compare(const Value& a, const Value& b) {
  return compare_folded(a, b, true);
}

std::expected<int, Error> compare_folded(const Value& a, const Value& b, bool case_sensitive) {
  if (is_numeric(a) && is_numeric(b)) {
    if (a.is_double() || b.is_double()) {
      double x = a.as_double(), y = b.as_double();
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    return a.as_int() < b.as_int() ? -1 : (a.as_int() > b.as_int() ? 1 : 0);
  }
  if ((is_text(a) && is_text(b)) || (a.is_date_time() && b.is_date_time())) {
    const std::string& x = a.as_string();
    const std::string& y = b.as_string();
    if (case_sensitive) {
      int c = x.compare(y);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // ASCII text folds byte by byte; anything else is lower-cased in full first.
    bool ascii = true;
    std::size_t n = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < n && ascii; ++i) {
      auto cx = static_cast<unsigned char>(x[i]);
      auto cy = static_cast<unsigned char>(y[i]);
      if (cx >= 0x80 || cy >= 0x80) {
        ascii = false;
        break;
      }
      if (cx >= 'A' && cx <= 'Z') cx = static_cast<unsigned char>(cx + 32);
      if (cy >= 'A' && cy <= 'Z') cy = static_cast<unsigned char>(cy + 32);
      if (cx != cy) return cx < cy ? -1 : 1;
    }
    if (ascii) {
      bool rest_ascii = true;
      for (std::size_t i = n; i < x.size(); ++i)
        rest_ascii = rest_ascii && static_cast<unsigned char>(x[i]) < 0x80;
      for (std::size_t i = n; i < y.size(); ++i)
        rest_ascii = rest_ascii && static_cast<unsigned char>(y[i]) < 0x80;
      if (rest_ascii) return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
    }
    int c = to_lower(x).compare(to_lower(y));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  if (a.is_list() && b.is_list()) {
    const List& x = a.as_list();
    const List& y = b.as_list();
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
      if (equal_values(x[i], y[i])) continue;
      return compare_folded(x[i], y[i], case_sensitive);
    }
    return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
  }
  if (a.is_undefined()) return std::unexpected(undefined_error(a));
  if (b.is_undefined()) return std::unexpected(undefined_error(b));
  return std::unexpected(
      invalid(fmt::format("cannot compare {} with {}", type_name(a), type_name(b))));
}

std::expected<Value, Error> arithmetic(Arith op, const Value& a, const Value& b, bool autoescape) {
  if (a.is_undefined()) return std::unexpected(undefined_error(a));
  if (b.is_undefined()) return std::unexpected(undefined_error(b));
  if (is_numeric(a) && is_numeric(b)) {
    bool ints = !a.is_double() && !b.is_double();
    std::int64_t x = a.as_int(), y = b.as_int();
    double dx = a.as_double(), dy = b.as_double();
    std::int64_t r = 0;
    switch (op) {
      case Arith::add:
        if (!ints) return Value(dx + dy);
        if (__builtin_add_overflow(x, y, &r))
          return std::unexpected(invalid("integer overflow in +"));
        return Value(r);
      case Arith::sub:
        if (!ints) return Value(dx - dy);
        if (__builtin_sub_overflow(x, y, &r))
          return std::unexpected(invalid("integer overflow in -"));
        return Value(r);
      case Arith::mul:
        if (!ints) return Value(dx * dy);
        if (__builtin_mul_overflow(x, y, &r))
          return std::unexpected(invalid("integer overflow in *"));
        return Value(r);
      case Arith::div:
        if (dy == 0) return std::unexpected(invalid("division by zero"));
        return Value(dx / dy);
      case Arith::floordiv:
        if (ints) {
          if (y == 0) return std::unexpected(invalid("division by zero"));
          if (x == std::numeric_limits<std::int64_t>::min() && y == -1)
            return std::unexpected(invalid("integer overflow in //"));
          return Value(floor_div(x, y));
        }
        if (dy == 0) return std::unexpected(invalid("division by zero"));
        return Value(std::floor(dx / dy));
      case Arith::mod:
        if (ints) {
          if (y == 0) return std::unexpected(invalid("modulo by zero"));
          if (y == -1) return Value(std::int64_t{0});
          return Value(floor_mod(x, y));
        }
        if (dy == 0) return std::unexpected(invalid("modulo by zero"));
        return Value(py_fmod(dx, dy));
      case Arith::pow:
        if (ints && y >= 0) return int_pow(x, y);
        if (dx == 0 && dy < 0) return std::unexpected(invalid("zero raised to a negative power"));
        if (dx < 0 && dy != std::floor(dy))
          return std::unexpected(invalid("negative number raised to a fractional power"));
        if (double p = std::pow(dx, dy); std::isinf(p) && std::isfinite(dx) && std::isfinite(dy)) {
          return std::unexpected(invalid("numerical result out of range in **"));
        } else {
          return Value(p);
        }
    }
  }
  if (op == Arith::add) {
    if (is_text(a) && is_text(b)) {
      if (a.is_safe() || b.is_safe()) {
        // Safe text stays safe; the other side is escaped on the way in.
        std::string out = a.is_safe() ? a.as_string() : escaped(a.as_string());
        out += b.is_safe() ? b.as_string() : escaped(b.as_string());
        if (out.size() > k_max_size) return std::unexpected(invalid("text would be too large"));
        return Value::safe(std::move(out));
      }
      if (a.as_string().size() + b.as_string().size() > k_max_size)
        return std::unexpected(invalid("text would be too large"));
      return Value(a.as_string() + b.as_string());
    }
    if (a.is_list() && b.is_list()) {
      if (a.as_list().size() + b.as_list().size() > k_max_items)
        return std::unexpected(invalid("list would be too large"));
      List out = a.as_list();
      out.insert(out.end(), b.as_list().begin(), b.as_list().end());
      return Value(std::move(out));
    }
    return unsupported("+", a, b);
  }
  if (op == Arith::mul) {
    if ((is_text(a) || a.is_list()) && (b.is_int() || b.is_bool())) return repeat(a, b.as_int());
    if ((is_text(b) || b.is_list()) && (a.is_int() || a.is_bool())) return repeat(b, a.as_int());
    return unsupported("*", a, b);
  }
  (void)autoescape;
  static constexpr std::string_view names[] = {"+", "-", "*", "/", "//", "%", "**"};
  return unsupported(names[static_cast<int>(op)], a, b);
}

std::expected<Value, Error> negate(const Value& v, bool minus) {
  if (v.is_undefined()) return std::unexpected(undefined_error(v));
  if (v.is_double()) return Value(minus ? -v.as_double() : v.as_double());
  if (v.is_int() || v.is_bool()) {
    if (!minus) return Value(v.as_int());
    if (v.as_int() == std::numeric_limits<std::int64_t>::min())
      return std::unexpected(invalid("integer overflow in unary -"));
    return Value(-v.as_int());
  }
  return std::unexpected(
      invalid(fmt::format("bad operand type for unary {}: {}", minus ? "-" : "+", type_name(v))));
}

std::expected<bool, Error> contains(const Value& haystack, const Value& needle, bool strict) {
  if (haystack.is_undefined()) return std::unexpected(undefined_error(haystack));
  if (is_text(haystack)) {
    if (needle.is_undefined()) return std::unexpected(undefined_error(needle));
    if (!is_text(needle))
      return std::unexpected(invalid(
          fmt::format("'in <string>' requires a string on the left, not {}", type_name(needle))));
    return haystack.as_string().find(needle.as_string()) != std::string::npos;
  }
  if (haystack.is_list()) {
    for (const auto& item : haystack.as_list()) {
      auto eq = equals(item, needle, strict);
      if (!eq) return std::unexpected(eq.error());
      if (*eq) return true;
    }
    return false;
  }
  if (haystack.is_map()) {
    if (needle.is_undefined()) return std::unexpected(undefined_error(needle));
    if (needle.is_list() || needle.is_map())
      return std::unexpected(invalid(fmt::format("unhashable type: {}", type_name(needle))));
    if (!is_text(needle)) return false;
    return haystack.as_map().contains(needle.as_string());
  }
  return std::unexpected(invalid(fmt::format("{} is not a container", type_name(haystack))));
}

std::expected<List, Error> iterate(const Value& v, bool strict) {
  switch (v.kind()) {
    case ValueKind::list:
      return v.as_list();
    case ValueKind::map: {
      List keys;
      keys.reserve(v.as_map().size());
      for (const auto& e : v.as_map()) keys.emplace_back(e.first);
      return keys;
    }
    case ValueKind::string:
    case ValueKind::safe_string: {
      if (v.as_string().size() > k_max_items)
        return std::unexpected(invalid("text too long to go through character by character"));
      List chars;
      for (auto& c : split_chars(v.as_string()))
        chars.push_back(v.is_safe() ? Value::safe(std::move(c)) : Value(std::move(c)));
      return chars;
    }
    case ValueKind::undefined:
      if (strict) return std::unexpected(undefined_error(v));
      return List{};
    default:
      return std::unexpected(invalid(fmt::format("{} is not iterable", type_name(v))));
  }
}

std::expected<std::int64_t, Error> length(const Value& v) {
  switch (v.kind()) {
    case ValueKind::string:
    case ValueKind::safe_string:
      return static_cast<std::int64_t>(code_point_count(v.as_string()));
    case ValueKind::list:
      return static_cast<std::int64_t>(v.as_list().size());
    case ValueKind::map:
      return static_cast<std::int64_t>(v.as_map().size());
    case ValueKind::undefined:
      return std::unexpected(undefined_error(v));
    default:
      return std::unexpected(invalid(fmt::format("{} has no length", type_name(v))));
  }
}

std::expected<std::string, Error> text_of(const Value& v, bool strict) {
  if (v.is_undefined() && strict) return std::unexpected(undefined_error(v));
  return v.to_string();
}

namespace {

bool is_str_method(std::string_view n) {
  static constexpr std::string_view names[] = {
      "capitalize",   "casefold",    "center",    "count",      "encode",       "endswith",
      "expandtabs",   "find",        "format",    "format_map", "index",        "isalnum",
      "isalpha",      "isascii",     "isdecimal", "isdigit",    "isidentifier", "islower",
      "isnumeric",    "isprintable", "isspace",   "istitle",    "isupper",      "join",
      "ljust",        "lower",       "lstrip",    "maketrans",  "partition",    "removeprefix",
      "removesuffix", "replace",     "rfind",     "rindex",     "rjust",        "rpartition",
      "rsplit",       "rstrip",      "split",     "splitlines", "startswith",   "strip",
      "swapcase",     "title",       "translate", "upper",      "zfill"};
  return std::find(std::begin(names), std::end(names), n) != std::end(names);
}

bool is_dict_method(std::string_view n) {
  static constexpr std::string_view names[] = {"clear",      "copy",   "fromkeys", "get",
                                               "items",      "keys",   "pop",      "popitem",
                                               "setdefault", "update", "values"};
  return std::find(std::begin(names), std::end(names), n) != std::end(names);
}

bool is_list_method(std::string_view n) {
  static constexpr std::string_view names[] = {"append", "clear",   "copy",   "count",
                                               "extend", "index",   "insert", "pop",
                                               "remove", "reverse", "sort"};
  return std::find(std::begin(names), std::end(names), n) != std::end(names);
}

}  // namespace

bool lookup_attr(const Value& obj, std::string_view name, Value& out) {
  if (obj.is_map()) {
    if (!is_namespace(obj) && is_dict_method(name)) {
      out = make_method(obj, name);
      return true;
    }
    if (const Value* v = obj.as_map().find(name)) {
      out = *v;
      return true;
    }
    return false;
  }
  if (obj.is_list() && obj.as_int() == k_group_tag && (name == "grouper" || name == "list")) {
    out = obj.as_list()[name == "grouper" ? 0 : 1];
    return true;
  }
  if ((obj.is_string() && is_str_method(name)) || (obj.is_list() && is_list_method(name))) {
    out = make_method(obj, name);
    return true;
  }
  if (const auto* box = callable_box(obj); box != nullptr && box->attribute) {
    if (auto v = box->attribute(name)) {
      out = std::move(*v);
      return true;
    }
  }
  return false;
}

Value get_attr(const Value& obj, std::string_view name, std::string_view path) {
  Value out;
  if (lookup_attr(obj, name, out)) return out;
  return Value::undefined(std::string(path));
}

bool lookup_item(const Value& obj, const Value& key, Value& out) {
  if (obj.is_map()) {
    if (key.is_string()) {
      if (const Value* v = obj.as_map().find(key.as_string())) {
        out = *v;
        return true;
      }
      return lookup_attr(obj, key.as_string(), out);
    }
    if (key.is_int() || key.is_double() || key.is_bool() || key.is_none()) {
      // Map keys are text; numbers find the key spelled the same way.
      if (const Value* v = obj.as_map().find(key.to_string())) {
        out = *v;
        return true;
      }
    }
    return false;
  }
  if ((obj.is_list() || obj.is_string()) && (key.is_int() || key.is_bool())) {
    std::int64_t i = key.as_int();
    if (obj.is_list()) {
      auto n = static_cast<std::int64_t>(obj.as_list().size());
      if (i < 0) i += n;
      if (i < 0 || i >= n) return false;
      out = obj.as_list()[static_cast<std::size_t>(i)];
      return true;
    }
    const std::string& s = obj.as_string();
    auto n = static_cast<std::int64_t>(code_point_count(s));
    if (i < 0) i += n;
    if (i < 0 || i >= n) return false;
    std::size_t off = byte_offset_of(s, static_cast<std::size_t>(i));
    std::string ch(utf8_char_at(s, off));
    out = obj.is_safe() ? Value::safe(std::move(ch)) : Value(std::move(ch));
    return true;
  }
  if (key.is_string()) return lookup_attr(obj, key.as_string(), out);
  return false;
}

Value get_item(const Value& obj, const Value& key, std::string_view path) {
  Value out;
  if (lookup_item(obj, key, out)) return out;
  return Value::undefined(std::string(path));
}

std::expected<Value, Error> slice(const Value& obj, const Value& start, const Value& stop,
                                  const Value& step) {
  if (obj.is_undefined()) return std::unexpected(undefined_error(obj));
  if (obj.is_list()) {
    const List& items = obj.as_list();
    auto r = slice_indices(start, stop, step, static_cast<std::int64_t>(items.size()));
    if (!r) return std::unexpected(r.error());
    List out;
    for (std::int64_t i = r->start; r->step > 0 ? i < r->stop : i > r->stop; i += r->step)
      out.push_back(items[static_cast<std::size_t>(i)]);
    return Value(std::move(out));
  }
  if (obj.is_string()) {
    auto chars = split_chars(obj.as_string());
    auto r = slice_indices(start, stop, step, static_cast<std::int64_t>(chars.size()));
    if (!r) return std::unexpected(r.error());
    std::string out;
    for (std::int64_t i = r->start; r->step > 0 ? i < r->stop : i > r->stop; i += r->step)
      out += chars[static_cast<std::size_t>(i)];
    return obj.is_safe() ? Value::safe(std::move(out)) : Value(std::move(out));
  }
  return std::unexpected(invalid(fmt::format("{} cannot be sliced", type_name(obj))));
}

}  // namespace jinja::detail
