#pragma once

// Documents shown to templates: a struct becomes an ordered mapping of its keys in field order,
// enumerations become their document words, absent optional values become none.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "doc/traits.hpp"
#include "doc/value.hpp"
#include "doc/words.hpp"

namespace vorla::doc {

/// A document as an ordered tree of plain values, for exposure to templates.
struct Tree {
  using List = std::vector<Tree>;
  /// Entries in document order (struct fields) or key order (tables and maps).
  using Entries = std::vector<std::pair<std::string, Tree>>;
  /// std::monostate is none.
  using Data = std::variant<std::monostate, std::string, std::int64_t, double, bool, DateTime,
                            List, Entries>;

  Data data;

  bool operator==(const Tree&) const = default;
};

/// A TOML value as a tree (tables in key order).
Tree to_tree(const Value& value);

template <class T>
Tree to_tree(const T& value);

namespace detail {

/// The visitor handed to a struct's `fields` to list its keys in order.
class FieldWriter {
 public:
  /// Adds a key; `required` and `optional` write alike.
  template <class T>
  void required(std::string_view key, const T& value) {
    m_entries.emplace_back(std::string(key), to_tree(value));
  }
  /// Adds a key; an absent std::optional becomes none.
  template <class T>
  void optional(std::string_view key, const T& value) {
    required(key, value);
  }

  Tree::Entries take() { return std::move(m_entries); }

 private:
  Tree::Entries m_entries;
};

}  // namespace detail

/// Any document type as a tree: structs, tagged unions, enums, scalars, lists, maps, optionals.
template <class T>
Tree to_tree(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return Tree{value};
  } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double>) {
    return Tree{value};
  } else if constexpr (std::is_integral_v<T>) {
    return Tree{static_cast<std::int64_t>(value)};
  } else if constexpr (HasWords<T>) {
    return Tree{std::string(word_of(value))};
  } else if constexpr (OptionalField<T>) {
    return value ? to_tree(*value) : Tree{};
  } else if constexpr (VectorField<T>) {
    Tree::List items;
    items.reserve(value.size());
    for (const auto& item : value) items.push_back(to_tree(item));
    return Tree{std::move(items)};
  } else if constexpr (MapField<T>) {
    Tree::Entries entries;
    entries.reserve(value.size());
    for (const auto& [key, item] : value) entries.emplace_back(key, to_tree(item));
    return Tree{std::move(entries)};
  } else if constexpr (TaggedUnion<T>) {
    return std::visit(
        [](const auto& form) {
          using Alt = std::decay_t<decltype(form)>;
          detail::FieldWriter writer;
          writer.required(T::k_tag, std::string(Alt::k_tag_word));
          // fields() is shared with decoding and so not const; writing only reads the members.
          const_cast<Alt&>(form).fields(writer);
          return Tree{writer.take()};
        },
        value.form);
  } else if constexpr (DocStruct<T>) {
    detail::FieldWriter writer;
    const_cast<T&>(value).fields(writer);
    return Tree{writer.take()};
  } else {
    static_assert(sizeof(T) == 0, "this type cannot be shown as a document");
  }
}

}  // namespace vorla::doc
