#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

namespace vorla::doc {

/// One document word of an enumeration.
template <class E>
struct Word {
  std::string_view text;
  E value;
};

/// The words of one enumeration, in the order messages list them. A value may have several words
/// (aliases); the first word of a value is the one written back.
///
/// An enumeration takes part in decoding by declaring, in its own namespace,
/// `constexpr const auto& words_of(E) { return k_table; }`.
template <class E, std::size_t N>
struct WordTable {
  /// Name used in type-mismatch messages, e.g. "enum MergeRule".
  std::string_view type_name;
  std::array<Word<E>, N> words;
};

/// Whether an enumeration has a word table that decoding can find.
template <class E>
concept HasWords = std::is_enum_v<E> && requires(E e) {
  words_of(e).words;
};

/// The value named by a word (exact comparison), or nothing.
template <HasWords E>
constexpr std::optional<E> parse_word(std::string_view text) {
  for (const auto& word : words_of(E{}).words) {
    if (word.text == text) return word.value;
  }
  return std::nullopt;
}

/// The word written for a value: the first word listed for it.
template <HasWords E>
constexpr std::string_view word_of(E value) {
  for (const auto& word : words_of(value).words) {
    if (word.value == value) return word.text;
  }
  return {};
}

}  // namespace vorla::doc
