// Standard filters on sequences, maps and numbers.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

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

}  // namespace

// Positional arguments fill the leading slots in order, then each keyword is matched to its
// parameter by name, and only then are the required slots checked. Because the check comes last,
// required parameters may also be given by keyword. The too-many message leaves out the filtered
// value itself when one is required. For example, sort with 4 parameters, 1 required and 6
// positional arguments reports "takes at most 3 argument(s) (5 given)".
std::expected<BoundArgs, Error> bind_args_general(std::string_view what, const CallArgs& args,
                                                  std::initializer_list<std::string_view> params,
                                                  std::size_t required) {
  BoundArgs out;
  if (args.positional.size() > params.size())
    return std::unexpected(make_error(
        ErrorKind::too_many_arguments,
        fmt::format("`{}` takes at most {} argument(s) ({} given)", what,
                    params.size() - (required > 0 ? 1 : 0), args.positional.size() - 1)));
  for (std::size_t i = 0; i < args.positional.size(); ++i) out.slots[i] = &args.positional[i];
  for (const auto& kw : args.keyword) {
    // A linear search is enough because params holds at most BoundArgs::k_max names.
    auto it = std::find(params.begin(), params.end(), kw.name);
    if (it == params.end())
      return std::unexpected(
          make_error(ErrorKind::too_many_arguments,
                     fmt::format("`{}` got an unexpected keyword argument `{}`", what, kw.name)));
    auto idx = static_cast<std::size_t>(it - params.begin());
    // Catches a keyword naming a slot already filled, whether positionally or by an earlier
    // keyword.
    if (out[idx] != nullptr)
      return std::unexpected(
          make_error(ErrorKind::too_many_arguments,
                     fmt::format("`{}` got multiple values for argument `{}`", what, kw.name)));
    out.slots[idx] = &kw.value;
  }
  for (std::size_t i = 0; i < required; ++i) {
    if (out[i] == nullptr)
      return std::unexpected(make_error(
          ErrorKind::missing_argument,
          fmt::format("`{}` is missing the argument `{}`", what, *(params.begin() + i))));
  }
  return out;
}

std::expected<std::int64_t, Error> int_arg(const Value& v, std::string_view what) {
  // Booleans are accepted as integers, so true gives 1.
  if (v.is_int() || v.is_bool()) return v.as_int();
  if (v.is_undefined()) return std::unexpected(undefined_error(v));
  return std::unexpected(
      invalid(fmt::format("`{}` must be an integer, not {}", what, type_name(v))));
}

std::expected<std::int64_t, Error> int_arg_or(const Value* v, std::string_view what,
                                              std::int64_t fallback) {
  if (v == nullptr) return fallback;
  return int_arg(*v, what);
}

std::expected<std::string, Error> str_arg(const Value& v, std::string_view what) {
  if (v.is_string()) return v.as_string();
  if (v.is_undefined()) return std::unexpected(undefined_error(v));
  return std::unexpected(invalid(fmt::format("`{}` must be text, not {}", what, type_name(v))));
}

bool bool_arg_or(const Value* v, bool fallback) {
  if (v == nullptr) return fallback;
  // Truthiness is tested non-strictly; if it fails, as for a strict undefined, the fallback is
  // used.
  auto t = truthy(*v, false);
  return t.value_or(fallback);
}

Value text_like(const Value& like, std::string text) {
  return like.is_safe() ? Value::safe(std::move(text)) : Value(std::move(text));
}

bool is_plain_key(const Value& path) {
  if (!path.is_string()) return false;
  const std::string& p = path.as_string();
  // "name" is plain, while "a.b", "0", the empty string and any non-text value such as the integer
  // 3 are not.
  return !p.empty() && p.find('.') == std::string::npos && !(p[0] >= '0' && p[0] <= '9');
}

Value get_path(const Value& item, const Value& path, const Value* fallback) {
  // The common case, a single name, needs no splitting.
  if (is_plain_key(path)) {
    Value found;
    if (lookup_item(item, path, found)) return found;
    if (fallback != nullptr) return *fallback;
    return Value::undefined(path.as_string());
  }
  Value cur = item;
  auto step = [&](std::string_view part) {
    bool digits = !part.empty() && std::all_of(part.begin(), part.end(),
                                               [](char c) { return c >= '0' && c <= '9'; });
    // An all-digit part becomes an integer index, so "items.0" reads key "items" and then index 0.
    // Parts of 18 or more digits stay text keys, which keeps std::stoll within int64 range because
    // 17 digits are below 1e17.
    if (digits && part.size() < 18) {
      std::int64_t idx = std::stoll(std::string(part));
      cur = get_item(cur, Value(idx), part);
    } else {
      cur = get_item(cur, Value(std::string(part)), part);
    }
  };
  // An integer path is a single index and is not split.
  if (path.is_int()) {
    cur = get_item(cur, path, path.to_string());
  } else {
    // Any path other than text or an integer is split on the dots of its printed form.
    std::string p = path.is_string() ? path.as_string() : path.to_string();
    std::size_t start = 0;
    while (true) {
      std::size_t dot = p.find('.', start);
      step(std::string_view(p).substr(start, dot == std::string::npos ? dot : dot - start));
      // The walk stops at the first undefined step, so later parts are never looked up on an
      // undefined value.
      if (cur.is_undefined() || dot == std::string::npos) break;
      start = dot + 1;
    }
    if (cur.is_undefined() && cur.name().empty()) cur = Value::undefined(p);
    // An undefined result is named after the whole path, so an error reports "a.b.c" and not just
    // the failing part.
    if (cur.is_undefined()) cur = Value::undefined(p);
  }
  if (cur.is_undefined() && fallback != nullptr) return *fallback;
  return cur;
}

namespace {

// Sort key: the attribute (when given), text lower-cased unless case-sensitive.
struct KeyFn {
  const Value* attribute = nullptr;
  const Value* fallback = nullptr;
  bool case_sensitive = true;

  Value operator()(const Value& item) const {
    Value v = attribute != nullptr ? get_path(item, *attribute, fallback) : item;
    // operator() folds text to lower case for grouping and deduplication, whereas raw leaves keys
    // unfolded for sort and min/max, which fold only while comparing.
    if (!case_sensitive && v.is_string()) return Value(to_lower(v.as_string()));
    return v;
  }
  /// The key before case folding; sorting folds while comparing instead.
  Value raw(const Value& item) const {
    return attribute != nullptr ? get_path(item, *attribute, fallback) : item;
  }
};

// Stable sort with a comparison that can fail; the first failure is reported. Text keys
// compare case-insensitively unless `case_sensitive`.
std::expected<void, Error> sort_values(std::vector<std::pair<Value, Value>>& keyed, bool reverse,
                                       bool case_sensitive = true) {
  std::optional<Error> failure;
  auto less = [&](const std::pair<Value, Value>& x, const std::pair<Value, Value>& y) {
    // After the first failure every comparison answers false, so the sort just runs to its end and
    // the failure is reported afterwards.
    if (failure) return false;
    // Reversing by swapping the operands, and not by negating the result, keeps equal keys in
    // their original order.
    auto c = reverse ? compare_folded(y.first, x.first, case_sensitive)
                     : compare_folded(x.first, y.first, case_sensitive);
    if (!c) {
      failure = c.error();
      return false;
    }
    return *c < 0;
  };
  // Sorts of our own: stable, and safe even when a failed comparison leaves the ordering
  // inconsistent (the library sorts may then read out of bounds). Short lists, the usual
  // case, take an insertion sort that needs no buffer.
  if (keyed.size() <= 16) {
    // Each element moves left while it is strictly less than its neighbour, so equal keys never
    // pass each other. The outer loop stops once a comparison has failed.
    for (std::size_t i = 1; i < keyed.size() && !failure; ++i) {
      for (std::size_t j = i; j > 0 && less(keyed[j], keyed[j - 1]); --j)
        std::swap(keyed[j], keyed[j - 1]);
    }
    if (failure) return std::unexpected(*failure);
    return {};
  }
  std::vector<std::pair<Value, Value>> buffer(keyed.size());
  // Runs are merged bottom-up with widths 1, 2, 4 and so on, ping-ponging between keyed and
  // buffer. Twenty items take five passes, with widths 1, 2, 4, 8 and 16. Taking from the right
  // run only when it is strictly less keeps the sort stable, and the moved-from slots left in
  // buffer after each swap are overwritten on the next pass.
  for (std::size_t width = 1; width < keyed.size() && !failure; width *= 2) {
    for (std::size_t lo = 0; lo < keyed.size(); lo += 2 * width) {
      std::size_t mid = std::min(lo + width, keyed.size());
      std::size_t hi = std::min(lo + 2 * width, keyed.size());
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi)
        buffer[k++] = less(keyed[j], keyed[i]) ? std::move(keyed[j++]) : std::move(keyed[i++]);
      while (i < mid) buffer[k++] = std::move(keyed[i++]);
      while (j < hi) buffer[k++] = std::move(keyed[j++]);
    }
    keyed.swap(buffer);
  }
  if (failure) return std::unexpected(*failure);
  return {};
}

std::vector<Value> split_attributes(const Value* attribute) {
  std::vector<Value> out;
  // With no attribute or none the list is empty; a non-text attribute, such as an integer index,
  // is used as a single path.
  if (attribute == nullptr || attribute->is_none()) return out;
  if (!attribute->is_string()) {
    out.push_back(*attribute);
    return out;
  }
  const std::string& s = attribute->as_string();
  std::size_t start = 0;
  while (true) {
    // Commas split without trimming: "a,b" gives "a" and "b", "a, b" gives "a" and " b", and "a,"
    // gives "a" and an empty name.
    std::size_t comma = s.find(',', start);
    out.emplace_back(s.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

Result f_sort(Ctx& ctx, const CallArgs& args) {
  JINJA_TRY(a, bind_args("sort", args, {"value", "reverse", "case_sensitive", "attribute"}, 1));
  JINJA_TRY(items, iterate(*a[0], ctx.strict()));
  bool reverse = bool_arg_or(a[1], false);
  // Sorting is case-insensitive unless case_sensitive is given true.
  bool cs = bool_arg_or(a[2], false);
  auto attrs = split_attributes(a[3]);
  std::vector<std::pair<Value, Value>> keyed;
  keyed.reserve(items.size());
  for (auto& item : items) {
    Value key;
    // With several attributes each item's key is a list of its attribute values, so the comparison
    // works on whole lists.
    if (attrs.size() > 1) {
      List parts;
      for (const auto& at : attrs) parts.push_back(KeyFn{&at, nullptr, cs}.raw(item));
      key = Value(std::move(parts));
    } else {
      key = KeyFn{attrs.empty() ? nullptr : &attrs[0], nullptr, cs}.raw(item);
    }
    keyed.emplace_back(std::move(key), std::move(item));
  }
  JINJA_CHECK(sort_values(keyed, reverse, cs));
  List out;
  out.reserve(keyed.size());
  for (auto& [k, v] : keyed) out.push_back(std::move(v));
  return Value(std::move(out));
}

Result f_dictsort(Ctx&, const CallArgs& args) {
  JINJA_TRY(a, bind_args("dictsort", args, {"value", "case_sensitive", "by", "reverse"}, 1));
  if (!a[0]->is_map())
    return std::unexpected(invalid("dictsort expects a map, not " + std::string(type_name(*a[0]))));
  bool cs = bool_arg_or(a[1], false);
  // The sort is by key unless by says otherwise, and any text other than "key" or "value" is
  // refused.
  std::string by = "key";
  if (a[2] != nullptr) {
    JINJA_TRY(b, str_arg(*a[2], "by"));
    by = b;
  }
  if (by != "key" && by != "value")
    return std::unexpected(invalid("you can only sort by either 'key' or 'value'"));
  bool reverse = bool_arg_or(a[3], false);
  std::vector<std::pair<Value, Value>> keyed;
  keyed.reserve(a[0]->as_map().size());
  bool by_key = by == "key";
  for (const auto& [k, v] : a[0]->as_map()) {
    Value name(k);
    Value key = by_key ? name : v;
    // Built item by item: an initializer list would copy the name once more.
    List pair;
    pair.reserve(2);
    pair.push_back(std::move(name));
    pair.push_back(v);
    // Each result is a (name, value) tuple, while the sort key is either the name or the value.
    keyed.emplace_back(std::move(key), make_tuple(std::move(pair)));
  }
  JINJA_CHECK(sort_values(keyed, reverse, cs));
  List out;
  out.reserve(keyed.size());
  for (auto& [k, v] : keyed) out.push_back(std::move(v));
  return Value(std::move(out));
}

Result f_unique(Ctx& ctx, const CallArgs& args) {
  JINJA_TRY(a, bind_args("unique", args, {"value", "case_sensitive", "attribute"}, 1));
  JINJA_TRY(items, iterate(*a[0], ctx.strict()));
  // A none attribute counts as no attribute, so the items themselves are compared.
  KeyFn key{absent(a[2]) ? nullptr : a[2], nullptr, bool_arg_or(a[1], false)};
  List out;
  List seen;
  for (auto& item : items) {
    Value k = key(item);
    // Keys must be defined and hashable in the Python sense, so list and map keys are refused.
    if (k.is_undefined()) return std::unexpected(undefined_error(k));
    if (k.is_list() || k.is_map())
      return std::unexpected(invalid("unhashable type: " + std::string(type_name(k))));
    // Each key is compared against every earlier one, which makes the check quadratic in the
    // number of distinct keys. The first item of each key is kept, so ["A", "a", "b"] without case
    // sensitivity gives ["A", "b"].
    bool dup =
        std::any_of(seen.begin(), seen.end(), [&](const Value& s) { return equal_values(s, k); });
    if (dup) continue;
    seen.push_back(std::move(k));
    out.push_back(std::move(item));
  }
  return Value(std::move(out));
}

Result min_max(Ctx& ctx, const CallArgs& args, bool want_max) {
  JINJA_TRY(a,
            bind_args(want_max ? "max" : "min", args, {"value", "case_sensitive", "attribute"}, 1));
  JINJA_TRY(items, iterate(*a[0], ctx.strict()));
  // An empty sequence gives an undefined value carrying this message rather than an error.
  if (items.empty()) return Value::undefined("no aggregated item, sequence was empty");
  KeyFn key{absent(a[2]) ? nullptr : a[2], nullptr, bool_arg_or(a[1], false)};
  std::size_t best = 0;
  Value best_key = key.raw(items[0]);
  for (std::size_t i = 1; i < items.size(); ++i) {
    Value k = key.raw(items[i]);
    JINJA_TRY(c, compare_folded(k, best_key, key.case_sensitive));
    // The comparison is strict, so among equal keys the earliest item wins.
    if (want_max ? c > 0 : c < 0) {
      best = i;
      best_key = std::move(k);
    }
  }
  return items[best];
}

Result f_groupby(Ctx& ctx, const CallArgs& args) {
  JINJA_TRY(a, bind_args("groupby", args, {"value", "attribute", "default", "case_sensitive"}, 2));
  JINJA_TRY(items, iterate(*a[0], ctx.strict()));
  bool cs = bool_arg_or(a[3], false);
  const Value* fallback = absent(a[2]) ? nullptr : a[2];
  KeyFn key{a[1], fallback, cs};
  std::vector<std::pair<Value, Value>> keyed;
  for (auto& item : items) {
    // Keys are built with operator(), so text keys are already lower-cased when grouping ignores
    // case, and the sort below can compare them case-sensitively.
    keyed.emplace_back(key(item), std::move(item));
  }
  JINJA_CHECK(sort_values(keyed, false));
  List out;
  std::size_t i = 0;
  while (i < keyed.size()) {
    std::size_t j = i + 1;
    while (j < keyed.size()) {
      // Items are already sorted, so a group is a run of adjacent keys that compare equal. The
      // comparison can fail in strict mode.
      JINJA_TRY(same, equals(keyed[j].first, keyed[i].first, ctx.strict()));
      if (!same) break;
      ++j;
    }
    List group;
    for (std::size_t k = i; k < j; ++k) group.push_back(keyed[k].second);
    // The group shows the first item's own key, not its case-folded form.
    Value grouper = cs ? keyed[i].first : get_path(group.front(), *a[1], fallback);
    // Each group is a two-item list, the grouper and its items, tagged with k_group_tag.
    out.push_back(Value::from_payload(
        ValueKind::list, make_payload<List>(List{grouper, Value(std::move(group))}), k_group_tag));
    i = j;
  }
  return Value(std::move(out));
}

Result f_batch(Ctx& ctx, const CallArgs& args) {
  JINJA_TRY(a, bind_args("batch", args, {"value", "linecount", "fill_with"}, 2));
  JINJA_TRY(items, iterate(*a[0], ctx.strict()));
  JINJA_TRY(n, int_arg(*a[1], "linecount"));
  List out;
  List tmp;
  for (auto& item : items) {
    // A batch is closed once it holds linecount items. Five items with linecount 2 give [1, 2],
    // [3, 4] and [5], and with fill_with given the last becomes [5, fill].
    if (static_cast<std::int64_t>(tmp.size()) == n) {
      out.emplace_back(std::move(tmp));
      tmp = List{};
    }
    tmp.push_back(std::move(item));
  }
  if (!tmp.empty()) {
    // Only the final, short batch is padded.
    if (!absent(a[2]) && static_cast<std::int64_t>(tmp.size()) < n) {
      while (static_cast<std::int64_t>(tmp.size()) < n) tmp.push_back(*a[2]);
    }
    out.emplace_back(std::move(tmp));
  }
  return Value(std::move(out));
}

Result f_slice(Ctx& ctx, const CallArgs& args) {
  JINJA_TRY(a, bind_args("slice", args, {"value", "slices", "fill_with"}, 2));
  JINJA_TRY(seq, iterate(*a[0], ctx.strict()));
  JINJA_TRY(slices, int_arg(*a[1], "slices"));
  if (slices == 0) return std::unexpected(invalid("slice: the number of slices cannot be zero"));
  // The slice count is capped at k_max_size before the loop builds that many lists.
  if (slices > static_cast<std::int64_t>(k_max_size))
    return std::unexpected(invalid("slice: too many slices"));
  auto length = static_cast<std::int64_t>(seq.size());
  std::int64_t per = length / slices;
  std::int64_t extra = length % slices;
  if (per * slices > length) {  // Python floors towards negative infinity
    per -= 1;
    extra = length - per * slices;
  }
  std::int64_t offset = 0;
  List out;
  // The first `extra` slices take one more item each, and offset counts how many such slices have
  // passed. For 7 items and 3 slices, per is 2 and extra is 1, giving [0, 3), [3, 5) and [5, 7).
  for (std::int64_t k = 0; k < slices; ++k) {
    std::int64_t start = offset + k * per;
    if (k < extra) ++offset;
    std::int64_t end = offset + (k + 1) * per;
    auto s = slice(Value(seq), Value(start), Value(end), Value());
    if (!s) return s;
    List tmp = s->as_list();
    // The fill value is added only to the shorter slices, from index extra onwards, so all slices
    // end up the same length.
    if (!absent(a[2]) && k >= extra) tmp.push_back(*a[2]);
    out.emplace_back(std::move(tmp));
  }
  return Value(std::move(out));
}

Result f_first(Ctx& ctx, const CallArgs& args) {
  JINJA_TRY(a, bind_args("first", args, {"seq"}, 1));
  JINJA_TRY(items, iterate(*a[0], ctx.strict()));
  if (items.empty()) return Value::undefined("no first item, sequence was empty");
  return items.front();
}

// A random character of text or item of a list, drawn from the render's random source.
Result f_random(Ctx& ctx, const CallArgs& args) {
  JINJA_TRY(a, bind_args("random", args, {"seq"}, 1));
  const Value& seq = *a[0];
  if (seq.is_string()) {
    const std::string& text = seq.as_string();
    // Text is drawn by code point, not by byte, so a multi-byte character comes out whole.
    std::size_t n = code_point_count(text);
    if (n == 0) return Value::undefined("no random item, sequence was empty");
    std::size_t at = byte_offset_of(text, ctx.random().below(n));
    return Value(utf8_char_at(text, at));
  }
  if (seq.is_list() || seq.is_map()) {
    std::size_t n = seq.is_list() ? seq.as_list().size() : seq.as_map().size();
    if (n == 0) return Value::undefined("no random item, sequence was empty");
    if (seq.is_list()) return seq.as_list()[ctx.random().below(n)];
  }
  return std::unexpected(
      invalid(fmt::format("random expects a string or a list, not {}", type_name(seq))));
}

Result f_last(Ctx& ctx, const CallArgs& args) {
  JINJA_TRY(a, bind_args("last", args, {"seq"}, 1));
  JINJA_TRY(items, iterate(*a[0], ctx.strict()));
  if (items.empty()) return Value::undefined("no last item, sequence was empty");
  return items.back();
}

Result f_length(Ctx&, const CallArgs& args) {
  JINJA_TRY(a, bind_args("length", args, {"value"}, 1));
  JINJA_TRY(n, length(*a[0]));
  return Value(n);
}

Result f_list(Ctx& ctx, const CallArgs& args) {
  JINJA_TRY(a, bind_args("list", args, {"value"}, 1));
  JINJA_TRY(items, iterate(*a[0], ctx.strict()));
  return Value(std::move(items));
}

Result f_items(Ctx&, const CallArgs& args) {
  JINJA_TRY(a, bind_args("items", args, {"value"}, 1));
  // An undefined value gives an empty list; this is why items is among the filters that accept
  // undefined values.
  if (a[0]->is_undefined()) return Value(List{});
  if (!a[0]->is_map()) return std::unexpected(invalid("items expects a map"));
  List out;
  for (const auto& [k, v] : a[0]->as_map()) out.push_back(make_tuple(List{Value(k), v}));
  return Value(std::move(out));
}

Result f_reverse(Ctx& ctx, const CallArgs& args) {
  JINJA_TRY(a, bind_args("reverse", args, {"value"}, 1));
  if (a[0]->is_string()) {
    // Text is reversed character by character, so multi-byte characters survive, and the safe mark
    // is kept.
    auto chars = split_chars(a[0]->as_string());
    std::string out;
    for (auto it = chars.rbegin(); it != chars.rend(); ++it) out += *it;
    return text_like(*a[0], std::move(out));
  }
  JINJA_TRY(items, iterate(*a[0], ctx.strict()));
  std::reverse(items.begin(), items.end());
  return Value(std::move(items));
}

// The items to go through: a list is read in place (copying every item costs more than the
// filter's own work), anything else is converted into `owned`.
std::expected<const List*, Error> items_of(const Value& v, bool strict, List& owned) {
  // The returned pointer points into either `v` or `owned`, so both must outlive every use of it.
  if (v.is_list()) return &v.as_list();
  auto made = iterate(v, strict);
  if (!made) return std::unexpected(std::move(made).error());
  owned = std::move(*made);
  return &owned;
}

// The entry `key` of `m`. Maps of one list usually share their order of keys, so position `at`,
// where the key was last time, is tried first; `at` follows the key.
const Value* find_key_near(const Map& m, std::string_view key, std::size_t& at) {
  // If `at` is out of range or holds another key, a full position lookup follows. For example,
  // with items {a, b} and {a, b}, reading "b" finds position 1 by lookup on the first map and
  // straight away on the second.
  if (at < m.size() && same_key(m[at].first, key)) return &m[at].second;
  std::size_t i = m.position(key);
  if (i == m.size()) return nullptr;
  at = i;
  return &m[i].second;
}

Result f_sum(Ctx& ctx, const CallArgs& args) {
  JINJA_TRY(a, bind_args("sum", args, {"iterable", "attribute", "start"}, 1));
  List owned;
  JINJA_TRY(items, items_of(*a[0], ctx.strict(), owned));
  // Without a start value the total begins at the integer 0.
  Value total = a[2] != nullptr ? *a[2] : Value(std::int64_t{0});
  // A single-name attribute of a map is read in place; other paths go through get_path.
  const bool by_name = !absent(a[1]) && is_plain_key(*a[1]);
  std::size_t at = 0;
  Value held;
  // Texts and lists are added up in place: adding each to a copy of the total so far would
  // take time growing with the square of their number.
  std::string text_run;
  List list_run;
  bool in_text = false;
  bool in_list = false;
  auto settle = [&] {
    if (in_text) total = Value(std::move(text_run));
    if (in_list) total = Value(std::move(list_run));
    in_text = in_list = false;
  };
  for (const auto& item : *items) {
    const Value* v = &item;
    if (!absent(a[1])) {
      // Only a plain key on a map item takes the fast path; a missing key or any other item falls
      // back to get_path, which yields undefined.
      v = by_name && item.is_map() ? find_key_near(item.as_map(), a[1]->as_string(), at) : nullptr;
      if (v == nullptr) {
        held = get_path(item, *a[1], nullptr);
        v = &held;
      }
    }
    // A run of texts goes into one buffer, so a start of "" and items "a" and "b" build "ab" once
    // instead of a new copy per item. The size check happens before each append.
    if (v->kind() == ValueKind::string && (in_text || total.kind() == ValueKind::string)) {
      if (!in_text) text_run = total.as_string();
      in_text = true;
      if (text_run.size() + v->as_string().size() > k_max_size)
        return std::unexpected(invalid("text would be too large"));
      text_run += v->as_string();
      continue;
    }
    // A run of lists is gathered the same way, against k_max_items.
    if (v->is_list() && (in_list || total.is_list())) {
      if (!in_list) list_run = total.as_list();
      in_list = true;
      if (list_run.size() + v->as_list().size() > k_max_items)
        return std::unexpected(invalid("list would be too large"));
      list_run.insert(list_run.end(), v->as_list().begin(), v->as_list().end());
      continue;
    }
    // Before any other item, an open text or list run is written back to total so the general
    // rules see the sum so far.
    settle();
    // Numbers add up here; everything else (and integer overflow) takes the general rules.
    if (total.is_double() && v->is_number()) {
      total = Value(total.as_double() + v->as_double());
      continue;
    }
    if (total.is_int() && v->is_double()) {
      total = Value(total.as_double() + v->as_double());
      continue;
    }
    std::int64_t sum = 0;
    // Integers are added directly unless the sum overflows; the overflowing case goes to
    // arithmetic, whose own rules decide the result.
    if (total.is_int() && v->is_int() &&
        !__builtin_add_overflow(total.as_int(), v->as_int(), &sum)) {
      total = Value(sum);
      continue;
    }
    // Anything else, such as 0 plus text, is left to arithmetic, which reports its own failure.
    JINJA_TRY(r, arithmetic(Arith::add, total, *v, false));
    total = std::move(r);
  }
  settle();
  return total;
}

// Appends the joined text to `out`; tells whether it is safe text (escaping was on).
std::expected<bool, Error> join_into(Ctx& ctx, const CallArgs& args, std::string& out) {
  JINJA_TRY(a, bind_args("join", args, {"value", "d", "attribute"}, 1));
  List owned;
  JINJA_TRY(found, items_of(*a[0], ctx.strict(), owned));
  // With no separator given, items are joined with nothing between them.
  static const Value no_separator{std::string()};
  const Value& sep = a[1] != nullptr ? *a[1] : no_separator;
  if (!absent(a[2])) {
    List picked;
    picked.reserve(found->size());
    // Picked attribute values may be undefined; the strict check below rejects them before
    // anything is written.
    for (const auto& i : *found) picked.push_back(get_path(i, *a[2], nullptr));
    owned = std::move(picked);
    found = &owned;
  }
  const List& items = *found;
  for (const auto& i : items)
    if (i.is_undefined() && ctx.strict()) return std::unexpected(undefined_error(i));
  // Escaping applies only when autoescape is on and the separator or an item is already safe. Then
  // unsafe parts are escaped and the whole result is marked safe; otherwise everything is printed
  // as is.
  bool escape = ctx.autoescape() &&
                (sep.is_safe() || std::any_of(items.begin(), items.end(),
                                              [](const Value& v) { return v.is_safe(); }));
  std::size_t start = out.size();
  auto add = [&](const Value& v) {
    if (escape && !v.is_safe()) {
      append_escaped(out, v.to_string());
    } else {
      append_printed(out, v);
    }
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) add(sep);
    add(items[i]);
    // The limit counts only the text this call added to out, and it is checked after each item.
    if (out.size() - start > k_max_size)
      return std::unexpected(invalid("joined text would be too large"));
  }
  return escape;
}

Result f_join(Ctx& ctx, const CallArgs& args) {
  std::string out;
  JINJA_TRY(safe, join_into(ctx, args, out));
  return safe ? Value::safe(std::move(out)) : Value(std::move(out));
}

// ---- map / select / reject ----

Result f_map(Ctx& ctx, const CallArgs& args) {
  // map parses its own arguments because extra positional and keyword arguments are forwarded to
  // the named filter.
  if (args.positional.empty())
    return std::unexpected(make_error(ErrorKind::missing_argument, "`map` needs a value"));
  // A false value (none, 0, empty) maps to nothing without being iterated.
  JINJA_TRY(nonempty, truthy(args.positional[0], ctx.strict()));
  if (!nonempty) return Value(List{});
  List owned;
  JINJA_TRY(found, items_of(args.positional[0], ctx.strict(), owned));
  const List& items = *found;
  List out;
  out.reserve(items.size());
  // With only the value positional, map reads the attribute keyword and refuses any keyword other
  // than attribute and default.
  if (args.positional.size() == 1) {
    const Value* attribute = args.find("attribute");
    if (attribute == nullptr)
      return std::unexpected(
          make_error(ErrorKind::missing_argument, "`map` requires a filter name or an attribute"));
    const Value* fallback = args.find("default");
    for (const auto& kw : args.keyword) {
      if (kw.name != "attribute" && kw.name != "default")
        return std::unexpected(
            make_error(ErrorKind::too_many_arguments,
                       fmt::format("`map` got an unexpected keyword argument `{}`", kw.name)));
    }
    for (const auto& item : items) out.push_back(get_path(item, *attribute, fallback));
    return Value(std::move(out));
  }
  JINJA_TRY(name, str_arg(args.positional[1], "filter name"));
  // The copy starts at the filter name, whose slot is overwritten with each item. The named filter
  // therefore receives the item followed by the remaining positional arguments, plus the original
  // keywords.
  std::vector<Value> call(args.positional.begin() + 1, args.positional.end());
  for (const auto& item : items) {
    call[0] = item;
    JINJA_TRY(v, ctx.filter(name, CallArgs{call, args.keyword}));
    out.push_back(std::move(v));
  }
  return Value(std::move(out));
}

Result select_reject(Ctx& ctx, const CallArgs& args, bool by_attribute, bool keep_when) {
  const char* what =
      by_attribute ? (keep_when ? "selectattr" : "rejectattr") : (keep_when ? "select" : "reject");
  if (args.positional.empty())
    return std::unexpected(
        make_error(ErrorKind::missing_argument, fmt::format("`{}` needs a value", what)));
  JINJA_TRY(nonempty, truthy(args.positional[0], ctx.strict()));
  if (!nonempty) return Value(List{});
  JINJA_TRY(items, iterate(args.positional[0], ctx.strict()));
  // Positional arguments are laid out as the value, then the attribute for the *attr forms, then
  // an optional test name, then that test's arguments.
  std::size_t next = 1;
  const Value* attribute = nullptr;
  if (by_attribute) {
    if (args.positional.size() < 2)
      return std::unexpected(make_error(ErrorKind::missing_argument,
                                        fmt::format("`{}` is missing the attribute", what)));
    attribute = &args.positional[1];
    next = 2;
  }
  std::optional<std::string> test_name;
  if (args.positional.size() > next) {
    JINJA_TRY(name, str_arg(args.positional[next], "test name"));
    test_name = name;
    ++next;
  }
  std::vector<Value> call;
  // The first slot is left for the subject of each test call.
  call.emplace_back();
  call.insert(call.end(), args.positional.begin() + static_cast<std::ptrdiff_t>(next),
              args.positional.end());
  List out;
  for (const auto& item : items) {
    Value subject = attribute != nullptr ? get_path(item, *attribute, nullptr) : item;
    bool passed;
    if (test_name) {
      call[0] = subject;
      JINJA_TRY(t, ctx.test(*test_name, CallArgs{call, args.keyword}));
      passed = t;
    } else {
      JINJA_TRY(t, truthy(subject, ctx.strict()));
      passed = t;
    }
    // The test runs on the attribute, but the whole item is what is kept.
    if (passed == keep_when) out.push_back(item);
  }
  return Value(std::move(out));
}

Result f_attr(Ctx&, const CallArgs& args) {
  JINJA_TRY(a, bind_args("attr", args, {"obj", "name"}, 2));
  JINJA_TRY(name, str_arg(*a[1], "name"));
  const Value& obj = *a[0];
  // On an ordinary map only the method names items, keys, values and get resolve. Any other name
  // is undefined even when the map has that key, so {"a": 1}|attr("a") is undefined; namespaces
  // read their keys.
  if (obj.is_map() && !is_namespace(obj)) {
    static constexpr std::string_view methods[] = {"items", "keys", "values", "get"};
    if (std::find(std::begin(methods), std::end(methods), name) != std::end(methods))
      return get_attr(obj, name, name);
    return Value::undefined(name);
  }
  return get_attr(obj, name, name);
}

// ---- numbers ----

Result f_abs(Ctx&, const CallArgs& args) {
  JINJA_TRY(a, bind_args("abs", args, {"x"}, 1));
  const Value& v = *a[0];
  if (v.is_double()) return Value(std::fabs(v.as_double()));
  if (v.is_int() || v.is_bool()) {
    // The most negative int64 has no positive counterpart, so abs refuses it rather than
    // overflowing.
    if (v.as_int() == std::numeric_limits<std::int64_t>::min())
      return std::unexpected(invalid("integer overflow in abs"));
    return Value(v.as_int() < 0 ? -v.as_int() : v.as_int());
  }
  return std::unexpected(invalid("bad operand type for abs: " + std::string(type_name(v))));
}

// Python's round(x, n): correctly rounded, ties to even on the exact binary value.
double py_round(double x, std::int64_t n) {
  if (!std::isfinite(x)) return x;
  // For n above 300 the value is returned unchanged.
  if (n > 300) return x;
  // The nearest integer to the exact x*10^n over 10^n (both exact, so the division rounds
  // once, as rounding the decimal to a double does).
  if (auto k = scaled_nearest(x, n); k && n >= 0 && n <= 9) {
    return std::copysign(*k / k_small_powers_of_ten[n], x);
  }
  if (n >= 0) {
    // Printing with n decimals rounds the exact binary value half to even, as Python does.
    char buf[400];
    // A 400-byte buffer leaves room for the fixed digits of a finite double with up to 300
    // decimals.
    auto res =
        std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, static_cast<int>(n));
    double out = x;
    std::from_chars(buf, res.ptr, out);
    return out;
  }
  // Rounding at more than 308 places left of the point gives a zero that keeps x's sign.
  if (n < -308) return 0.0 * x;
  double pow10 = std::pow(10.0, static_cast<double>(-n));
  double y = x / pow10;
  // nearbyint uses the current rounding mode, ties to even by default. Rounding 1250 to -2 gives
  // 12.5, then 12, then 1200.
  double z = std::nearbyint(y);
  return z * pow10;
}

Result f_round(Ctx&, const CallArgs& args) {
  JINJA_TRY(a, bind_args("round", args, {"value", "precision", "method"}, 1));
  JINJA_TRY(precision, int_arg_or(a[1], "precision", 0));
  std::string method = "common";
  if (a[2] != nullptr) {
    JINJA_TRY(m, str_arg(*a[2], "method"));
    method = m;
  }
  if (method != "common" && method != "ceil" && method != "floor")
    return std::unexpected(invalid("method must be common, ceil or floor"));
  const Value& v = *a[0];
  if (!v.is_number() && !v.is_bool())
    return std::unexpected(invalid("round expects a number, not " + std::string(type_name(v))));
  if (method == "common") {
    if (!v.is_double()) {
      // Integers and booleans with a non-negative precision are returned as integers unchanged; a
      // negative precision rounds through a double.
      if (precision >= 0) return Value(v.as_int());
      double r = py_round(static_cast<double>(v.as_int()), precision);
      return Value(static_cast<std::int64_t>(r));
    }
    return Value(py_round(v.as_double(), precision));
  }
  // ceil and floor scale, round and unscale in doubles, even for integers. With precision 2, floor
  // turns 2.345 into 234.5, then 234, then 2.34.
  double scale = std::pow(10.0, static_cast<double>(precision));
  double x = v.as_double() * scale;
  x = method == "ceil" ? std::ceil(x) : std::floor(x);
  return Value(x / scale);
}

// Python's int(text, base): optional sign, underscores between digits, a prefix for the base.
std::optional<std::int64_t> parse_int(std::string_view s, int base) {
  s = strip(s);
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.size() > 2 && s[0] == '0') {
    // OR-ing with 0x20 lower-cases an ASCII letter, so 'X', 'O' and 'B' prefixes are recognised
    // too.
    char p = static_cast<char>(s[1] | 0x20);
    int pb = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 0;
    // A prefix is taken only when it matches the base or the base is 0. "0x_1F" in base 16 gives
    // 31, while "0x" alone is too short to count as a prefix and fails on the 'x'.
    if (pb != 0 && (base == pb || base == 0)) {
      base = pb;
      s.remove_prefix(2);
      if (!s.empty() && s[0] == '_') s.remove_prefix(1);
    }
  }
  if (base == 0) base = 10;
  if (s.empty()) return std::nullopt;
  std::int64_t value = 0;
  // Starting as if after an underscore rejects a leading "_", the check inside rejects doubled
  // underscores as in "1__0", and the check after the loop rejects a trailing one.
  bool last_underscore = true;
  for (char c : s) {
    if (c == '_') {
      if (last_underscore) return std::nullopt;
      last_underscore = true;
      continue;
    }
    int d = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'z') ? c - 'a' + 10
            : (c >= 'A' && c <= 'Z') ? c - 'A' + 10
                                     : 99;
    if (d >= base) return std::nullopt;
    // Overflow of the magnitude makes the text unparsable as an integer rather than wrapping.
    if (__builtin_mul_overflow(value, base, &value) || __builtin_add_overflow(value, d, &value))
      return std::nullopt;
    last_underscore = false;
  }
  if (last_underscore) return std::nullopt;
  return neg ? -value : value;
}

// Python's float(text): decimal or exponent notation, inf/nan words, underscores.
std::optional<double> parse_float(std::string_view s) {
  s = strip(s);
  std::string clean;
  char prev = '\0';
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      // An underscore is dropped only between two digits, as in "1_000.5"; any other underscore
      // makes the text invalid.
      bool ok =
          prev >= '0' && prev <= '9' && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9';
      if (!ok) return std::nullopt;
    } else {
      clean += c;
    }
    prev = c;
  }
  if (clean.empty()) return std::nullopt;
  std::string lower = to_lower(clean);
  std::string_view body = lower;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  // The word checks run on the lower-cased text, so "-Infinity" and "NaN" are accepted.
  if (body == "inf" || body == "infinity") return neg ? -HUGE_VAL : HUGE_VAL;
  if (body == "nan") return std::nan("");
  // Only digits, one point, and an exponent are allowed (no hex floats).
  bool digit = false, point = false, exp = false;
  // The grammar check accepts ".5", "1." and "1e-5", but rejects "e5" and "1e" because an exponent
  // needs digits before and after it.
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point && !exp) {
      point = true;
    } else if (c == 'e' && digit && !exp) {
      exp = true;
      digit = false;
      if (i + 1 < body.size() && (body[i + 1] == '+' || body[i + 1] == '-')) ++i;
    } else {
      return std::nullopt;
    }
  }
  if (!digit) return std::nullopt;
  // strtod gets the underscore-free text, which the check above has already confined to decimal
  // notation.
  return std::strtod(clean.c_str(), nullptr);
}

std::optional<double> float_of(const Value& v) {
  if (v.is_number() || v.is_bool()) return v.as_double();
  if (v.is_string()) return parse_float(v.as_string());
  return std::nullopt;
}

Result f_int(Ctx&, const CallArgs& args) {
  JINJA_TRY(a, bind_args("int", args, {"value", "default", "base"}, 1));
  Value fallback = a[1] != nullptr ? *a[1] : Value(std::int64_t{0});
  JINJA_TRY(base, int_arg_or(a[2], "base", 10));
  const Value& v = *a[0];
  // Integers and booleans pass through unchanged, whatever the base.
  if (v.is_int() || v.is_bool()) return Value(v.as_int());
  if (v.is_string()) {
    // The base is checked only when text is to be parsed.
    if (base != 0 && (base < 2 || base > 36))
      return std::unexpected(invalid("int() base must be >= 2 and <= 36, or 0"));
    if (auto i = parse_int(v.as_string(), static_cast<int>(base))) return Value(*i);
  }
  // Text that is not an integer is tried as a float, so "3.7" gives 3. Anything unconvertible,
  // infinite or NaN gives the default, which is 0 unless given.
  auto d = float_of(v);
  if (!d || !std::isfinite(*d)) return fallback;
  double t = std::trunc(*d);
  // Both bounds are 2^63; a truncated value outside them cannot be converted to int64.
  if (t >= 9.2233720368547758e18 || t < -9.2233720368547758e18)
    return std::unexpected(invalid("integer overflow converting a float"));
  return Value(static_cast<std::int64_t>(t));
}

Result f_float(Ctx&, const CallArgs& args) {
  JINJA_TRY(a, bind_args("float", args, {"value", "default"}, 1));
  Value fallback = a[1] != nullptr ? *a[1] : Value(0.0);
  if (auto d = float_of(*a[0])) return Value(*d);
  return fallback;
}

Result f_filesizeformat(Ctx&, const CallArgs& args) {
  JINJA_TRY(a, bind_args("filesizeformat", args, {"value", "binary"}, 1));
  auto bytes = float_of(*a[0]);
  if (!bytes)
    return std::unexpected(
        invalid("filesizeformat expects a number, not " + std::string(type_name(*a[0]))));
  bool binary = bool_arg_or(a[1], false);
  double base = binary ? 1024 : 1000;
  static constexpr std::string_view dec[] = {"kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
  static constexpr std::string_view bin[] = {"KiB", "MiB", "GiB", "TiB",
                                             "PiB", "EiB", "ZiB", "YiB"};
  double b = *bytes;
  // Exactly one byte is singular. Other values below the base are printed truncated to an integer,
  // as in "999 Bytes".
  if (b == 1) return Value("1 Byte");
  if (b < base) {
    if (std::isnan(b)) return std::unexpected(invalid("cannot convert float NaN to integer"));
    return Value(fmt::format("{} Bytes", static_cast<std::int64_t>(b)));
  }
  double unit = base;
  std::string_view prefix;
  // Each step moves to the next unit and stops at the first one the size is below. For 1500 in
  // decimal units the first step already stops with a unit of 1e6 and prefix kB, giving 1000 *
  // 1500 / 1e6, so "1.5 kB".
  for (int i = 0; i < 8; ++i) {
    unit = std::pow(base, i + 2);
    prefix = binary ? bin[i] : dec[i];
    if (b < unit) break;
  }
  return Value(fmt::format("{:.1f} {}", base * b / unit, prefix));
}

// ---- default ----

Result f_default(Ctx& ctx, const CallArgs& args) {
  JINJA_TRY(a, bind_args("default", args, {"value", "default_value", "boolean"}, 1));
  // The fallback is built only when it is the answer: copies of values cost atomic updates.
  auto fallback = [&] { return a[1] != nullptr ? *a[1] : Value(std::string()); };
  const Value& v = *a[0];
  // An undefined value always takes the fallback, which is empty text unless given. With boolean
  // true, any false value such as 0 or "" takes it as well.
  if (v.is_undefined()) return fallback();
  if (bool_arg_or(a[2], false)) {
    JINJA_TRY(t, truthy(v, ctx.strict()));
    if (!t) return fallback();
  }
  return v;
}

}  // namespace

void register_text_filters(BuiltinTable& table);
void register_text_filter_writers(TextWriterTable& table);

void register_filters(BuiltinTable& t) {
  t["abs"] = f_abs;
  t["attr"] = f_attr;
  t["batch"] = f_batch;
  t["default"] = f_default;
  // "d" and "count" are aliases sharing the same functions as default and length.
  t["d"] = f_default;
  t["dictsort"] = f_dictsort;
  t["first"] = f_first;
  t["last"] = f_last;
  t["float"] = f_float;
  t["int"] = f_int;
  t["filesizeformat"] = f_filesizeformat;
  t["groupby"] = f_groupby;
  t["items"] = f_items;
  t["join"] = f_join;
  t["length"] = f_length;
  t["count"] = f_length;
  t["list"] = f_list;
  t["map"] = f_map;
  t["max"] = [](Ctx& c, const CallArgs& a) { return min_max(c, a, true); };
  t["min"] = [](Ctx& c, const CallArgs& a) { return min_max(c, a, false); };
  t["random"] = f_random;
  t["reverse"] = f_reverse;
  t["round"] = f_round;
  t["select"] = [](Ctx& c, const CallArgs& a) { return select_reject(c, a, false, true); };
  t["reject"] = [](Ctx& c, const CallArgs& a) { return select_reject(c, a, false, false); };
  t["selectattr"] = [](Ctx& c, const CallArgs& a) { return select_reject(c, a, true, true); };
  t["rejectattr"] = [](Ctx& c, const CallArgs& a) { return select_reject(c, a, true, false); };
  t["slice"] = f_slice;
  t["sort"] = f_sort;
  t["sum"] = f_sum;
  t["unique"] = f_unique;
  register_text_filters(t);
}

void register_text_writers(TextWriterTable& t) {
  t["join"] = [](Ctx& ctx, const CallArgs& args, std::string& out) -> std::expected<void, Error> {
    // The writer discards the safe flag: with escaping on, join_into has already escaped the
    // unsafe parts as it wrote them into out.
    JINJA_TRY(safe, join_into(ctx, args, out));
    (void)safe;
    return {};
  };
  register_text_filter_writers(t);
}

bool filter_accepts_undefined(std::string_view name) {
  // These three names are the standard filters that receive undefined values without the
  // undefined-argument check failing first.
  return name == "default" || name == "d" || name == "items";
}

}  // namespace jinja::detail
