#pragma once

// Turns documents into template values with the key names and enumeration words of their files:
// each document struct is walked through the same field list its decoder reads.

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "doc/traits.hpp"
#include "doc/value.hpp"
#include "doc/words.hpp"
#include "jinja/jinja.hpp"

namespace vorla::render {

/// A TOML value as a template value: tables become maps (key order), arrays lists, date-times
/// their RFC 3339 text.
jinja::Value to_template_value(const doc::Value& value);

template <class T>
jinja::Value to_template_value(const T& value);

namespace detail {

/// The visitor handed to a document's field list: records each key with its value's
/// template form, absent optional values as none.
class FieldWriter {
 public:
  explicit FieldWriter(jinja::Map& out) : m_out(out) {}

  template <class T>
  void required(std::string_view key, const T& member) {
    m_out.set(std::string(key), to_template_value(member));
  }
  template <class T>
  void optional(std::string_view key, const T& member) {
    required(key, member);
  }

 private:
  jinja::Map& m_out;
};

template <class T>
jinja::Map struct_fields(const T& value) {
  jinja::Map out;
  FieldWriter writer(out);
  // The field list is written once for reading and writing alike and takes its members by
  // mutable reference; the writer only reads them.
  const_cast<T&>(value).fields(writer);
  return out;
}

}  // namespace detail

template <class T>
jinja::Value to_template_value(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return jinja::Value(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return jinja::Value(value);
  } else if constexpr (std::is_integral_v<T>) {
    return jinja::Value(static_cast<std::int64_t>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    return jinja::Value(static_cast<double>(value));
  } else if constexpr (doc::HasWords<T>) {
    return jinja::Value(std::string(doc::word_of(value)));
  } else if constexpr (doc::OptionalField<T>) {
    return value ? to_template_value(*value) : jinja::Value::none();
  } else if constexpr (doc::VectorField<T>) {
    jinja::List items;
    items.reserve(value.size());
    for (const auto& item : value) items.push_back(to_template_value(item));
    return jinja::Value(std::move(items));
  } else if constexpr (doc::MapField<T>) {
    jinja::Map map;
    for (const auto& [key, item] : value) map.set(key, to_template_value(item));
    return jinja::Value(std::move(map));
  } else if constexpr (doc::TaggedUnion<T>) {
    return std::visit(
        [](const auto& form) {
          jinja::Map map;
          map.set(std::string(T::k_tag), jinja::Value(std::string(form.k_tag_word)));
          for (const auto& [key, item] : detail::struct_fields(form)) map.set(key, item);
          return jinja::Value(std::move(map));
        },
        value.form);
  } else if constexpr (doc::DocStruct<T>) {
    return jinja::Value(detail::struct_fields(value));
  } else {
    static_assert(sizeof(T) == 0, "this type has no template form");
  }
}

}  // namespace vorla::render
