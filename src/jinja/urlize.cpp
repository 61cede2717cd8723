// The urlize filter: web and e-mail addresses in text become HTML links. Words are split at
// white space; leading "(" and "<" and trailing ")", ">", ".", "," stay outside the link unless
// they balance brackets inside it; the address patterns are Jinja's.

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "jinja/builtin_util.hpp"
#include "jinja/builtins.hpp"
#include "jinja/ops.hpp"
#include "jinja/try.hpp"
#include "jinja/unicode.hpp"
#include "jinja/value_impl.hpp"

namespace jinja::detail {

namespace {

// Python's \d: a decimal digit of any script.
bool is_decimal(std::uint32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  return u_charType(static_cast<UChar32>(cp)) == U_DECIMAL_DIGIT_NUMBER;
}

bool is_hex(std::uint32_t cp) {
  return is_decimal(cp) || (cp >= 'a' && cp <= 'f') || (cp >= 'A' && cp <= 'F');
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Number of leading code points of `s` that satisfy `pred`, and the bytes they take.
template <class Pred>
std::pair<std::size_t, std::size_t> run_of(std::string_view s, Pred pred) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    if (!pred(next_code_point(s, next))) break;
    pos = next;
    ++count;
  }
  return {count, pos};
}

// Bytes of the leading run of `s` that is not white space.
std::size_t word_bytes(std::string_view s) {
  return run_of(s, [](std::uint32_t cp) { return !is_space(cp); }).second;
}

bool is_host_char(std::uint32_t cp) {
  return cp == '%' || cp == '.' || cp == '-' || is_word_char(cp);
}

// Whether all of `s` is `min` to `max` code points of \w, % and - (\w and % without `dash`).
bool is_label(std::string_view s, std::size_t min, std::size_t max, bool dash = true) {
  auto [count, bytes] = run_of(
      s, [&](std::uint32_t cp) { return cp == '%' || (dash && cp == '-') || is_word_char(cp); });
  return bytes == s.size() && count >= min && count <= max;
}

std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = host.find('.', start);
    labels.push_back(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return labels;
    start = dot + 1;
  }
}

// An optional port (":" and one to five digits), then an optional path, query or fragment
// starting with "/", "?" or "#", then the end.
bool is_port_and_path(std::string_view rest) {
  if (rest.empty()) return true;
  if (rest[0] == ':') {
    auto [digits, bytes] = run_of(rest.substr(1), is_decimal);
    if (digits < 1 || digits > 5) return false;
    rest.remove_prefix(1 + bytes);
    if (rest.empty()) return true;
  }
  return rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

// "http://", "https://" or "www.", any case; 0 when `s` starts with none of them.
std::size_t web_prefix(std::string_view s, bool www) {
  if (starts_with_nocase(s, "https://")) return 8;
  if (starts_with_nocase(s, "http://")) return 7;
  if (www && starts_with_nocase(s, "www.")) return 4;
  return 0;
}

// A scheme or "www." and a host name ending in a top-level domain of letters (or an
// internationalised one, "xn--..."), e.g. https://example.org/x, www.example.org.
bool is_named_url(std::string_view s) {
  std::size_t prefix = web_prefix(s, true);
  if (prefix == 0) return false;
  s.remove_prefix(prefix);
  std::size_t host = run_of(s, is_host_char).second;
  auto labels = split_dots(s.substr(0, host));
  for (std::size_t i = 0; i + 1 < labels.size(); ++i)
    if (!is_label(labels[i], 1, std::string_view::npos)) return false;
  std::string_view tld = labels.back();
  bool letters =
      tld.size() >= 2 && tld.size() <= 63 && std::all_of(tld.begin(), tld.end(), is_ascii_letter);
  bool idna = starts_with_nocase(tld, "xn--") && is_label(tld.substr(4), 2, 59, false);
  return (letters || idna) && is_port_and_path(s.substr(host));
}

// A host name without a scheme under one of the common generic top-level domains, e.g.
// example.com/x.
bool is_bare_domain(std::string_view s) {
  static constexpr std::array<std::string_view, 8> k_tlds = {"com", "net", "int",  "edu",
                                                             "gov", "org", "info", "mil"};
  std::size_t host = run_of(s, is_host_char).second;
  auto labels = split_dots(s.substr(0, host));
  if (labels.size() < 2) return false;
  for (std::size_t i = 0; i + 1 < labels.size(); ++i)
    if (!is_label(labels[i], 2, 63)) return false;
  std::string_view tld = labels.back();
  bool known = std::any_of(k_tlds.begin(), k_tlds.end(), [&](std::string_view t) {
    return tld.size() == t.size() && starts_with_nocase(tld, t);
  });
  return known && is_port_and_path(s.substr(host));
}

// The inside of "[...]" of an IPv6 host: two groups of up to four hex digits each ending in
// ":", then one to six groups of up to four hex digits each optionally ending in ":".
bool is_ipv6_body(std::string_view s) {
  for (int group = 0; group < 2; ++group) {
    auto [digits, bytes] = run_of(s, is_hex);
    if (digits > 4 || bytes >= s.size() || s[bytes] != ':') return false;
    s.remove_prefix(bytes + 1);
  }
  std::size_t groups = 0;
  while (!s.empty()) {
    auto [digits, bytes] = run_of(s, is_hex);
    if (digits == 0 && s[0] != ':') return false;
    // A run of hex digits fills groups of four; a colon ends the run's last group, or takes a
    // group of its own after another colon.
    groups += digits == 0 ? 1 : (digits + 3) / 4;
    s.remove_prefix(bytes);
    if (!s.empty() && s[0] == ':') s.remove_prefix(1);
  }
  return groups <= 6;
}

// A scheme and an IPv4 or bracketed IPv6 address, e.g. http://127.0.0.1:8000/.
bool is_ip_url(std::string_view s) {
  std::size_t prefix = web_prefix(s, false);
  if (prefix == 0) return false;
  s.remove_prefix(prefix);
  if (!s.empty() && s[0] == '[') {
    std::size_t close = s.find(']');
    return close != std::string_view::npos && is_ipv6_body(s.substr(1, close - 1)) &&
           is_port_and_path(s.substr(close + 1));
  }
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (s.empty() || s[0] != '.') return false;
      s.remove_prefix(1);
    }
    auto [digits, bytes] = run_of(s, is_decimal);
    if (digits < 1 || digits > 3) return false;
    s.remove_prefix(bytes);
  }
  return is_port_and_path(s);
}

bool is_url(std::string_view s) { return is_named_url(s) || is_bare_domain(s) || is_ip_url(s); }

// Something, "@", then a domain of word characters, dots and dashes that starts with a word
// character and ends in a dot and word characters.
bool is_email(std::string_view s) {
  std::size_t at = s.rfind('@');
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view domain = s.substr(at + 1);
  std::size_t first = 0;
  if (domain.empty() || !is_word_char(next_code_point(domain, first))) return false;
  auto [count, bytes] =
      run_of(domain, [](std::uint32_t cp) { return cp == '.' || cp == '-' || is_word_char(cp); });
  std::size_t dot = domain.rfind('.');
  if (bytes != domain.size() || dot == std::string_view::npos || dot + 1 == domain.size())
    return false;
  return is_label(domain.substr(dot + 1), 1, std::string_view::npos, false);
}

// A URI scheme prefix such as "ftp:" or "git+ssh://".
bool is_scheme_prefix(std::string_view s) {
  auto [count, bytes] = run_of(
      s, [](std::uint32_t cp) { return cp == '.' || cp == '+' || cp == '-' || is_word_char(cp); });
  if (count < 2 || bytes >= s.size() || s[bytes] != ':') return false;
  std::string_view slashes = s.substr(bytes + 1);
  return slashes.size() <= 2 && slashes.find_first_not_of('/') == std::string_view::npos;
}

std::size_t count_of(std::string_view s, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t pos = s.find(what); pos != std::string_view::npos;
       pos = s.find(what, pos + what.size()))
    ++n;
  return n;
}

struct UrlizeOptions {
  std::optional<std::int64_t> trim_limit;
  std::string attributes;  // rel and target, each with its leading space
  std::vector<std::string> extra_schemes;
};

// The text shown for a link: cut to the trim limit (counted in characters, from the end when
// negative), with "..." after a cut.
std::string shown(std::string_view url, const UrlizeOptions& o) {
  if (!o.trim_limit) return std::string(url);
  auto length = static_cast<std::int64_t>(code_point_count(url));
  if (length <= *o.trim_limit) return std::string(url);
  std::int64_t keep =
      *o.trim_limit >= 0 ? *o.trim_limit : std::max<std::int64_t>(0, length + *o.trim_limit);
  return std::string(url.substr(0, byte_offset_of(url, static_cast<std::size_t>(keep)))) + "...";
}

// One word (no white space) of the escaped text, with any link in it made.
void urlize_word(std::string& out, std::string_view word, const UrlizeOptions& o) {
  std::string_view head_text = word;
  while (true) {
    if (!word.empty() && (word[0] == '(' || word[0] == '<')) {
      word.remove_prefix(1);
    } else if (word.starts_with("&lt;")) {
      word.remove_prefix(4);
    } else {
      break;
    }
  }
  std::string_view head = head_text.substr(0, head_text.size() - word.size());
  std::size_t end = word.size();
  while (end > 0) {
    std::string_view rest = word.substr(0, end);
    if (rest.ends_with("&gt;")) {
      end -= 4;
    } else if (std::string_view(")>.,\n").find(rest.back()) != std::string_view::npos) {
      --end;
    } else {
      break;
    }
  }
  std::string middle(word.substr(0, end));
  std::string_view tail = word.substr(end);
  // Closing brackets of the tail that balance opening ones of the address belong to it.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> k_pairs = {
      {{"(", ")"}, {"<", ">"}, {"&lt;", "&gt;"}}};
  for (const auto& [open, close] : k_pairs) {
    std::size_t opened = count_of(middle, open);
    if (opened <= count_of(middle, close)) continue;
    std::size_t moves = std::min(opened, count_of(tail, close));
    for (std::size_t i = 0; i < moves; ++i) {
      std::size_t cut = tail.find(close) + close.size();
      middle += tail.substr(0, cut);
      tail.remove_prefix(cut);
    }
  }
  out += head;
  if (is_url(middle)) {
    bool has_scheme = middle.starts_with("https://") || middle.starts_with("http://");
    out += fmt::format("<a href=\"{}{}\"{}>{}</a>", has_scheme ? "" : "https://", middle,
                       o.attributes, shown(middle, o));
  } else if (middle.starts_with("mailto:") && is_email(std::string_view(middle).substr(7))) {
    out += fmt::format("<a href=\"{}\">{}</a>", middle, std::string_view(middle).substr(7));
  } else if (middle.find('@') != std::string::npos && !middle.starts_with("www.") &&
             !middle.starts_with("@") && middle.find(':') == std::string::npos &&
             is_email(middle)) {
    out += fmt::format("<a href=\"mailto:{}\">{}</a>", middle, middle);
  } else {
    auto scheme =
        std::find_if(o.extra_schemes.begin(), o.extra_schemes.end(),
                     [&](const std::string& s) { return middle != s && middle.starts_with(s); });
    if (scheme != o.extra_schemes.end()) {
      out += fmt::format("<a href=\"{}\"{}>{}</a>", middle, o.attributes, middle);
    } else {
      out += middle;
    }
  }
  out += tail;
}

}  // namespace

std::expected<Value, Error> urlize_filter(Ctx& ctx, const CallArgs& args) {
  JINJA_TRY(
      a, bind_args("urlize", args,
                   {"value", "trim_url_limit", "nofollow", "target", "rel", "extra_schemes"}, 1));
  UrlizeOptions o;
  if (!absent(a[1])) {
    JINJA_TRY(limit, int_arg(*a[1], "trim_url_limit"));
    o.trim_limit = limit;
  }
  // rel: the given words, nofollow when asked, and always noopener; sorted, each once.
  std::vector<std::string> rel = {"noopener"};
  if (bool_arg_or(a[2], false)) rel.emplace_back("nofollow");
  if (!absent(a[4])) {
    JINJA_TRY(words, str_arg(*a[4], "rel"));
    std::string_view rest = words;
    while (true) {
      rest.remove_prefix(lstrip_offset(rest));
      if (rest.empty()) break;
      std::size_t word = word_bytes(rest);
      rel.emplace_back(rest.substr(0, word));
      rest.remove_prefix(word);
    }
  }
  std::sort(rel.begin(), rel.end());
  rel.erase(std::unique(rel.begin(), rel.end()), rel.end());
  std::string rel_text;
  for (const auto& r : rel) rel_text += (rel_text.empty() ? "" : " ") + r;
  o.attributes = " rel=\"";
  append_escaped(o.attributes, rel_text);
  o.attributes += '"';
  if (a[3] != nullptr && bool_arg_or(a[3], false)) {
    o.attributes += " target=\"";
    append_escaped(o.attributes, a[3]->to_string());
    o.attributes += '"';
  }
  if (!absent(a[5])) {
    JINJA_TRY(schemes, iterate(*a[5], ctx.strict()));
    for (const auto& scheme : schemes) {
      if (!scheme.is_string() || !is_scheme_prefix(scheme.as_string()))
        return std::unexpected(
            invalid(fmt::format("`{}` is not a valid URI scheme prefix", scheme.to_string())));
      o.extra_schemes.push_back(scheme.as_string());
    }
  }

  const Value& value = *a[0];
  std::string text;
  if (value.is_safe()) {
    text = value.as_string();
  } else {
    append_escaped(text, value.to_string());
  }
  std::string out;
  out.reserve(text.size());
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t space = lstrip_offset(rest);
    out += rest.substr(0, space);
    rest.remove_prefix(space);
    std::size_t word = word_bytes(rest);
    if (word > 0) urlize_word(out, rest.substr(0, word), o);
    rest.remove_prefix(word);
  }
  return ctx.autoescape() ? Value::safe(std::move(out)) : Value(std::move(out));
}

}  // namespace jinja::detail
