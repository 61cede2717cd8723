#pragma once

// Typed decoding of TOML documents into plain structs. Every document reader of the tool goes
// through here, so that every schema message has one wording and one shape:
//
//   TOML parse error at line 3, column 11
//     |
//   3 | version = "x"
//     |           ^
//   invalid type: string "x", expected u32
//
// Unknown keys are ignored at every level (a caller that wants to warn about them can have them
// collected); the first problem ends decoding.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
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

/// Deeper nesting than any real document needs; the limit keeps every recursive walk over a
/// parsed value (decoding, equality, merging) far from the end of the stack.
inline constexpr int k_max_depth = 128;

/// A failed parse or decode: the whole message, position line and quoted source line included.
struct DecodeError {
  std::string message;
};

/// A key that its table's format does not define; decoding ignores it.
struct UnknownKey {
  std::string key;
  /// Where its value begins.
  Position where;
  /// The keys that table defines, in the order its format lists them.
  std::vector<std::string_view> known;
};

/// The key of `known` nearest to `key` in spelling (a few edits at most, fewer for short keys),
/// or nothing when none is near.
std::optional<std::string_view> closest_key(std::string_view key,
                                            const std::vector<std::string_view>& known);

/// A decoded T or the one message saying why the document does not fit.
template <class T>
using Decoded = std::expected<T, DecodeError>;

/// Parses TOML text into its root table. Syntax errors (and nesting deeper than the reader's
/// limit) come back in the same message shape as schema errors.
Decoded<Value> parse_toml(std::string_view text);

/// The message shape for a problem at a position of `source`.
std::string format_message(std::string_view source, Position where, std::string_view message);
/// The same shape for a document in another format: "{format} parse error at line ...".
std::string format_message(std::string_view format, std::string_view source, Position where,
                           std::string_view message);

namespace detail {

/// Decoding state: the source for quoting lines, the first failure, and where unknown keys go
/// when someone asked for them.
class Context {
 public:
  explicit Context(std::string_view source, std::vector<UnknownKey>* unknown = nullptr)
      : m_source(source), m_unknown(unknown) {}
  /// Whether a failure was recorded; later reads become no-ops.
  bool failed() const { return m_error.has_value(); }
  /// Records a failure at a position unless one is already recorded.
  void fail(Position where, std::string_view message);
  /// The recorded failure.
  DecodeError take_error() { return std::move(*m_error); }
  /// Whether unknown keys are collected; normal reads skip all bookkeeping for them.
  bool collecting() const { return m_unknown != nullptr; }
  /// Collects an unknown key.
  void note_unknown(UnknownKey key) { m_unknown->push_back(std::move(key)); }

 private:
  std::string_view m_source;
  std::optional<DecodeError> m_error;
  std::vector<UnknownKey>* m_unknown;
};

/// "invalid type: {what the node is}, expected {expected}".
void fail_type(const Value& node, std::string_view expected, Context& ctx);
/// "unknown variant `{word}`, expected one of `a`, `b`".
void fail_variant(const Value& node, std::string_view word,
                  const std::vector<std::string_view>& expected, Context& ctx);
/// "missing field `{key}`" at the table's position.
void fail_missing(Position table_where, std::string_view key, Context& ctx);

/// Reads text ("expected a string").
void read_scalar(const Value& node, std::string& out, Context& ctx);
/// Reads a boolean ("expected a boolean").
void read_scalar(const Value& node, bool& out, Context& ctx);
/// Reads an integer ("expected i64").
void read_scalar(const Value& node, std::int64_t& out, Context& ctx);
/// Range 0..4294967295: "invalid value: integer `-1`, expected u32".
void read_scalar(const Value& node, std::uint32_t& out, Context& ctx);
/// Integers are accepted and converted.
void read_scalar(const Value& node, double& out, Context& ctx);

/// Reads any document type into `out`; a no-op once a failure is recorded.
template <class T>
void read(const Value& node, T& out, Context& ctx);

/// The visitor handed to a struct's `fields`: reads each named key of one table.
class FieldReader {
 public:
  FieldReader(const Value::Table& table, Position where, Context& ctx)
      : m_table(table), m_where(where), m_ctx(ctx) {}

  /// Reads a key that must be present.
  template <class T>
  void required(std::string_view key, T& out) {
    if (m_ctx.collecting()) m_known.push_back(key);
    if (m_ctx.failed()) return;
    const auto it = m_table.find(key);
    if (it == m_table.end()) {
      fail_missing(m_where, key, m_ctx);
      return;
    }
    read_present(it->second, out);
  }

  /// Reads a key that may be absent; when absent `out` keeps its default (nothing for an
  /// std::optional).
  template <class T>
  void optional(std::string_view key, T& out) {
    if (m_ctx.collecting()) m_known.push_back(key);
    if (m_ctx.failed()) return;
    const auto it = m_table.find(key);
    if (it != m_table.end()) read_present(it->second, out);
  }

  /// A key the table's reader handles itself (the tag of a tagged union).
  void known(std::string_view key) {
    if (m_ctx.collecting()) m_known.push_back(key);
  }

  /// Once every field was read: collects the table's other keys, when collecting.
  void finish() {
    if (!m_ctx.collecting()) return;
    for (const auto& [key, value] : m_table) {
      if (std::find(m_known.begin(), m_known.end(), key) == m_known.end()) {
        m_ctx.note_unknown({key, value.where, m_known});
      }
    }
  }

 private:
  template <class T>
  void read_present(const Value& node, T& out) {
    if constexpr (OptionalField<T>) {
      typename T::value_type value{};
      read(node, value, m_ctx);
      if (!m_ctx.failed()) out = std::move(value);
    } else {
      read(node, out, m_ctx);
    }
  }

  const Value::Table& m_table;
  Position m_where;
  Context& m_ctx;
  std::vector<std::string_view> m_known;
};

/// Reads a struct through its field list; `tag` names a key read before, by a tagged union.
template <DocStruct T>
void read_struct(const Value& node, T& out, Context& ctx, std::string_view tag = {}) {
  const auto* table = node.get<Value::Table>();
  if (table == nullptr) {
    fail_type(node, T::k_doc_type, ctx);
    return;
  }
  FieldReader reader(*table, node.where, ctx);
  if (!tag.empty()) reader.known(tag);
  out.fields(reader);
  reader.finish();
}

/// Reads the alternative whose tag word is `word`, trying the alternatives from index I on.
template <TaggedUnion T, std::size_t I = 0>
void read_tagged_form(const Value& tag, const Value& node, std::string_view word, T& out,
                      Context& ctx, std::vector<std::string_view>& words) {
  using Form = decltype(out.form);
  if constexpr (I < std::variant_size_v<Form>) {
    using Alt = std::variant_alternative_t<I, Form>;
    if (Alt::k_tag_word == word) {
      Alt alt{};
      read_struct(node, alt, ctx, T::k_tag);
      if (!ctx.failed()) out.form = std::move(alt);
      return;
    }
    words.push_back(Alt::k_tag_word);
    read_tagged_form<T, I + 1>(tag, node, word, out, ctx, words);
  } else {
    // Reached only when no alternative carries the word, so `words` lists them all.
    fail_variant(tag, word, words, ctx);
  }
}

/// Reads an internally tagged union: the tag key chooses the alternative.
template <TaggedUnion T>
void read_tagged(const Value& node, T& out, Context& ctx) {
  const auto* table = node.get<Value::Table>();
  if (table == nullptr) {
    fail_type(node, T::k_doc_type, ctx);
    return;
  }
  const auto it = table->find(T::k_tag);
  if (it == table->end()) {
    fail_missing(node.where, T::k_tag, ctx);
    return;
  }
  const auto* word = it->second.template get<std::string>();
  if (word == nullptr) {
    fail_type(it->second, "variant identifier", ctx);
    return;
  }
  // The alternative reads the same table; the tag is one more key it does not list.
  std::vector<std::string_view> words;
  read_tagged_form(it->second, node, *word, out, ctx, words);
}

/// Reads an enumeration word through the enumeration's word table.
template <HasWords E>
void read_enum(const Value& node, E& out, Context& ctx) {
  const auto& table = words_of(E{});
  const auto* text = node.get<std::string>();
  if (text == nullptr) {
    fail_type(node, table.type_name, ctx);
    return;
  }
  if (const auto value = parse_word<E>(*text)) {
    out = *value;
    return;
  }
  std::vector<std::string_view> expected;
  for (const auto& word : table.words) expected.push_back(word.text);
  fail_variant(node, *text, expected, ctx);
}

template <class T>
void read(const Value& node, T& out, Context& ctx) {
  if (ctx.failed()) return;
  if constexpr (std::is_same_v<T, Value>) {
    out = node;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                       std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint32_t> ||
                       std::is_same_v<T, double>) {
    read_scalar(node, out, ctx);
  } else if constexpr (HasWords<T>) {
    read_enum(node, out, ctx);
  } else if constexpr (VectorField<T>) {
    const auto* items = node.get<Value::Array>();
    if (items == nullptr) {
      fail_type(node, "a sequence", ctx);
      return;
    }
    T result;
    result.reserve(items->size());
    for (const auto& item : *items) {
      typename T::value_type element{};
      read(item, element, ctx);
      if (ctx.failed()) return;
      result.push_back(std::move(element));
    }
    out = std::move(result);
  } else if constexpr (MapField<T>) {
    const auto* table = node.get<Value::Table>();
    if (table == nullptr) {
      fail_type(node, "a map", ctx);
      return;
    }
    T result;
    for (const auto& [key, item] : *table) {
      typename T::mapped_type element{};
      read(item, element, ctx);
      if (ctx.failed()) return;
      result.emplace_hint(result.end(), key, std::move(element));
    }
    out = std::move(result);
  } else if constexpr (TaggedUnion<T>) {
    read_tagged(node, out, ctx);
  } else if constexpr (DocStruct<T>) {
    read_struct(node, out, ctx);
  } else {
    static_assert(sizeof(T) == 0, "this type cannot be read from a document");
  }
}

}  // namespace detail

/// Reads T from a value parsed out of `source` (the text is needed to quote lines in messages).
/// With `unknown`, every key the format does not define is added there, up to the first problem.
template <class T>
Decoded<T> decode_value(const Value& node, std::string_view source,
                        std::vector<UnknownKey>* unknown = nullptr) {
  detail::Context ctx(source, unknown);
  T out{};
  detail::read(node, out, ctx);
  if (ctx.failed()) return std::unexpected(ctx.take_error());
  return out;
}

/// Parses and reads a whole document into T; `unknown` as for decode_value.
template <class T>
Decoded<T> decode(std::string_view text, std::vector<UnknownKey>* unknown = nullptr) {
  auto root = parse_toml(text);
  if (!root) return std::unexpected(std::move(root).error());
  return decode_value<T>(*root, text, unknown);
}

}  // namespace vorla::doc
