#pragma once

// JSON documents read into the same values as TOML ones, for the few inputs that may be written in
// either format. Messages have the shape of the TOML reader's, with the position and a caret.

#include <string_view>

#include "doc/decode.hpp"
#include "doc/value.hpp"

namespace vorla::doc {

/// Parses a JSON object into a table: strings, integers in the signed 64-bit range, numbers,
/// booleans, arrays and objects. Syntax errors, `null`, integers out of range, a top level that
/// is not an object and nesting deeper than the reader's limit fail with a positioned message.
Decoded<Value> parse_json_object(std::string_view text);

}  // namespace vorla::doc
