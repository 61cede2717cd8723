#pragma once

#include <concepts>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace vorla::doc {

/// A document struct: lists its fields once in `template <class V> void fields(V& v)` with
/// `v.required(key, member)` / `v.optional(key, member)` and names itself in
/// `static constexpr std::string_view k_doc_type` (e.g. "struct Policy") for messages.
template <class T>
concept DocStruct = requires {
  { T::k_doc_type } -> std::convertible_to<std::string_view>;
};

/// An internally tagged union: `k_doc_type`, the tag key `k_tag` (e.g. "kind") and a member
/// `form`, a std::variant of DocStructs each naming its tag word in `k_tag_word`.
template <class T>
concept TaggedUnion = DocStruct<T> && requires(T t) {
  { T::k_tag } -> std::convertible_to<std::string_view>;
  t.form.index();
};

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
struct IsStringMap : std::false_type {};
template <class T, class C>
struct IsStringMap<std::map<std::string, T, C>> : std::true_type {};

}  // namespace detail

/// std::optional<T>.
template <class T>
concept OptionalField = detail::IsOptional<T>::value;
/// std::vector<T>.
template <class T>
concept VectorField = detail::IsVector<T>::value;
/// std::map<std::string, T>: a table keyed by names.
template <class T>
concept MapField = detail::IsStringMap<T>::value;

}  // namespace vorla::doc
