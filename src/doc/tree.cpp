#include "doc/tree.hpp"

namespace vorla::doc {

Tree to_tree(const Value& value) {
  return std::visit(
      [](const auto& v) -> Tree {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Value::Array>) {
          Tree::List items;
          items.reserve(v.size());
          for (const auto& item : v) items.push_back(to_tree(item));
          return Tree{std::move(items)};
        } else if constexpr (std::is_same_v<T, Value::Table>) {
          Tree::Entries entries;
          entries.reserve(v.size());
          for (const auto& [key, item] : v) entries.emplace_back(key, to_tree(item));
          return Tree{std::move(entries)};
        } else {
          return Tree{v};
        }
      },
      value.data);
}

}  // namespace vorla::doc
