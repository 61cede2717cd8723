#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace vorla::doc {

/// Where something begins in a document: 1-based line and column; 0 means unknown.
struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

/// A TOML date, time, date-time or offset date-time; the parts a document left out are absent.
struct DateTime {
  /// Calendar date part.
  struct Date {
    std::int32_t year = 0;
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    bool operator==(const Date&) const = default;
  };
  /// Time-of-day part.
  struct Time {
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
    std::uint32_t nanosecond = 0;
    bool operator==(const Time&) const = default;
  };
  std::optional<Date> date;
  std::optional<Time> time;
  /// Offset from UTC in minutes; absent for local date-times.
  std::optional<std::int16_t> offset_minutes;

  /// Field-by-field equality, as TOML compares date-times.
  bool operator==(const DateTime&) const = default;
};

/// RFC 3339 text of a date-time, e.g. "1979-05-27T07:32:00Z" or "07:32:00.5".
std::string to_rfc3339(const DateTime& value);

/// A TOML value (text, integer, float, boolean, date-time, array, table) kept as written.
/// Equality is TOML's: same type and value, floats numerically (NaN equals nothing), arrays
/// element by element, tables key by key; the position takes no part.
struct Value {
  using Array = std::vector<Value>;
  /// Tables are ordered by key, byte by byte.
  using Table = std::map<std::string, Value, std::less<>>;
  using Data = std::variant<std::string, std::int64_t, double, bool, DateTime, Array, Table>;

  /// The value itself.
  Data data = Table{};
  /// Where the value begins in the document it came from, when it came from one.
  Position where{};

  /// An empty table.
  Value() = default;
  /// Text.
  Value(std::string text) : data(std::move(text)) {}
  /// Text.
  Value(const char* text) : data(std::string(text)) {}
  /// An integer.
  template <class I>
  requires(std::integral<I> && !std::same_as<I, bool>) Value(I number)
      : data(static_cast<std::int64_t>(number)) {}
  /// A float.
  Value(double number) : data(number) {}
  /// A boolean.
  Value(bool flag) : data(flag) {}
  /// A date-time.
  Value(DateTime when) : data(when) {}
  /// An array.
  Value(Array items) : data(std::move(items)) {}
  /// A table.
  Value(Table entries) : data(std::move(entries)) {}

  /// The alternative of type T, or nullptr when the value holds another type.
  template <class T>
  const T* get() const {
    return std::get_if<T>(&data);
  }
  /// The alternative of type T, or nullptr when the value holds another type.
  template <class T>
  T* get() {
    return std::get_if<T>(&data);
  }

  /// TOML equality (see the type's comment).
  friend bool operator==(const Value& a, const Value& b) { return a.data == b.data; }
};

/// The text form of a value: text as it is, every other value in TOML's inline notation
/// (`8080`, `80.0`, `true`, `["a", "b"]`, `{ port = 1 }`).
std::string to_text(const Value& value);

/// How a value is named in a type-mismatch message: `string "x"`, "integer `3`", "sequence", ...
std::string describe_unexpected(const Value& value);

}  // namespace vorla::doc
