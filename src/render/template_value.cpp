#include "render/template_value.hpp"

namespace vorla::render {

jinja::Value to_template_value(const doc::Value& value) {
  return std::visit(
      [](const auto& data) -> jinja::Value {
        using D = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<D, doc::DateTime>) {
          return jinja::Value::date_time(doc::to_rfc3339(data));
        } else if constexpr (std::is_same_v<D, doc::Value::Array>) {
          jinja::List items;
          items.reserve(data.size());
          for (const auto& item : data) items.push_back(to_template_value(item));
          return jinja::Value(std::move(items));
        } else if constexpr (std::is_same_v<D, doc::Value::Table>) {
          jinja::Map map;
          for (const auto& [key, item] : data) map.set(key, to_template_value(item));
          return jinja::Value(std::move(map));
        } else {
          return jinja::Value(data);
        }
      },
      value.data);
}

}  // namespace vorla::render
