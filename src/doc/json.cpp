#include "doc/json.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vorla::doc {
namespace {

using Json = nlohmann::json;

struct Rejected {
  std::string message;
};

// The line and column (in characters) of a byte offset.
Position position_at(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  Position where{1, 1};
  for (std::size_t i = 0; i < offset; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      ++where.line;
      where.column = 1;
    } else if ((byte & 0xC0) != 0x80) {
      ++where.column;
    }
  }
  return where;
}

// The library prefixes its messages with "[json.exception.kind.N] " and, for syntax errors,
// its own position, which the caret already shows.
std::string reader_message(std::string_view text) {
  if (text.starts_with("[json.exception.")) {
    if (const auto end = text.find("] "); end != std::string_view::npos)
      text.remove_prefix(end + 2);
  }
  if (text.starts_with("parse error at line")) {
    if (const auto colon = text.find(": "); colon != std::string_view::npos)
      text.remove_prefix(colon + 2);
  }
  return std::string(text);
}

std::string pointer_text(const Json::json_pointer& where) {
  const std::string pointer = where.to_string();
  return pointer.empty() ? "/" : pointer;
}

Value convert(const Json& node, const Json::json_pointer& where) {
  switch (node.type()) {
    case Json::value_t::string:
      return Value(node.get<std::string>());
    case Json::value_t::boolean:
      return Value(node.get<bool>());
    case Json::value_t::number_integer:
      return Value(node.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
      const auto number = node.get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw Rejected{fmt::format("integer `{}` at {} is out of the signed 64-bit range", number,
                                   pointer_text(where))};
      }
      return Value(static_cast<std::int64_t>(number));
    }
    case Json::value_t::number_float:
      return Value(node.get<double>());
    case Json::value_t::array: {
      Value::Array items;
      items.reserve(node.size());
      for (std::size_t i = 0; i < node.size(); ++i) items.push_back(convert(node[i], where / i));
      return Value(std::move(items));
    }
    case Json::value_t::object: {
      Value::Table entries;
      for (const auto& [key, item] : node.items()) {
        entries.insert_or_assign(key, convert(item, where / key));
      }
      return Value(std::move(entries));
    }
    default:
      throw Rejected{fmt::format("null at {} has no TOML value", pointer_text(where))};
  }
}

}  // namespace

Decoded<Value> parse_json_object(std::string_view text) {
  // The parser stops at the first value nested deeper than the limit, so nothing deeper is ever
  // built or walked.
  const Json::parser_callback_t limit_depth = [](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= k_max_depth) {
      throw Rejected{fmt::format("values nested deeper than {} levels", k_max_depth)};
    }
    return true;
  };
  try {
    const Json root = Json::parse(text.begin(), text.end(), limit_depth);
    if (!root.is_object()) {
      return std::unexpected(DecodeError{format_message(
          "JSON", text, {1, 1}, fmt::format("expected an object, found {}", root.type_name()))});
    }
    return convert(root, Json::json_pointer());
  } catch (const Json::parse_error& error) {
    // `byte` is the 1-based position of the last character read.
    const std::size_t offset = error.byte > 0 ? error.byte - 1 : 0;
    return std::unexpected(DecodeError{
        format_message("JSON", text, position_at(text, offset), reader_message(error.what()))});
  } catch (const Rejected& rejected) {
    return std::unexpected(DecodeError{format_message("JSON", text, {1, 1}, rejected.message)});
  } catch (const std::exception& error) {
    return std::unexpected(
        DecodeError{format_message("JSON", text, {1, 1}, reader_message(error.what()))});
  }
}

}  // namespace vorla::doc
