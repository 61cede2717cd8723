#pragma once

// Payloads behind jinja::Value and the engine-internal helpers that reach into them.

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "jinja/jinja.hpp"

namespace jinja::detail {

/// A block for a value payload: small ones come from the calling thread's free list.
void* pool_allocate(std::size_t bytes);
/// Gives back a block from pool_allocate; `bytes` as asked for there.
void pool_free(void* block, std::size_t bytes) noexcept;

/// Allocator for value payloads: a render makes and drops thousands of short texts and small
/// lists, and the general allocator's bookkeeping for them showed in profiles.
template <class T>
struct PoolAllocator {
  using value_type = T;
  PoolAllocator() = default;
  /// Rebinding copy.
  template <class U>
  PoolAllocator(const PoolAllocator<U>&) noexcept {}
  /// Storage for `n` objects.
  T* allocate(std::size_t n) { return static_cast<T*>(pool_allocate(n * sizeof(T))); }
  /// Returns storage from allocate.
  void deallocate(T* p, std::size_t n) noexcept { pool_free(p, n * sizeof(T)); }
  /// Every pool allocator can free what another allocated.
  template <class U>
  bool operator==(const PoolAllocator<U>&) const noexcept {
    return true;
  }
};

/// make_shared for value payloads, drawing on the pool.
template <class T, class... Args>
std::shared_ptr<T> make_payload(Args&&... args) {
  return std::allocate_shared<T>(PoolAllocator<T>{}, std::forward<Args>(args)...);
}

/// Whether `n` bytes at `p` and `q` agree, for sizeof(Word) <= n <= 2 * sizeof(Word): the first
/// and the last word are compared (they overlap for shorter keys).
template <class Word>
[[gnu::always_inline]] inline bool same_ends(const char* p, const char* q, std::size_t n) noexcept {
  Word x1, y1, x2, y2;
  std::memcpy(&x1, p, sizeof(Word));
  std::memcpy(&y1, q, sizeof(Word));
  std::memcpy(&x2, p + n - sizeof(Word), sizeof(Word));
  std::memcpy(&y2, q + n - sizeof(Word), sizeof(Word));
  return ((x1 ^ y1) | (x2 ^ y2)) == 0;
}

/// Key equality for the engine's short-name lookups: most mismatches differ in length, which
/// is checked before any byte.
[[gnu::always_inline]] inline bool same_key(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  if (n > 16) return std::memcmp(a.data(), b.data(), n) == 0;
  if (n >= 8) return same_ends<std::uint64_t>(a.data(), b.data(), n);
  if (n >= 4) return same_ends<std::uint32_t>(a.data(), b.data(), n);
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}
/// Whether `s` is exactly the literal `word`; the length is known, so no library call is made.
template <std::size_t N>
inline bool is_word(std::string_view s, const char (&word)[N]) noexcept {
  return s.size() == N - 1 && __builtin_memcmp(s.data(), word, N - 1) == 0;
}

/// Tag of a list made by groupby: a (grouper, list) pair with those attribute names.
inline constexpr std::int64_t k_group_tag = 1;
/// Tag of a list written as a tuple `(a, b)` or produced as pairs (items); `%` formatting takes
/// a tuple as its arguments and any other list as a single argument.
inline constexpr std::int64_t k_tuple_tag = 2;

/// A list value tagged as a tuple.
inline Value make_tuple(List items) {
  return Value::from_payload(ValueKind::list, make_payload<List>(std::move(items)), k_tuple_tag);
}
/// Whether a list value is a tuple (a tuple literal, a pair from items(), a group).
inline bool is_tuple(const Value& v) {
  return v.is_list() && (v.as_int() == k_tuple_tag || v.as_int() == k_group_tag);
}

/// What a callable is, for printing and for the tests that tell them apart.
enum class CallableFlavour : std::uint8_t { function, macro, method, object, loop };

/// Payload of a map value; namespaces are maps that accept attribute assignment.
struct MapBox {
  Map map;
  bool is_namespace = false;
};

/// Payload of a callable value.
struct CallableBox {
  std::string name;
  Function fn;
  CallableFlavour flavour = CallableFlavour::function;
  /// Attribute lookup on the object (cycler.current, macro.name); may be empty.
  std::function<std::optional<Value>(std::string_view)> attribute;
  /// Methods: the value the method was looked up on.
  Value receiver;
  /// Loops: the evaluator's loop state, for reading loop.index without a call.
  const void* loop_state = nullptr;
  /// Macros: the evaluator's definition, for calling it without going through `fn`.
  const void* macro_def = nullptr;
  /// Standard globals: the Builtin that `fn` calls, for the evaluator to call with the render.
  const void* builtin = nullptr;
};

/// A map value that accepts attribute assignment (`namespace()`).
Value make_namespace(Map map);
/// Whether a map value is a namespace.
inline bool is_namespace(const Value& v) {
  return v.is_map() && static_cast<const MapBox*>(v.payload().get())->is_namespace;
}
/// The entries of a value already known to be a map, read without the kind dispatch.
inline const Map& map_of(const Value& v) {
  return static_cast<const MapBox*>(v.payload().get())->map;
}
/// Mutable access to the map of a namespace value; the value must be a map.
Map& mutable_map(const Value& v);
/// A callable with a flavour and an optional attribute lookup.
Value make_callable(std::string name, Function fn, CallableFlavour flavour,
                    std::function<std::optional<Value>(std::string_view)> attribute = {});
/// A method of a plain value, bound to it (`"a".upper`); the evaluator dispatches the call.
Value make_method(const Value& receiver, std::string_view name);
/// The callable payload, or nullptr.
inline const CallableBox* callable_box(const Value& v) {
  return v.is_callable() ? static_cast<const CallableBox*>(v.payload().get()) : nullptr;
}

/// Python's repr of a float: shortest round-trip digits, ".0" on whole numbers, exponent form
/// outside 1e-4 <= |x| < 1e16.
std::string format_double(double d);
/// Appends format_double(d) to `out`.
void append_double(std::string& out, double d);

/// Appends `t` to `out`. Template text comes in short pieces, which are copied with a few word
/// moves instead of a library call.
[[gnu::always_inline]] inline void append_text(std::string& out, std::string_view t) {
  const std::size_t k = t.size();
  const std::size_t n = out.size();
  if (k > 16 || out.capacity() - n < k) {
    out.append(t);
    return;
  }
  out.resize_and_overwrite(n + k, [&](char* p, std::size_t size) {
    char* d = p + n;
    const char* s = t.data();
    // Two moves that overlap where the length is not a whole number of words.
    if (k >= 8) {
      std::memcpy(d, s, 8);
      std::memcpy(d + k - 8, s + k - 8, 8);
    } else if (k >= 4) {
      std::memcpy(d, s, 4);
      std::memcpy(d + k - 4, s + k - 4, 4);
    } else if (k >= 2) {
      std::memcpy(d, s, 2);
      std::memcpy(d + k - 2, s + k - 2, 2);
    } else if (k == 1) {
      *d = *s;
    }
    return size;
  });
}

/// "00", "01", ... "99": decimal digits are written two at a time.
inline constexpr auto k_digit_pairs = [] {
  std::array<char, 200> t{};
  for (std::size_t i = 0; i < 100; ++i) {
    t[2 * i] = static_cast<char>('0' + i / 10);
    t[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}();
/// Writes the two digits of `k` (below 100) just before `p`, which moves back over them.
inline void put_digit_pair(char*& p, std::uint64_t k) {
  p -= 2;
  std::memcpy(p, k_digit_pairs.data() + 2 * k, 2);
}
/// Writes the decimal digits of `k` just before `p`, which moves back over them.
inline void put_digits(char*& p, std::uint64_t k) {
  for (; k >= 100; k /= 100) put_digit_pair(p, k % 100);
  if (k >= 10) {
    put_digit_pair(p, k);
  } else {
    *--p = static_cast<char>('0' + k);
  }
}
/// Appends the decimal form of `i` to `out`.
[[gnu::always_inline]] inline void append_int(std::string& out, std::int64_t i) {
  char buf[24];
  char* const end = buf + sizeof buf;
  char* p = end;
  put_digits(p, i < 0 ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i));
  if (i < 0) *--p = '-';
  out.append(p, static_cast<std::size_t>(end - p));
}
/// Appends the printed form of `v` to `out`.
void append_printed(std::string& out, const Value& v);
/// How a JSON string literal is written: as printed values show it (UTF-8 kept; quotes,
/// backslashes and control characters escaped), or as tojson writes it (additionally everything
/// outside ASCII and the HTML-significant < > & ', as \uXXXX).
enum class JsonText : std::uint8_t { printed, ascii_html_safe };
/// Appends `text` as a quoted JSON string literal to `out`.
void append_json_string(std::string& out, std::string_view text, JsonText mode);
/// Appends `text` HTML-escaped (& < > " ') to `out`.
void append_escaped(std::string& out, std::string_view text);

}  // namespace jinja::detail
