// Standard filters on text.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "jinja/builtin_util.hpp"
#include "jinja/builtins.hpp"
#include "jinja/html_entities.hpp"
#include "jinja/ops.hpp"
#include "jinja/try.hpp"
#include "jinja/unicode.hpp"
#include "jinja/value_impl.hpp"

namespace jinja::detail {

namespace {

using Result = std::expected<Value, Error>;

// Wraps append_escaped so callers that need the escaped text as a value, such as escape,
// forceescape, replace and xmlattr, get a fresh string.
std::string escaped(std::string_view s) {
  std::string out;
  append_escaped(out, s);
  return out;
}

// Lines as Python's str.splitlines sees them (every line-break character ends a line).
std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    // next_code_point advances i past the whole code point, so `at` keeps the byte where the break
    // character starts and the line ends there.
    std::size_t at = i;
    std::uint32_t cp = next_code_point(s, i);
    bool brk = cp == '\n' || cp == '\r' || cp == 0x0b || cp == 0x0c || cp == 0x1c || cp == 0x1d ||
               cp == 0x1e || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
    if (!brk) continue;
    lines.push_back(s.substr(start, at - start));
    // A "\r\n" pair counts as one break, so "a\r\nb" gives ["a", "b"] and not an empty line
    // between them.
    if (cp == '\r' && i < s.size() && s[i] == '\n') ++i;
    start = i;
  }
  // Text after the last break becomes a line only if it is non-empty: "a\n" gives ["a"] and ""
  // gives no lines at all.
  if (start < s.size()) lines.push_back(s.substr(start));
  return lines;
}

// The text form a text filter works on: safe text stays safe.
Value as_text(const Value& v) {
  // A value that is already text is returned as it is, so its kind, safe or plain, carries over;
  // anything else becomes plain text.
  if (v.is_string()) return v;
  return Value(v.to_string());
}

// The same, read in place when `v` is already text (copying a value costs atomic updates);
// otherwise built in `holder`.
const Value& text_of(const Value& v, Value& holder) {
  // The returned reference points either at `v` or at `holder`, so the caller must keep `holder`
  // alive for as long as it uses the result.
  if (v.is_string()) return v;
  holder = Value(v.to_string());
  return holder;
}

// The text filters below also write their text straight into the output when it is printed
// unescaped (see TextWriter); each has one function for both uses.

void append_capitalized(std::string& out, std::string_view s) { out += capitalize(s); }
// Adapts title_filter, as the line above adapts capitalize, to the append-into-a-string form that
// simple and write_simple take.
void append_title(std::string& out, std::string_view s) { out += title_filter(s); }

// Shared by the value filters (through simple) and the writers registered below: `append` turns
// the bound text into output and appends it to `out`.
std::expected<void, Error> write_simple(const CallArgs& args, std::string_view name,
                                        void (*append)(std::string&, std::string_view),
                                        std::string& out) {
  // Plain text, the usual input, needs no binding.
  if (args.keyword.empty() && args.positional.size() == 1 &&
      args.positional[0].kind() == ValueKind::string) {
    // Read in place, with no binding and no copy of the value.
    append(out, args.positional[0].as_string());
    return {};
  }
  // Any other call goes through full binding, so a keyword `s`, extra arguments or a missing value
  // are handled there, and non-text input is turned into text by text_of.
  JINJA_TRY(a, bind_args(name, args, {"s"}, 1));
  Value holder;
  append(out, text_of(*a[0], holder).as_string());
  return {};
}

// Binds once to reach the input value, then lets write_simple bind the original arguments again
// and build the text; text_like gets the input so the result can follow its kind.
Result simple(const CallArgs& args, std::string_view name,
              void (*fn)(std::string&, std::string_view)) {
  JINJA_TRY(a, bind_args(name, args, {"s"}, 1));
  std::string out;
  JINJA_CHECK(write_simple(args, name, fn, out));
  return text_like(*a[0], std::move(out));
}

// Appends the centred text; `input` is set to the text value that was centred.
std::expected<void, Error> center_into(const CallArgs& args, std::string& out, Value& holder,
                                       const Value*& input) {
  JINJA_TRY(a, bind_args("center", args, {"value", "width"}, 1));
  const Value& s = text_of(*a[0], holder);
  input = &s;
  JINJA_TRY(width, int_arg_or(a[1], "width", 80));
  // A width this large could not be padded within the text limit, so it is refused before any
  // spaces are appended.
  if (width > static_cast<std::int64_t>(k_max_size))
    return std::unexpected(invalid("width too large"));
  // Width is measured in code points, not bytes, so multi-byte characters count as one each.
  auto len = static_cast<std::int64_t>(code_point_count(s.as_string()));
  // Text at least as wide as `width` gets no padding; a negative or small width leaves it
  // unchanged.
  std::int64_t marg = std::max<std::int64_t>(width - len, 0);
  // An odd margin puts the extra space on the left only when the width is odd too. For "abc" at
  // width 6: marg 3, 3&6&1 = 0, left 1, right 2. For "abcd" at width 7: marg 3, 3&7&1 = 1, left 2,
  // right 1.
  std::int64_t left = marg / 2 + (marg & width & 1);
  out.append(static_cast<std::size_t>(left), ' ');
  out += s.as_string();
  out.append(static_cast<std::size_t>(marg - left), ' ');
  return {};
}

// `holder` and `input` live here so that the text centred by center_into stays valid until
// text_like has seen its kind.
Result f_center(Ctx&, const CallArgs& args) {
  std::string out;
  Value holder;
  const Value* input = nullptr;
  JINJA_CHECK(center_into(args, out, holder, input));
  return text_like(*input, std::move(out));
}

// Values that are already safe pass through untouched, so escaping twice in a row never escapes
// twice.
Result f_escape(Ctx&, const CallArgs& args) {
  JINJA_TRY(a, bind_args("escape", args, {"s"}, 1));
  if (a[0]->is_safe()) return *a[0];
  return Value::safe(escaped(a[0]->to_string()));
}

// Unlike escape, this escapes safe values too, so text that was already escaped is escaped once
// more.
Result f_forceescape(Ctx&, const CallArgs& args) {
  JINJA_TRY(a, bind_args("forceescape", args, {"value"}, 1));
  return Value::safe(escaped(a[0]->to_string()));
}

// Marks the text safe without escaping anything; non-text values are turned into text first.
Result f_safe(Ctx&, const CallArgs& args) {
  JINJA_TRY(a, bind_args("safe", args, {"value"}, 1));
  if (a[0]->is_safe()) return *a[0];
  return Value::safe(a[0]->to_string());
}

// The printed form: lists and maps JSON-like, as printing shows every value.
Result f_pprint(Ctx&, const CallArgs& args) {
  // The result is plain text, never safe, whatever the input was.
  JINJA_TRY(a, bind_args("pprint", args, {"value"}, 1));
  return Value(a[0]->to_string());
}

// Text values, safe or plain, are returned as they are; everything else becomes plain text.
Result f_string(Ctx&, const CallArgs& args) {
  JINJA_TRY(a, bind_args("string", args, {"value"}, 1));
  return as_text(*a[0]);
}

// Appends the text of `format` to `out`; tells whether the format string was safe text.
std::expected<bool, Error> format_into(const CallArgs& args, bool strict, std::string& out) {
  // Plain text formatted with positional values, the usual call, needs none of the preparation
  // below.
  if (args.keyword.empty() && !args.positional.empty() &&
      args.positional[0].kind() == ValueKind::string) {
    // ValueKind::string excludes safe text, which is a separate kind, so this path never needs to
    // escape arguments, and the result it reports is always plain.
    JINJA_CHECK(percent_format_into(out, args.positional[0].as_string(), args.positional.subspan(1),
                                    nullptr, strict));
    return false;
  }
  if (args.positional.empty())
    return std::unexpected(make_error(ErrorKind::missing_argument, "`format` needs a value"));
  // A single positional value with keywords is allowed, since the keywords then form the mapping;
  // two or more positionals mixed with keywords cannot be given either meaning.
  if (args.positional.size() > 1 && !args.keyword.empty())
    return std::unexpected(
        invalid("format can't handle positional and keyword arguments at the same time"));
  Value holder;
  // A format value that isn't text is turned into text before formatting.
  const Value& s = text_of(args.positional[0], holder);
  std::optional<Value> mapping;
  // Keyword arguments are gathered into one map, and the format then reads named fields from it.
  if (!args.keyword.empty()) {
    Map m;
    for (const auto& kw : args.keyword) m.set(std::string(kw.name), kw.value);
    mapping = Value(std::move(m));
  }
  std::span<const Value> rest = args.positional.subspan(1);
  std::vector<Value> escaped_args;
  // Plain string arguments are escaped and marked safe so that they can go into safe text; safe
  // strings and non-string values are passed unchanged.
  if (s.is_safe()) {
    // Formatting safe text escapes what goes into it.
    for (const auto& v : rest)
      escaped_args.push_back(v.is_string() && !v.is_safe() ? Value::safe(escaped(v.as_string()))
                                                           : v);
    // `rest` now views escaped_args, which lives until the end of the function and so outlasts
    // every use of `rest`.
    rest = escaped_args;
  }
  if (mapping) {
    // The mapping is passed both as the only positional value and as the mapping to look fields up
    // in.
    std::vector<Value> one{*mapping};
    JINJA_CHECK(percent_format_into(out, s.as_string(), one, &*mapping, strict));
    return s.is_safe();
  }
  JINJA_CHECK(percent_format_into(out, s.as_string(), rest, nullptr, strict));
  return s.is_safe();
}

// The result is safe exactly when the format text was safe, as reported by format_into.
Result f_format(Ctx& ctx, const CallArgs& args) {
  std::string out;
  JINJA_TRY(safe, format_into(args, ctx.strict(), out));
  return safe ? Value::safe(std::move(out)) : Value(std::move(out));
}

Result f_indent(Ctx&, const CallArgs& args) {
  JINJA_TRY(a, bind_args("indent", args, {"s", "width", "first", "blank"}, 1));
  // Only text is indented; a list or number is an error, not converted.
  if (!a[0]->is_string())
    return std::unexpected(invalid("indent expects text, not " + std::string(type_name(*a[0]))));
  const Value& sv = *a[0];
  std::string indention;
  // A text width is used verbatim as the indent; otherwise the width is a count of spaces,
  // defaulting to 4, and zero or less means no indent.
  if (a[1] != nullptr && a[1]->is_string()) {
    indention = a[1]->as_string();
  } else {
    JINJA_TRY(width, int_arg_or(a[1], "width", 4));
    if (width > 100000) return std::unexpected(invalid("indent width too large"));
    if (width > 0) indention.assign(static_cast<std::size_t>(width), ' ');
  }
  bool first = bool_arg_or(a[2], false);
  bool blank = bool_arg_or(a[3], false);
  // The added "\n" makes a trailing line break survive: "a\n" becomes "a\n\n", which splits into
  // ["a", ""], so the output still ends in a newline, whereas split_lines alone would give ["a"]
  // and drop it.
  std::string s = sv.as_string() + "\n";
  auto lines = split_lines(s);
  // Every line can receive one copy of the indent, so this product bounds the added text before
  // any of it is built.
  if (lines.size() * indention.size() > k_max_size)
    return std::unexpected(invalid("indented text too large"));
  std::string rv;
  // With `blank` set, every line after the first is indented, empty ones included.
  if (blank) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) rv += "\n" + indention;
      rv += lines[i];
    }
  } else {
    // Otherwise empty lines stay empty. "a\n\nb" splits into ["a", "", "b"] and becomes "a\n\n
    // b" with the default width.
    rv = lines.empty() ? std::string() : std::string(lines[0]);
    if (lines.size() > 1) {
      rv += "\n";
      for (std::size_t i = 1; i < lines.size(); ++i) {
        if (i > 1) rv += "\n";
        if (!lines[i].empty()) rv += indention;
        rv += lines[i];
      }
    }
  }
  // The first line is indented only on request; for empty input the result is then just the
  // indent.
  if (first) rv = indention + rv;
  return text_like(sv, std::move(rv));
}

// Python's str.replace: empty `old` inserts `new` around every character.
std::string replace_all(std::string_view s, std::string_view old, std::string_view repl,
                        std::int64_t count) {
  // A negative `count` means no limit, and 0 means no replacement.
  std::string out;
  // With an empty `old`, `repl` goes before each element of split_chars and once more at the end,
  // up to `count` insertions: "ab" with "-" gives "-a-b-", or "-a-b" with count 2.
  if (old.empty()) {
    auto chars = split_chars(s);
    std::int64_t done = 0;
    for (const auto& c : chars) {
      if (count < 0 || done < count) {
        out += repl;
        ++done;
      }
      out += c;
    }
    // This path has no size check; callers bound it beforehand, as f_replace does.
    if (count < 0 || done < count) out += repl;
    return out;
  }
  std::size_t pos = 0;
  std::int64_t done = 0;
  while (count < 0 || done < count) {
    std::size_t hit = s.find(old, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out += repl;
    // A replacement longer than what it replaces can multiply the text.
    if (out.size() > k_max_size) throw TextTooLarge{};
    // The search resumes after the match, so matches never overlap and replaced text is never
    // searched again.
    pos = hit + old.size();
    ++done;
  }
  out.append(s.substr(pos));
  return out;
}

Result f_replace(Ctx& ctx, const CallArgs& args) {
  JINJA_TRY(a, bind_args("replace", args, {"s", "old", "new", "count"}, 3));
  std::int64_t count = -1;
  // Without a count every match is replaced.
  if (!absent(a[3])) {
    JINJA_TRY(c, int_arg(*a[3], "count"));
    count = c;
  }
  const Value& s = *a[0];
  const Value& old = *a[1];
  const Value& repl = *a[2];
  // Without auto-escaping, all three values are compared as plain text and the result is plain.
  if (!ctx.autoescape()) {
    std::string src = s.to_string();
    std::string o = old.to_string();
    std::string n = repl.to_string();
    // Inserting at every character adds `n` at most size+1 times, with bytes as an upper bound on
    // characters, so this bounds the result before it is built.
    if (o.empty() && !n.empty() && (src.size() + 1) * n.size() > k_max_size)
      return std::unexpected(invalid("replaced text too large"));
    return Value(replace_all(src, o, n, count));
  }
  // With auto-escaping, plain text meeting safe text is escaped first.
  bool escape_input = (old.is_safe() || repl.is_safe()) && !s.is_safe();
  std::string src = escape_input ? escaped(s.to_string()) : s.to_string();
  bool result_safe = escape_input || s.is_safe();
  // Once the result is safe, plain parts are escaped so they match, and insert, the escaped form
  // found in the source.
  auto part = [&](const Value& v) {
    return result_safe && !v.is_safe() ? escaped(v.to_string()) : v.to_string();
  };
  std::string o = part(old);
  std::string n = part(repl);
  if (o.empty() && !n.empty() && (src.size() + 1) * n.size() > k_max_size)
    return std::unexpected(invalid("replaced text too large"));
  std::string out = replace_all(src, o, n, count);
  return result_safe ? Value::safe(std::move(out)) : Value(std::move(out));
}

std::string strip_chars(std::string_view s, const std::string* chars, bool left, bool right) {
  // With no set of characters, white space is stripped through rstrip_length and lstrip_offset.
  if (chars == nullptr) {
    if (right) s = s.substr(0, rstrip_length(s));
    if (left) s = s.substr(lstrip_offset(s));
    return std::string(s);
  }
  // The set is split into whole characters, so a multi-byte character in `chars` matches only that
  // character, never single bytes of it.
  auto set = split_chars(*chars);
  auto in_set = [&](std::string_view c) {
    return std::find(set.begin(), set.end(), c) != set.end();
  };
  auto cs = split_chars(s);
  std::size_t b = 0, e = cs.size();
  // The right side stops at `b`, so text made only of characters in the set becomes empty. For
  // "xxhixy" with "xy", the result is "hi".
  if (left)
    while (b < e && in_set(cs[b])) ++b;
  if (right)
    while (e > b && in_set(cs[e - 1])) --e;
  std::string out;
  for (std::size_t i = b; i < e; ++i) out += cs[i];
  return out;
}

// The trimmed text; `holder` keeps the input's text form.
std::expected<std::string, Error> trim_text(const CallArgs& args, Value& holder,
                                            const Value*& input) {
  JINJA_TRY(a, bind_args("trim", args, {"value", "chars"}, 1));
  const Value& s = text_of(*a[0], holder);
  input = &s;
  // Without `chars`, both ends lose white space; with it, a non-text value is refused by str_arg.
  if (absent(a[1])) return strip_chars(s.as_string(), nullptr, true, true);
  JINJA_TRY(chars, str_arg(*a[1], "chars"));
  return strip_chars(s.as_string(), &chars, true, true);
}

Result f_trim(Ctx&, const CallArgs& args) {
  Value holder;
  const Value* input = nullptr;
  // `input` points at the trimmed text value, held in `holder` if it had to be converted, and
  // text_like receives it so the result can follow its kind.
  JINJA_TRY(out, trim_text(args, holder, input));
  return text_like(*input, std::move(out));
}

Result f_truncate(Ctx&, const CallArgs& args) {
  JINJA_TRY(a, bind_args("truncate", args, {"s", "length", "killwords", "end", "leeway"}, 1));
  const Value& sv = *a[0];
  // Defaults: length 255, killwords off, end "...", leeway 5.
  JINJA_TRY(length, int_arg_or(a[1], "length", 255));
  bool killwords = bool_arg_or(a[2], false);
  std::string end = "...";
  if (a[3] != nullptr) {
    JINJA_TRY(e, str_arg(*a[3], "end"));
    end = e;
  }
  std::int64_t leeway = 5;
  if (!absent(a[4])) {
    JINJA_TRY(l, int_arg(*a[4], "leeway"));
    leeway = l;
  }
  auto end_len = static_cast<std::int64_t>(code_point_count(end));
  // The cut keeps length minus end code points, so a length shorter than `end` cannot be met.
  if (length < end_len)
    return std::unexpected(invalid(fmt::format("expected length >= {}, got {}", end_len, length)));
  if (leeway < 0)
    return std::unexpected(invalid(fmt::format("expected leeway >= 0, got {}", leeway)));
  // Only text is cut; a short list passes unchanged, anything else has no length to cut.
  JINJA_TRY(len, jinja::detail::length(sv));
  // Leeway lets text a little over the limit pass whole: with length 10 and leeway 5, text of 15
  // code points is kept and 16 is cut.
  if (len <= length + leeway) return sv;
  if (!sv.is_string())
    return std::unexpected(invalid("truncate expects text, not " + std::string(type_name(sv))));
  const std::string& s = sv.as_string();
  // byte_offset_of turns the code-point count into a byte offset, so the cut never splits a
  // multi-byte character.
  std::string head = s.substr(0, byte_offset_of(s, static_cast<std::size_t>(length - end_len)));
  if (killwords) return Value(head + end);
  // Without killwords, the partial last word and the space before it are dropped: "hello world foo
  // bar" at length 12 gives the head "hello wor", which becomes "hello...". A head with no space
  // is kept whole.
  std::size_t space = head.rfind(' ');
  if (space != std::string::npos) head.resize(space);
  return Value(head + end);
}

Result f_wordcount(Ctx&, const CallArgs& args) {
  JINJA_TRY(a, bind_args("wordcount", args, {"s"}, 1));
  // The input is turned into text first, and the count comes back as an integer.
  return Value(static_cast<std::int64_t>(word_count(a[0]->to_string())));
}

// The ASCII white space on which wrapping splits chunks.
bool is_wrap_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
// Word characters other than ASCII digits count as letters when deciding whether a hyphen may
// break a word.
bool is_letter(std::uint32_t cp) { return is_word_char(cp) && !(cp >= '0' && cp <= '9'); }

// Splits a line into chunks the way Python's textwrap does: runs of white space, words, and
// (optionally) word pieces ending in a hyphen between letters.
std::vector<std::vector<std::uint32_t>> wrap_chunks(std::string_view line, bool break_on_hyphens) {
  std::vector<std::uint32_t> cps;
  // Works on code points, so chunk lengths, and later line widths, count characters, not bytes.
  for (std::size_t i = 0; i < line.size();) cps.push_back(next_code_point(line, i));
  auto space = [&](std::size_t i) {
    return cps[i] < 0x80 && is_wrap_space(static_cast<char>(cps[i]));
  };
  std::vector<std::vector<std::uint32_t>> chunks;
  std::size_t i = 0;
  while (i < cps.size()) {
    std::size_t j = i;
    if (space(i)) {
      while (j < cps.size() && space(j)) ++j;
    } else {
      while (j < cps.size() && !space(j)) {
        // A hyphen breaks a word only when it is preceded by two letters (or letter, hyphen,
        // letter) and followed by the same. "well-known" gives "well-" and "known", while "a-b"
        // stays whole. `j > i` keeps a leading hyphen from ending a chunk.
        if (break_on_hyphens && cps[j] == '-' && j > i) {
          bool before =
              (j >= i + 2 && is_letter(cps[j - 1]) && is_letter(cps[j - 2])) ||
              (j >= i + 3 && is_letter(cps[j - 1]) && cps[j - 2] == '-' && is_letter(cps[j - 3]));
          bool after = j + 1 < cps.size() && is_letter(cps[j + 1]) &&
                       ((j + 2 < cps.size() && is_letter(cps[j + 2])) ||
                        (j + 3 < cps.size() && cps[j + 2] == '-' && is_letter(cps[j + 3])));
          if (before && after) {
            // The hyphen stays at the end of the first piece.
            ++j;
            break;
          }
        }
        ++j;
      }
    }
    // Space runs and non-space runs alternate, so no chunk mixes the two.
    chunks.emplace_back(cps.begin() + static_cast<std::ptrdiff_t>(i),
                        cps.begin() + static_cast<std::ptrdiff_t>(j));
    i = j;
  }
  return chunks;
}

bool all_space(const std::vector<std::uint32_t>& chunk) {
  // A chunk counts as space if it is all ASCII wrap spaces or all characters that is_space
  // accepts.
  return std::all_of(
             chunk.begin(), chunk.end(),
             [](std::uint32_t c) { return c < 0x80 && is_wrap_space(static_cast<char>(c)); }) ||
         std::all_of(chunk.begin(), chunk.end(), [](std::uint32_t c) { return is_space(c); });
}

std::vector<std::string> wrap_line(std::string_view line, std::size_t width, bool break_long,
                                   bool break_on_hyphens) {
  auto chunks = wrap_chunks(line, break_on_hyphens);
  // Reversed so that back() is the next chunk and taking it is a cheap pop_back.
  std::reverse(chunks.begin(), chunks.end());
  std::vector<std::string> lines;
  while (!chunks.empty()) {
    std::vector<std::vector<std::uint32_t>> cur;
    std::size_t cur_len = 0;
    // Continuation lines drop a leading space chunk, so only the first line keeps its indentation.
    if (all_space(chunks.back()) && !lines.empty()) chunks.pop_back();
    while (!chunks.empty()) {
      std::size_t l = chunks.back().size();
      // Lines are filled greedily: chunks are taken while the running code-point count stays
      // within `width`.
      if (cur_len + l <= width) {
        cur.push_back(std::move(chunks.back()));
        chunks.pop_back();
        cur_len += l;
      } else {
        break;
      }
    }
    // A chunk wider than a whole line cannot fit on any line; since cur_len never exceeds width,
    // the subtraction below cannot underflow.
    if (!chunks.empty() && chunks.back().size() > width) {
      std::size_t space_left = width < 1 ? 1 : width - cur_len;
      if (break_long) {
        auto& chunk = chunks.back();
        std::size_t end = space_left;
        // When breaking on hyphens, the cut goes just after the last hyphen within the space left,
        // provided something other than hyphens comes before it. With width 10 on an empty line,
        // "aaaa-bbbbbbbbbb" splits into "aaaa-" and "bbbbbbbbbb".
        if (break_on_hyphens && chunk.size() > space_left) {
          std::size_t hyphen = std::string::npos;
          for (std::size_t k = std::min(space_left, chunk.size()); k-- > 0;) {
            if (chunk[k] == '-') {
              hyphen = k;
              break;
            }
          }
          if (hyphen != std::string::npos && hyphen > 0 &&
              std::any_of(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(hyphen),
                          [](std::uint32_t c) { return c != '-'; }))
            end = hyphen + 1;
        }
        end = std::min(end, chunk.size());
        cur.emplace_back(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(end));
        chunk.erase(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(end));
      } else if (cur.empty()) {
        cur.push_back(std::move(chunks.back()));
        chunks.pop_back();
      }
    }
    // Trailing white space is dropped, and a line left empty is not emitted, so a blank source
    // line yields no wrapped lines.
    if (!cur.empty() && all_space(cur.back())) cur.pop_back();
    if (!cur.empty()) {
      std::string text;
      for (const auto& c : cur)
        for (auto cp : c) append_utf8(text, cp);
      lines.push_back(std::move(text));
    }
  }
  return lines;
}

Result f_wordwrap(Ctx&, const CallArgs& args) {
  JINJA_TRY(a, bind_args("wordwrap", args,
                         {"s", "width", "break_long_words", "wrapstring", "break_on_hyphens"}, 1));
  // Only text is wrapped; other values are an error, not converted.
  if (!a[0]->is_string())
    return std::unexpected(invalid("wordwrap expects text, not " + std::string(type_name(*a[0]))));
  const Value& sv = *a[0];
  JINJA_TRY(width, int_arg_or(a[1], "width", 79));
  if (width <= 0)
    return std::unexpected(invalid(fmt::format("invalid width {} (must be > 0)", width)));
  bool break_long = bool_arg_or(a[2], true);
  std::string wrap = "\n";
  if (!absent(a[3])) {
    JINJA_TRY(w, str_arg(*a[3], "wrapstring"));
    wrap = w;
  }
  bool hyphens = bool_arg_or(a[4], true);
  std::string out;
  bool first_line = true;
  // Each source line is wrapped on its own, and both source breaks and wrap breaks are written as
  // `wrap`, so blank source lines still appear as empty lines.
  for (auto line : split_lines(sv.as_string())) {
    if (!first_line) out += wrap;
    first_line = false;
    auto wrapped = wrap_line(line, static_cast<std::size_t>(width), break_long, hyphens);
    for (std::size_t i = 0; i < wrapped.size(); ++i) {
      if (i > 0) out += wrap;
      out += wrapped[i];
    }
    // Checked after each source line, so the error comes soon after the output passes the limit.
    if (out.size() > k_max_size) return std::unexpected(invalid("wrapped text too large"));
  }
  return Value(std::move(out));
}

// Decodes HTML character references the way browsers (and Python's html.unescape) do.
std::string html_unescape(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    std::size_t j = i + 1;
    // A numeric reference is "&#" followed by decimal digits or "&#x" / "&#X" followed by hex
    // digits; the closing ';' is optional.
    if (j < s.size() && s[j] == '#') {
      bool hex = j + 1 < s.size() && (s[j + 1] == 'x' || s[j + 1] == 'X');
      std::size_t k = j + (hex ? 2 : 1);
      std::size_t start = k;
      std::uint64_t num = 0;
      while (k < s.size() && (hex ? std::isxdigit(static_cast<unsigned char>(s[k])) != 0
                                  : (s[k] >= '0' && s[k] <= '9'))) {
        // OR-ing with 0x20 lowercases hex letters, so 'A' and 'a' both give 10.
        int d = (s[k] <= '9') ? s[k] - '0' : (s[k] | 0x20) - 'a' + 10;
        // Digits stop adding once the number reaches 0x1000000, so long digit runs cannot
        // overflow; such values are still above 0x10FFFF and become U+FFFD.
        if (num < 0x1000000) num = num * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
        ++k;
      }
      // With no digits the '&' is copied literally, and scanning resumes on the next character.
      if (k == start) {
        out += s[i++];
        continue;
      }
      if (k < s.size() && s[k] == ';') ++k;
      auto cp = static_cast<std::uint32_t>(std::min<std::uint64_t>(num, 0x7fffffff));
      // Code points that html_invalid_charref maps are replaced first, then surrogates and
      // out-of-range values become U+FFFD, and the code points html_dropped_codepoint accepts
      // vanish.
      if (auto mapped = html_invalid_charref(cp)) {
        append_utf8(out, *mapped);
      } else if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        append_utf8(out, 0xFFFD);
      } else if (!html_dropped_codepoint(cp)) {
        append_utf8(out, cp);
      }
      i = k;
      continue;
    }
    // Named: up to 32 characters that are not white space, '<', '&', '#' or ';', then ';'.
    std::size_t k = j;
    while (k < s.size() && k - j < 32 &&
           std::string_view("\t\n\f <&#;").find(s[k]) == std::string_view::npos)
      ++k;
    // A lone '&' or one followed by a delimiter is copied as it is.
    if (k == j) {
      out += s[i++];
      continue;
    }
    std::size_t end = k;
    if (k < s.size() && s[k] == ';') ++end;
    std::string_view name = s.substr(j, end - j);
    if (auto text = html_entity(name)) {
      out += *text;
      i = end;
      continue;
    }
    bool found = false;
    // With no full match, the longest prefix of at least two characters that html_entity knows is
    // decoded and the rest copied: for "&ampx;", the prefix "amp" matches and "x;" follows. A
    // one-character name skips the loop.
    for (std::size_t len = name.size() - 1; len > 1; --len) {
      if (auto text = html_entity(name.substr(0, len))) {
        out += *text;
        out += name.substr(len);
        found = true;
        break;
      }
    }
    // An unknown name is written back unchanged, '&' included.
    if (!found) {
      out += '&';
      out += name;
    }
    i = end;
  }
  return out;
}

Result f_striptags(Ctx&, const CallArgs& args) {
  JINJA_TRY(a, bind_args("striptags", args, {"value"}, 1));
  std::string v = a[0]->to_string();
  while (true) {
    // Comments go first so that a '>' inside one cannot end a tag early; an unclosed "<!--" stops
    // comment removal.
    std::size_t start = v.find("<!--");
    if (start == std::string::npos) break;
    std::size_t end = v.find("-->", start);
    if (end == std::string::npos) break;
    v.erase(start, end + 3 - start);
  }
  while (true) {
    // Each '<' through the next '>' is removed; an unclosed '<' and the text after it are kept.
    std::size_t start = v.find('<');
    if (start == std::string::npos) break;
    std::size_t end = v.find('>', start);
    if (end == std::string::npos) break;
    v.erase(start, end + 1 - start);
  }
  // Collapse white space runs to single spaces, trimming both ends.
  std::string collapsed;
  bool pending_space = false;
  for (std::size_t i = 0; i < v.size();) {
    std::size_t n = space_length(v, i);
    if (n > 0) {
      // Leading white space is dropped because nothing has been collected yet, and trailing white
      // space is dropped because a pending space is written only before the next character.
      pending_space = !collapsed.empty();
      i += n;
      continue;
    }
    if (pending_space) collapsed += ' ';
    pending_space = false;
    std::size_t start = i;
    // Whole code points are copied, so multi-byte characters stay intact.
    next_code_point(v, i);
    collapsed.append(v, start, i - start);
  }
  // Entities are decoded after tags are removed, so "&lt;b&gt;" becomes a visible "<b>" rather
  // than being stripped.
  return Value(html_unescape(collapsed));
}

void append_json(std::string& out, const Value& v, const std::string& indent, int level,
                 std::optional<Error>& failure) {
  // The first error sticks: every later call returns at once, so the first failure is the one
  // reported.
  if (failure) return;
  if (level > 200) {
    failure = invalid("value nested too deeply for JSON");
    return;
  }
  auto newline = [&](int lvl) {
    out += '\n';
    for (int i = 0; i < lvl; ++i) out += indent;
  };
  // An empty indent means compact output with ", " between items; any indent puts each item on its
  // own line.
  bool pretty = !indent.empty() || false;
  switch (v.kind()) {
    case ValueKind::none:
      out += "null";
      return;
    case ValueKind::boolean:
      out += v.as_bool() ? "true" : "false";
      return;
    case ValueKind::integer:
      out += std::to_string(v.as_int());
      return;
    case ValueKind::floating: {
      double d = v.as_double();
      // NaN and the infinities are written as bare tokens, which strict JSON parsers reject.
      if (std::isnan(d))
        out += "NaN";
      else if (std::isinf(d))
        out += d < 0 ? "-Infinity" : "Infinity";
      else
        append_double(out, d);
      return;
    }
    case ValueKind::string:
    case ValueKind::safe_string:
    case ValueKind::date_time:
      // Safe text and date-times are written as JSON strings just like plain text.
      append_json_string(out, v.as_string(), JsonText::ascii_html_safe);
      return;
    case ValueKind::list: {
      const List& items = v.as_list();
      if (items.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      for (std::size_t i = 0; i < items.size(); ++i) {
        // Items may share one large text many times over: the text is bounded here.
        if (out.size() > k_max_size) throw TextTooLarge{};
        if (i > 0) out += pretty ? "," : ", ";
        if (pretty) newline(level + 1);
        append_json(out, items[i], indent, level + 1, failure);
      }
      if (pretty) newline(level);
      out += ']';
      return;
    }
    case ValueKind::map: {
      std::vector<const Map::Entry*> entries;
      for (const auto& e : v.as_map()) entries.push_back(&e);
      // Keys are sorted, so a map's output does not depend on its stored order.
      std::sort(entries.begin(), entries.end(),
                [](auto* x, auto* y) { return x->first < y->first; });
      if (entries.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (out.size() > k_max_size) throw TextTooLarge{};
        if (i > 0) out += pretty ? "," : ", ";
        if (pretty) newline(level + 1);
        // Keys are written as JSON strings through the same path as string values.
        append_json(out, Value(entries[i]->first), indent, level + 1, failure);
        out += ": ";
        append_json(out, entries[i]->second, indent, level + 1, failure);
      }
      if (pretty) newline(level);
      out += '}';
      return;
    }
    default:
      failure = invalid(fmt::format("object of type {} is not JSON serializable", type_name(v)));
  }
}

Result f_tojson(Ctx&, const CallArgs& args) {
  JINJA_TRY(a, bind_args("tojson", args, {"value", "indent"}, 1));
  std::string indent;
  bool pretty = false;
  // The indent may be text used verbatim or a count of spaces; giving it at all switches to one
  // item per line.
  if (!absent(a[1])) {
    if (a[1]->is_string()) {
      indent = a[1]->as_string();
    } else {
      JINJA_TRY(n, int_arg(*a[1], "indent"));
      // Large counts are refused because the indent is repeated once per nesting level on every
      // line.
      if (n > 1000) return std::unexpected(invalid("indent too large"));
      if (n > 0) indent.assign(static_cast<std::size_t>(n), ' ');
    }
    pretty = true;
  }
  std::string out;
  std::optional<Error> failure;
  if (pretty && indent.empty()) {
    // An indent of zero still puts every item on its own line.
    indent = std::string();
    std::string tmp;
    // With an empty indent, append_json would fall back to compact output, so a one-byte marker
    // forces the line breaks and is then removed, leaving newlines with no indentation.
    append_json(tmp, *a[0], std::string(1, '\x01'), 0, failure);
    if (failure) return std::unexpected(*failure);
    for (char c : tmp)
      if (c != '\x01') out += c;
    return Value::safe(std::move(out));
  }
  append_json(out, *a[0], indent, 0, failure);
  if (failure) return std::unexpected(*failure);
  // tojson output is always marked safe.
  return Value::safe(std::move(out));
}

std::string url_quote(std::string_view s, bool for_qs) {
  std::string out;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    // Only ASCII letters, digits and "_.-~" pass through unchanged, plus '/' outside query
    // strings; every other byte, including each byte of a multi-byte character, becomes %XX. "a
    // b/c" gives "a%20b/c", or "a+b%2Fc" in a query string.
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '.' || c == '-' || c == '~' || (!for_qs && c == '/');
    if (safe) {
      out += static_cast<char>(c);
    } else if (for_qs && c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", static_cast<unsigned>(c));
    }
  }
  return out;
}

Result f_urlencode(Ctx&, const CallArgs& args) {
  JINJA_TRY(a, bind_args("urlencode", args, {"value"}, 1));
  const Value& v = *a[0];
  // Text, and any value that is neither a map nor a list, is quoted as a single path-style string.
  if (v.is_string()) return Value(url_quote(v.as_string(), false));
  std::vector<std::pair<std::string, std::string>> pairs;
  if (v.is_map()) {
    // Map entries become key=value pairs in the map's iteration order, with values turned into
    // text.
    for (const auto& [k, val] : v.as_map()) pairs.emplace_back(k, val.to_string());
  } else if (v.is_list()) {
    for (const auto& item : v.as_list()) {
      auto parts = iterate(item, true);
      // Each list item must iterate to exactly two values.
      if (!parts || parts->size() != 2)
        return std::unexpected(make_error(ErrorKind::cannot_unpack, "urlencode expects pairs"));
      pairs.emplace_back((*parts)[0].to_string(), (*parts)[1].to_string());
    }
  } else {
    return Value(url_quote(v.to_string(), false));
  }
  std::string out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out += '&';
    // Keys and values use query-string quoting and are joined with '&'.
    out += url_quote(pairs[i].first, true) + "=" + url_quote(pairs[i].second, true);
  }
  return Value(std::move(out));
}

Result f_xmlattr(Ctx& ctx, const CallArgs& args) {
  JINJA_TRY(a, bind_args("xmlattr", args, {"d", "autospace"}, 1));
  if (!a[0]->is_map()) return std::unexpected(invalid("xmlattr expects a map"));
  std::string rv;
  for (const auto& [k, v] : a[0]->as_map()) {
    // None and undefined values drop their attribute entirely.
    if (v.is_none() || v.is_undefined()) continue;
    // Names containing white space, '/', '>' or '=' are refused, since they would end or split the
    // attribute.
    if (k.find_first_of(" \t\n\r\f\v/>=") != std::string::npos)
      return std::unexpected(invalid("invalid character in attribute name: " + k));
    if (!rv.empty()) rv += ' ';
    // Safe values are inserted as they are; everything else is turned into text and escaped. The
    // name is always escaped.
    rv += escaped(k) + "=\"" + (v.is_safe() ? v.as_string() : escaped(v.to_string())) + "\"";
  }
  // autospace defaults to on and adds a leading space only when some attribute was written.
  if (bool_arg_or(a[1], true) && !rv.empty()) rv = " " + rv;
  // The result is safe only when auto-escaping is on.
  return ctx.autoescape() ? Value::safe(std::move(rv)) : Value(std::move(rv));
}

}  // namespace

void register_text_filters(BuiltinTable& t) {
  t["capitalize"] = [](Ctx&, const CallArgs& a) {
    return simple(a, "capitalize", append_capitalized);
  };
  t["lower"] = [](Ctx&, const CallArgs& a) { return simple(a, "lower", append_lower); };
  t["upper"] = [](Ctx&, const CallArgs& a) { return simple(a, "upper", append_upper); };
  t["title"] = [](Ctx&, const CallArgs& a) { return simple(a, "title", append_title); };
  t["center"] = f_center;
  t["escape"] = f_escape;
  // "e" is a second name for escape.
  t["e"] = f_escape;
  t["forceescape"] = f_forceescape;
  t["format"] = f_format;
  t["indent"] = f_indent;
  t["pprint"] = f_pprint;
  t["replace"] = f_replace;
  t["safe"] = f_safe;
  t["string"] = f_string;
  t["striptags"] = f_striptags;
  t["tojson"] = f_tojson;
  t["trim"] = f_trim;
  t["truncate"] = f_truncate;
  t["urlencode"] = f_urlencode;
  t["urlize"] = urlize_filter;
  t["wordcount"] = f_wordcount;
  t["wordwrap"] = f_wordwrap;
  t["xmlattr"] = f_xmlattr;
}

// Writers append their text straight into `out` instead of building a value; only the filters
// listed here have one.
void register_text_filter_writers(TextWriterTable& t) {
  using Written = std::expected<void, Error>;
  t["capitalize"] = [](Ctx&, const CallArgs& a, std::string& out) {
    return write_simple(a, "capitalize", append_capitalized, out);
  };
  t["lower"] = [](Ctx&, const CallArgs& a, std::string& out) {
    return write_simple(a, "lower", append_lower, out);
  };
  t["upper"] = [](Ctx&, const CallArgs& a, std::string& out) {
    return write_simple(a, "upper", append_upper, out);
  };
  t["title"] = [](Ctx&, const CallArgs& a, std::string& out) {
    return write_simple(a, "title", append_title, out);
  };
  t["center"] = [](Ctx&, const CallArgs& a, std::string& out) {
    Value holder;
    const Value* input = nullptr;
    return center_into(a, out, holder, input);
  };
  t["format"] = [](Ctx& ctx, const CallArgs& a, std::string& out) -> Written {
    // append_fixed_format is tried first on plain format text and returns false when it does not
    // apply, in which case format_into does the full job.
    if (a.keyword.empty() && !a.positional.empty() && a.positional[0].kind() == ValueKind::string &&
        append_fixed_format(out, a.positional[0].as_string(), a.positional.subspan(1)))
      return {};
    JINJA_TRY(safe, format_into(a, ctx.strict(), out));
    (void)safe;
    return {};
  };
  t["trim"] = [](Ctx&, const CallArgs& a, std::string& out) -> Written {
    Value holder;
    const Value* input = nullptr;
    JINJA_TRY(text, trim_text(a, holder, input));
    out += text;
    return {};
  };
}

// Shared with the string methods.
std::string strip_text(std::string_view s, const std::string* chars, bool left, bool right) {
  // A null `chars` strips white space; otherwise the characters in `*chars` are stripped.
  return strip_chars(s, chars, left, right);
}
std::string replace_text(std::string_view s, std::string_view old, std::string_view repl,
                         std::int64_t count) {
  // May throw TextTooLarge; with an empty `old` nothing bounds the output, so callers must check
  // the size beforehand, as f_replace does.
  return replace_all(s, old, repl, count);
}
std::vector<std::string_view> text_lines(std::string_view s) { return split_lines(s); }

}  // namespace jinja::detail
