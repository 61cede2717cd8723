#pragma once

// Template contexts written as JSON (the conformance corpus, the benchmark templates) turned into
// engine values. Header-only, so that the engine's tests and benchmark need no vorla library.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "jinja/jinja.hpp"

namespace vorla::test {

/// The JSON value as an engine value; objects keep their key order, null becomes none.
inline jinja::Value json_to_value(const nlohmann::ordered_json& j) {
  using T = nlohmann::ordered_json::value_t;
  switch (j.type()) {
    case T::boolean:
      return jinja::Value(j.get<bool>());
    case T::number_integer:
    case T::number_unsigned:
      return jinja::Value(j.get<std::int64_t>());
    case T::number_float:
      return jinja::Value(j.get<double>());
    case T::string:
      return jinja::Value(j.get<std::string>());
    case T::array: {
      jinja::List items;
      for (const auto& e : j) items.push_back(json_to_value(e));
      return jinja::Value(std::move(items));
    }
    case T::object: {
      jinja::Map map;
      for (const auto& [k, v] : j.items()) map.set(k, json_to_value(v));
      return jinja::Value(std::move(map));
    }
    default:
      return jinja::Value();
  }
}

}  // namespace vorla::test
