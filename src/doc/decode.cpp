/*
 * Parses TOML text with the toml++ library into the tool's own Value tree, giving each node a
 * source position, and renders parse and schema failures as one message that quotes the source
 * line under a caret. parse_toml first runs a byte scan that refuses over-nested text before the
 * library sees it, then converts the library's root table recursively; a depth check inside that
 * conversion throws TooDeep, which parse_toml catches. The text helpers (quoting, float and
 * datetime spelling, inline TOML) shape values inside messages, and closest_key picks spelling
 * suggestions. The detail functions keep only the first failure in a Context and read scalars,
 * range-checking u32 and widening integers to double.
 */
#include "doc/decode.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "util/text.hpp"

namespace vorla::doc {
namespace {

// Thrown out of the recursive conversion and caught only in parse_toml; it carries the position of
// the node that went past the limit, so the message points at it.
struct TooDeep {
  Position where;
};

Position position_of(const toml::node& node, Position fallback) {
  const auto& begin = node.source().begin;
  if (begin.line == 0) return fallback;
  return {begin.line, begin.column};
}

Value convert(const toml::node& node, Position fallback, int depth);

// Each child gets the table's position as its fallback and one more level of depth; entries are
// appended with a hint at the end of the map.
Value convert_table(const toml::table& table, Position where, int depth) {
  Value::Table entries;
  for (auto&& [key, child] : table) {
    entries.emplace_hint(entries.end(), std::string(key.str()), convert(child, where, depth + 1));
  }
  Value out(std::move(entries));
  out.where = where;
  return out;
}

DateTime::Date convert_date(const toml::date& d) {
  return {static_cast<std::int32_t>(d.year), d.month, d.day};
}

DateTime::Time convert_time(const toml::time& t) {
  return {t.hour, t.minute, t.second, t.nanosecond};
}

// The depth test comes before any conversion: the root table is depth 0, so a node at depth 129
// throws while one at 128 is still converted.
Value convert(const toml::node& node, Position fallback, int depth) {
  const Position where = position_of(node, fallback);
  if (depth > k_max_depth) throw TooDeep{where};
  Value out;
  switch (node.type()) {
    case toml::node_type::table:
      return convert_table(*node.as_table(), where, depth);
    case toml::node_type::array: {
      Value::Array items;
      items.reserve(node.as_array()->size());
      for (const auto& item : *node.as_array()) items.push_back(convert(item, where, depth + 1));
      out = Value(std::move(items));
      break;
    }
    case toml::node_type::string:
      out = Value(std::string(node.as_string()->get()));
      break;
    case toml::node_type::integer:
      out = Value(node.as_integer()->get());
      break;
    case toml::node_type::floating_point:
      out = Value(node.as_floating_point()->get());
      break;
    case toml::node_type::boolean:
      out = Value(node.as_boolean()->get());
      break;
    case toml::node_type::date:
      out = Value(DateTime{convert_date(node.as_date()->get()), std::nullopt, std::nullopt});
      break;
    case toml::node_type::time:
      out = Value(DateTime{std::nullopt, convert_time(node.as_time()->get()), std::nullopt});
      break;
    case toml::node_type::date_time: {
      const auto& dt = node.as_date_time()->get();
      DateTime value{convert_date(dt.date), convert_time(dt.time), std::nullopt};
      if (dt.offset) value.offset_minutes = dt.offset->minutes;
      out = Value(value);
      break;
    }
    // A node of no type yields a default Value, which still receives the position below.
    case toml::node_type::none:
      break;
  }
  out.where = where;
  return out;
}

// The library walks nested tables recursively while it parses and while it frees them, so a
// dotted key or table header some hundred kilobytes long exhausts the stack before the depth
// check of `convert` runs. This scan bounds from above the nesting that keys, headers, inline
// tables and arrays can reach, skipping strings and comments and never reading values, so that
// such a document is refused before the library sees it. The bound may run up to about twice
// the real depth (array-of-tables headers), hence the margin over k_max_depth.
constexpr int k_max_scanned_depth = 4 * k_max_depth;

// Index of the last byte of the string or comment starting at `i` (the byte after it when
// unterminated, which ends the scan), counting the lines it spans.
std::size_t skip_string(std::string_view text, std::size_t i, std::uint32_t& line,
                        std::size_t& line_start) {
  // Double quotes open basic strings, which honour backslash escapes; single quotes open literal
  // strings, which do not. Three quotes in a row open the multi-line form.
  const char quote = text[i];
  const bool basic = quote == '"';
  const bool multi_line = text.substr(i, 3) == std::string(3, quote);
  std::size_t j = i + (multi_line ? 3 : 1);
  for (; j < text.size(); ++j) {
    const char c = text[j];
    if (c == '\n') {
      // Returning the byte before the line feed makes the caller's `++i` land on it, so the caller
      // still counts the line and ends the statement.
      if (!multi_line) return j - 1;  // the line feed ends the statement; let the caller see it
      ++line;
      line_start = j + 1;
    } else if (basic && c == '\\') {
      // A backslash always skips the next byte, so an escaped quote never closes the string; when
      // that byte is a line feed, the line count and line start still move.
      if (j + 1 < text.size() && text[j + 1] == '\n') {
        ++line;
        line_start = j + 2;
      }
      ++j;
    } else if (c == quote) {
      if (!multi_line) return j;
      // Example: a closing run of five quotes ends the string after the fifth, with the first two
      // kept as content; j is left on the last quote of the run.
      if (text.substr(j, 3) == std::string(3, quote)) {
        j += 2;
        // Up to two more quotes belong to the content before the closing three.
        for (int extra = 0; extra < 2 && j + 1 < text.size() && text[j + 1] == quote; ++extra) ++j;
        return j;
      }
    }
  }
  // Unterminated: j equals text.size(), and the caller's `++i` then ends its loop.
  return j;
}

// Where the nesting first exceeds k_max_scanned_depth, if it does.
std::optional<Position> find_excessive_nesting(std::string_view text) {
  // `reading` tracks whether the scan is in a key, a value or a table header. `open` stacks each
  // unclosed value bracket or inline brace together with the depth to restore when it closes.
  enum class Reading { key, value, header };
  struct Open {
    char close;
    int base;
  };
  std::vector<Open> open;
  Reading reading = Reading::key;
  bool line_blank = true;
  int header_depth = 0;
  int depth = 0;
  std::uint32_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\n':
        ++line;
        line_start = i + 1;
        line_blank = true;
        // A statement, or a header left unclosed, ends with its line.
        if (open.empty()) {
          reading = Reading::key;
          // Keys on the lines after a header such as `[a.b]` start from that header's depth, not
          // from zero.
          depth = header_depth;
        }
        continue;
      case '#':
        while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
        continue;
      case '"':
      case '\'':
        // Skipping the string leaves `i` on its closing quote; since `c` is a quote, the line also
        // counts as non-blank from here on.
        i = skip_string(text, i, line, line_start);
        break;
      case '.':
        // Example: `a.b.c = 1` outside any header reaches depth 3, one level for each dot and one
        // for the `=`.
        if (reading == Reading::key) depth += 1;
        if (reading == Reading::header) depth += 2;
        break;
      case '=':
        // Only the first `=` of a statement counts; once the scan is reading a value, further `=`
        // signs are ignored.
        if (reading == Reading::key) {
          depth += 1;
          reading = Reading::value;
        }
        break;
      case '[':
        // A header starts only with a `[` that opens a line, outside any value bracket, while a
        // key is expected; anywhere else a `[` at key position does nothing.
        if (reading == Reading::key && open.empty() && line_blank) {
          reading = Reading::header;
          depth = 2;
        } else if (reading == Reading::header) {
          depth += 1;  // "[[": an array of tables
        } else if (reading == Reading::value) {
          // The array's own level is added, and the depth before it is saved so that `]` can
          // restore it.
          open.push_back({']', depth});
          depth += 1;
        }
        break;
      case ']':
        // The first `]` ends the header. The second `]` of `[[x]]` then finds key mode and no open
        // bracket, so it changes nothing.
        if (reading == Reading::header) {
          header_depth = depth;
          reading = Reading::key;
        } else if (!open.empty() && open.back().close == ']') {
          depth = open.back().base;
          open.pop_back();
        }
        break;
      case '{':
        // The brace itself adds no level: its keys are scanned in key mode, where their dots and
        // `=` add levels on top of the saved base.
        if (reading == Reading::value) {
          open.push_back({'}', depth});
          reading = Reading::key;
        }
        break;
      case '}':
        if (!open.empty() && open.back().close == '}') {
          depth = open.back().base;
          open.pop_back();
          reading = Reading::value;
        }
        break;
      case ',':
        if (!open.empty()) {
          // After a comma the next element starts afresh: base plus one and value mode inside an
          // array, or the base and key mode inside an inline table.
          depth = open.back().base + (open.back().close == ']' ? 1 : 0);
          reading = open.back().close == ']' ? Reading::value : Reading::key;
        }
        break;
      default:
        break;
    }
    // This runs after the switch, so the `[` test above still sees whether the line was blank
    // before that bracket.
    if (c != ' ' && c != '\t' && c != '\r') line_blank = false;
    if (depth > k_max_scanned_depth) {
      // The column counts characters, not bytes: every byte that is not a UTF-8 continuation byte
      // counts once. Example: `é[` puts the `[` in column 2.
      std::uint32_t column = 1;
      for (std::size_t k = line_start; k < i && k < text.size(); ++k) {
        if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) ++column;
      }
      return Position{line, column};
    }
  }
  return std::nullopt;
}

// Lines are numbered from 1. A line past the end of the source gives an empty view, and a trailing
// carriage return from CRLF text is dropped.
std::string_view source_line(std::string_view source, std::uint32_t line) {
  std::size_t start = 0;
  for (std::uint32_t i = 1; i < line; ++i) {
    const auto next = source.find('\n', start);
    if (next == std::string_view::npos) return {};
    start = next + 1;
  }
  auto end = source.find('\n', start);
  if (end == std::string_view::npos) end = source.size();
  auto text = source.substr(start, end - start);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return text;
}

// Blanks that put the caret under column `column` (counted in characters) of `line`; tabs are
// kept so that the caret lines up however the terminal expands them.
std::string caret_indent(std::string_view line, std::uint32_t column) {
  // Example: for the line `\tab` and column 3 the result is a tab and then one space. A column
  // past the end of the line is padded with spaces.
  std::string out;
  std::uint32_t chars = 0;
  for (std::size_t i = 0; i < line.size() && chars + 1 < column; ++i) {
    const auto byte = static_cast<unsigned char>(line[i]);
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte of a multi-byte character
    out += byte == '\t' ? '\t' : ' ';
    ++chars;
  }
  for (; chars + 1 < column; ++chars) out += ' ';
  return out;
}

std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string float_text(double number) {
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number < 0 ? "-inf" : "inf";
  // fmt prints the shortest text that reads back to the same double, which drops `.0` from whole
  // numbers; `.0` is added back so 1.0 still reads as a float, while `1e+20` is kept as it is.
  std::string text = fmt::format("{}", number);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

// A date alone, a time alone, or both joined by `T`, followed by the offset when one is present.
std::string to_rfc3339(const DateTime& value) {
  std::string out;
  if (value.date) {
    out += fmt::format("{:04}-{:02}-{:02}", value.date->year, value.date->month, value.date->day);
  }
  if (value.time) {
    if (value.date) out += 'T';
    out +=
        fmt::format("{:02}:{:02}:{:02}", value.time->hour, value.time->minute, value.time->second);
    if (value.time->nanosecond != 0) {
      std::string fraction = fmt::format("{:09}", value.time->nanosecond);
      while (fraction.back() == '0') fraction.pop_back();
      out += '.' + fraction;
    }
  }
  if (value.offset_minutes) {
    const int minutes = *value.offset_minutes;
    if (minutes == 0) {
      out += 'Z';
    } else {
      const int magnitude = minutes < 0 ? -minutes : minutes;
      out += fmt::format("{}{:02}:{:02}", minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    }
  }
  return out;
}

// Produces the "what the node is" part of "invalid type" messages; arrays and tables are named
// only by their kind, never by their contents.
std::string describe_unexpected(const Value& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return "string " + quote_text(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return fmt::format("integer `{}`", v);
        } else if constexpr (std::is_same_v<T, double>) {
          return fmt::format("floating point `{}`", float_text(v));
        } else if constexpr (std::is_same_v<T, bool>) {
          return fmt::format("boolean `{}`", v);
        } else if constexpr (std::is_same_v<T, DateTime>) {
          return fmt::format("datetime `{}`", to_rfc3339(v));
        } else if constexpr (std::is_same_v<T, Value::Array>) {
          return "sequence";
        } else {
          return "map";
        }
      },
      value.data);
}

namespace {

// Keys that are empty or hold any other character are quoted when written inline.
bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (const char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// TOML's inline notation; nesting is bounded by the reader's depth limit.
std::string inline_text(const Value& value) {
  // The checks run through every other alternative first, so only a DateTime reaches the final
  // line.
  if (const auto* text = value.get<std::string>()) return quote_text(*text);
  if (const auto* items = value.get<Value::Array>()) {
    std::string out = "[";
    for (const auto& item : *items) {
      if (out.size() > 1) out += ", ";
      out += inline_text(item);
    }
    return out + "]";
  }
  if (const auto* table = value.get<Value::Table>()) {
    if (table->empty()) return "{}";
    std::string out = "{ ";
    bool first = true;
    for (const auto& [key, item] : *table) {
      if (!first) out += ", ";
      first = false;
      out += is_bare_key(key) ? key : quote_text(key);
      out += " = " + inline_text(item);
    }
    return out + " }";
  }
  if (const auto* number = value.get<std::int64_t>()) return std::to_string(*number);
  if (const auto* number = value.get<double>()) return float_text(*number);
  if (const auto* flag = value.get<bool>()) return *flag ? "true" : "false";
  return to_rfc3339(*value.get<DateTime>());
}

}  // namespace

// On equal distances the candidate seen first is kept, because a later one must be strictly closer
// to replace it; the order of `known` breaks ties. Example: `extend` and `extends` give a limit of
// 2 (7 / 3) and a distance of 1.
std::optional<std::string_view> closest_key(std::string_view key,
                                            const std::vector<std::string_view>& known) {
  // A third of the longer word, at least one edit and at most three: `rn` is near `run`, `extend`
  // near `extends`, while `name` is not near `when`.
  std::optional<std::string_view> best;
  std::size_t best_distance = 0;
  for (const std::string_view candidate : known) {
    const std::size_t longer = std::max(key.size(), candidate.size());
    const std::size_t limit = std::clamp<std::size_t>(longer / 3, 1, 3);
    const std::size_t distance = util::edit_distance(key, candidate);
    if (distance > limit || (best && distance >= best_distance)) continue;
    best = candidate;
    best_distance = distance;
  }
  return best;
}

// A string is returned raw, without quotes; every other value comes back in inline TOML.
std::string to_text(const Value& value) {
  if (const auto* text = value.get<std::string>()) return *text;
  return inline_text(value);
}

std::string format_message(std::string_view source, Position where, std::string_view message) {
  return format_message("TOML", source, where, message);
}

std::string format_message(std::string_view format, std::string_view source, Position where,
                           std::string_view message) {
  if (where.line == 0) where = {1, 1};
  if (where.column == 0) where.column = 1;
  const std::string number = std::to_string(where.line);
  const std::string gutter(number.size(), ' ');
  const auto line = source_line(source, where.line);
  return fmt::format("{} parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}^\n{}", format,
                     where.line, where.column, gutter, number, line, gutter,
                     caret_indent(line, where.column), message);
}

Decoded<Value> parse_toml(std::string_view text) {
  // The scan runs before toml::parse, so over-nested text never reaches the library's recursive
  // parser.
  if (const auto where = find_excessive_nesting(text)) {
    return std::unexpected(DecodeError{format_message(
        text, *where, fmt::format("values nested deeper than {} levels", k_max_depth))});
  }
  try {
    const toml::table root = toml::parse(text);
    return convert_table(root, Position{1, 1}, 0);
  } catch (const toml::parse_error& error) {
    // Syntax errors carry the library's own position and description.
    const auto& begin = error.source().begin;
    return std::unexpected(
        DecodeError{format_message(text, {begin.line, begin.column}, error.description())});
  } catch (const TooDeep& deep) {
    return std::unexpected(DecodeError{format_message(
        text, deep.where, fmt::format("values nested deeper than {} levels", k_max_depth))});
  } catch (const std::exception& error) {
    return std::unexpected(DecodeError{format_message(text, {1, 1}, error.what())});
  }
}

namespace detail {

void Context::fail(Position where, std::string_view message) {
  // Only the first failure is kept; the messages of any later failures are dropped.
  if (m_error) return;
  m_error = DecodeError{format_message(m_source, where, message)};
}

void fail_type(const Value& node, std::string_view expected, Context& ctx) {
  ctx.fail(node.where,
           fmt::format("invalid type: {}, expected {}", describe_unexpected(node), expected));
}

void fail_variant(const Value& node, std::string_view word,
                  const std::vector<std::string_view>& expected, Context& ctx) {
  std::string list;
  for (const auto& candidate : expected) {
    if (!list.empty()) list += ", ";
    list += fmt::format("`{}`", candidate);
  }
  ctx.fail(node.where, fmt::format("unknown variant `{}`, expected one of {}", word, list));
}

void fail_missing(Position table_where, std::string_view key, Context& ctx) {
  ctx.fail(table_where, fmt::format("missing field `{}`", key));
}

void read_scalar(const Value& node, std::string& out, Context& ctx) {
  if (const auto* text = node.get<std::string>()) {
    out = *text;
  } else {
    fail_type(node, "a string", ctx);
  }
}

void read_scalar(const Value& node, bool& out, Context& ctx) {
  if (const auto* flag = node.get<bool>()) {
    out = *flag;
  } else {
    fail_type(node, "a boolean", ctx);
  }
}

void read_scalar(const Value& node, std::int64_t& out, Context& ctx) {
  if (const auto* number = node.get<std::int64_t>()) {
    out = *number;
  } else {
    fail_type(node, "i64", ctx);
  }
}

void read_scalar(const Value& node, std::uint32_t& out, Context& ctx) {
  const auto* number = node.get<std::int64_t>();
  if (number == nullptr) {
    fail_type(node, "u32", ctx);
  } else if (*number < 0 || *number > std::numeric_limits<std::uint32_t>::max()) {
    ctx.fail(node.where, fmt::format("invalid value: integer `{}`, expected u32", *number));
  } else {
    out = static_cast<std::uint32_t>(*number);
  }
}

void read_scalar(const Value& node, double& out, Context& ctx) {
  if (const auto* number = node.get<double>()) {
    out = *number;
  } else if (const auto* whole = node.get<std::int64_t>()) {
    out = static_cast<double>(*whole);
  } else {
    fail_type(node, "f64", ctx);
  }
}

}  // namespace detail
}  // namespace vorla::doc
