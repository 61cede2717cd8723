/*
 * Implements Value's constructors and accessors, the printing of values, JSON and HTML escaping,
 * an insertion-ordered Map with an optional hash index, and a per-thread cache for small
 * allocations. Each accessor checks m_kind before casting the shared payload and returns a shared
 * static empty object when the kind does not match. Printing starts in append_printed. Lists and
 * maps recurse through append_container and append_nested with a depth cap and a byte limit. Map
 * keeps its entries in a vector and adds an open-addressing index only once it holds more than
 * k_index_threshold entries. pool_allocate and pool_free must be given the same byte count for a
 * block, because that count alone decides whether the block is served from or returned to the
 * cache.
 */
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "jinja/jinja.hpp"
#include "jinja/ops.hpp"
#include "jinja/unicode.hpp"
#include "jinja/value_impl.hpp"

namespace jinja {

namespace {

// A function-local static gives one empty object per type, built on first use, so accessors can
// return a reference to it for mismatched kinds without it ever dangling.
const std::string& empty_string() {
  static const std::string s;
  return s;
}

const List& empty_list() {
  static const List l;
  return l;
}

const Map& empty_map() {
  static const Map m;
  return m;
}

const Function& empty_function() {
  static const Function f;
  return f;
}

// kind_name indexes this array by the numeric value of ErrorKind, so the names must follow the
// enumerators' order, one per kind.
constexpr std::string_view k_kind_names[] = {
    "SyntaxError",      "UndefinedError",   "UnknownFilter",    "UnknownTest",
    "UnknownFunction",  "UnknownMethod",    "InvalidOperation", "MissingArgument",
    "TooManyArguments", "TemplateNotFound", "CannotUnpack",     "BadEscape",
};

// Items inside a list or map print in their JSON-like form: text is quoted. Items may share
// one large value many times over, at every level: printing stops with TextTooLarge once `out`
// grows beyond `limit`.
void append_nested(std::string& out, const Value& v, int depth, std::size_t limit);

// Lists print as [a, b] and maps as {"k": v}, with keys always quoted. The size check runs before
// each item, so a list repeating one huge value stops after the item that crossed the limit
// instead of printing them all. Nested calls check again at their own level.
void append_container(std::string& out, const Value& v, int depth, std::size_t limit) {
  // Self-containing structures cannot be built from templates, but a deep nest could be.
  if (depth > 200) {
    out += "...";
    return;
  }
  if (v.is_list()) {
    out += '[';
    bool first = true;
    for (const auto& item : v.as_list()) {
      if (out.size() > limit) throw detail::TextTooLarge{};
      if (!first) out += ", ";
      first = false;
      append_nested(out, item, depth + 1, limit);
    }
    out += ']';
  } else {
    out += '{';
    bool first = true;
    for (const auto& [k, item] : v.as_map()) {
      if (out.size() > limit) throw detail::TextTooLarge{};
      if (!first) out += ", ";
      first = false;
      detail::append_json_string(out, k, detail::JsonText::printed);
      out += ": ";
      append_nested(out, item, depth + 1, limit);
    }
    out += '}';
  }
}

// Here NaN and the infinities use the JSON-like spellings "NaN", "Infinity" and "-Infinity", while
// top-level printing gives "nan" and "inf". For example, [1.5, "a", none] prints as [1.5, "a",
// null].
void append_nested(std::string& out, const Value& v, int depth, std::size_t limit) {
  switch (v.kind()) {
    case ValueKind::string:
    case ValueKind::safe_string:
    case ValueKind::date_time:
      detail::append_json_string(out, v.as_string(), detail::JsonText::printed);
      break;
    case ValueKind::list:
    case ValueKind::map:
      append_container(out, v, depth, limit);
      break;
    case ValueKind::none:
      out += "null";
      break;
    case ValueKind::floating:
      if (std::isnan(v.as_double())) {
        out += "NaN";
      } else if (std::isinf(v.as_double())) {
        out += v.as_double() < 0 ? "-Infinity" : "Infinity";
      } else {
        detail::append_printed(out, v);
      }
      break;
    default:
      detail::append_printed(out, v);
  }
}

}  // namespace

// The enum value is the array index, e.g. the first kind gives "SyntaxError".
std::string Error::kind_name() const {
  return std::string(k_kind_names[static_cast<std::size_t>(kind)]);
}

Error make_error(ErrorKind kind, std::string message) {
  return Error{kind, std::move(message), std::nullopt, {}};
}

Value::Value(std::string s)
    : m_kind(ValueKind::string), m_ptr(detail::make_payload<std::string>(std::move(s))) {}

Value::Value(List items)
    : m_kind(ValueKind::list), m_ptr(detail::make_payload<List>(std::move(items))) {}

// The false flag marks a plain map; make_namespace builds the same box type with true.
Value::Value(Map map)
    : m_kind(ValueKind::map), m_ptr(std::make_shared<detail::MapBox>(std::move(map), false)) {}

Value Value::undefined(std::string name) {
  return from_payload(ValueKind::undefined, detail::make_payload<std::string>(std::move(name)));
}

Value Value::safe(std::string s) {
  return from_payload(ValueKind::safe_string, detail::make_payload<std::string>(std::move(s)));
}

Value Value::date_time(std::string rfc3339) {
  return from_payload(ValueKind::date_time, detail::make_payload<std::string>(std::move(rfc3339)));
}

Value Value::function(std::string name, Function fn) {
  return detail::make_callable(std::move(name), std::move(fn), detail::CallableFlavour::function);
}

const std::string& Value::no_text() noexcept { return empty_string(); }

// The payload's real type depends on m_kind, so the cast is only valid after that check; any other
// kind gets the shared empty list.
const List& Value::as_list() const noexcept {
  return m_kind == ValueKind::list ? *static_cast<const List*>(m_ptr.get()) : empty_list();
}

const Map& Value::as_map() const noexcept {
  return m_kind == ValueKind::map ? static_cast<const detail::MapBox*>(m_ptr.get())->map
                                  : empty_map();
}

const Function& Value::as_function() const noexcept {
  return m_kind == ValueKind::callable ? static_cast<const detail::CallableBox*>(m_ptr.get())->fn
                                       : empty_function();
}

// Only undefined values, whose payload is the missing name, and callables carry a name.
const std::string& Value::name() const noexcept {
  if (m_kind == ValueKind::undefined) return *static_cast<const std::string*>(m_ptr.get());
  if (m_kind == ValueKind::callable)
    return static_cast<const detail::CallableBox*>(m_ptr.get())->name;
  return empty_string();
}

// Strings and date-times return their stored text unchanged; other kinds go through
// append_printed, so none gives "none" and undefined gives empty text.
std::string Value::to_string() const {
  if (is_string() || is_date_time()) return as_string();
  std::string out;
  detail::append_printed(out, *this);
  return out;
}

// ---- Map ----

namespace {
// Keys are short names read on every variable and attribute access: a few multiplies over
// whole words beat the general-purpose byte hash, and the order of entries does not depend on it.
inline std::uint64_t load64(const char* p) {
  // memcpy reads the bytes without needing alignment. The word's value depends on byte order,
  // which only has to agree within one process.
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
inline std::uint64_t load32(const char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
inline std::uint64_t mix_word(std::uint64_t h, std::uint64_t w) {
  h = (h ^ w) * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 32);
}
// The length is folded into the seed, so keys sharing their last bytes but differing in length
// start apart. A 3-byte key "abc" has tail 'a'<<16 | 'b'<<8 | 'c', since n>>1 is 1 and n-1 is 2.
// For a 5-byte key, the two 32-bit loads cover bytes 0-3 and 1-4.
std::size_t hash_key(std::string_view key) {
  const char* p = key.data();
  std::size_t n = key.size();
  std::uint64_t h = 0xD6E8FEB86659FD93ull ^ n;
  for (; n >= 8; p += 8, n -= 8) h = mix_word(h, load64(p));
  // The last 0-7 bytes, read as (possibly overlapping) whole loads rather than byte by byte.
  std::uint64_t tail = 0;
  if (n >= 4) {
    tail = (load32(p) << 32) | load32(p + n - 4);
  } else if (n > 0) {
    auto byte = [&](std::size_t i) {
      return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i]));
    };
    tail = (byte(0) << 16) | (byte(n >> 1) << 8) | byte(n - 1);
  }
  h = mix_word(h, tail);
  // These final steps move high bits into the low ones. That matters because every caller masks
  // the hash down to a power-of-two slot count.
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return static_cast<std::size_t>(h ^ (h >> 31));
}
// Up to this many entries a map searches linearly and has no index; set builds the index when the
// ninth entry arrives, e.g. 9 entries get 32 slots.
constexpr std::size_t k_index_threshold = 8;
}  // namespace

// Going through set means a repeated key keeps its first position but takes its last value.
Map::Map(std::initializer_list<Entry> entries) {
  for (const auto& e : entries) set(e.first, e.second);
}

// Doubling from 16 until there are at least twice as many slots as entries keeps the table at most
// half full. Each slot stores entry index + 1, so 0 can mean empty, and probing wraps with the
// mask.
void Map::rebuild_index() {
  std::size_t slots = 16;
  while (slots < m_entries.size() * 2) slots *= 2;
  m_index.assign(slots, 0);
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    std::size_t h = hash_key(m_entries[i].first) & (slots - 1);
    while (m_index[h] != 0) h = (h + 1) & (slots - 1);
    m_index[h] = static_cast<std::uint32_t>(i + 1);
  }
}

// Returns the entry's index, or the entry count when the key is absent. Both paths compare with
// detail::same_key, and probing ends at the first empty slot.
std::size_t Map::position(std::string_view key) const {
  const std::size_t n = m_entries.size();
  if (m_index.empty()) {
    for (std::size_t i = 0; i < n; ++i)
      if (detail::same_key(m_entries[i].first, key)) return i;
    return n;
  }
  std::size_t mask = m_index.size() - 1;
  std::size_t h = hash_key(key) & mask;
  while (m_index[h] != 0) {
    std::size_t i = m_index[h] - 1;
    if (detail::same_key(m_entries[i].first, key)) return i;
    h = (h + 1) & mask;
  }
  return n;
}

// An existing key keeps its place and only its value is replaced; find returns a const pointer,
// hence the cast. A new entry either triggers a rebuild or is probed into the current index,
// storing size() as its index + 1. For example, the 17th entry in 32 slots makes 34 > 32 and
// rebuilds to 64.
void Map::set(std::string key, Value value) {
  if (const Value* existing = find(key)) {
    *const_cast<Value*>(existing) = std::move(value);
    return;
  }
  m_entries.emplace_back(std::move(key), std::move(value));
  if (m_entries.size() > k_index_threshold && m_entries.size() * 2 > m_index.size()) {
    rebuild_index();
  } else if (!m_index.empty()) {
    std::size_t mask = m_index.size() - 1;
    std::size_t h = hash_key(m_entries.back().first) & mask;
    while (m_index[h] != 0) h = (h + 1) & mask;
    m_index[h] = static_cast<std::uint32_t>(m_entries.size());
  }
}

// With duplicate keyword names, the first one wins.
const Value* CallArgs::find(std::string_view name) const {
  for (const auto& kw : keyword)
    if (kw.name == name) return &kw.value;
  return nullptr;
}

namespace detail {

void append_json_string(std::string& out, std::string_view s, JsonText mode) {
  const bool ascii_only = mode == JsonText::ascii_html_safe;
  auto escape_unit = [&out](std::uint32_t unit) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(unit));
    out += buf;
  };
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const auto byte = static_cast<unsigned char>(s[i]);
    if (byte >= 0x80) {
      const std::size_t start = i;
      const std::uint32_t cp = next_code_point(s, i);
      if (!ascii_only) {
        out.append(s, start, i - start);
      } else if (cp >= 0x10000) {
        escape_unit(0xD800 + ((cp - 0x10000) >> 10));
        escape_unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        escape_unit(cp);
      }
      continue;
    }
    ++i;
    switch (byte) {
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
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '<':
      case '>':
      case '&':
      case '\'':
        if (ascii_only) {
          escape_unit(byte);
        } else {
          out += static_cast<char>(byte);
        }
        break;
      default:
        if (byte < 0x20 || (ascii_only && byte == 0x7f)) {
          escape_unit(byte);
        } else {
          out += static_cast<char>(byte);
        }
    }
  }
  out += '"';
}

namespace {

// One size class covers texts and lists with their shared counts. A render's values mostly die
// soon after they are made, so a short list serves it; a longer one held memory the general
// allocator then missed, and compiling got slower.
constexpr std::size_t k_pool_block = 64;
// At most 256 blocks of 64 bytes, 16 KiB per thread, stay cached; further frees go straight back
// to the allocator.
constexpr std::size_t k_pool_max_free = 256;

// The link lives inside the freed block itself, so the cache needs no memory of its own; 64-byte
// blocks leave room for the pointer.
struct FreeBlock {
  FreeBlock* next;
};
// Plain data, so that it stays usable while the thread's other objects are destroyed (values
// held in statics are freed after that, at exit).
struct FreeList {
  FreeBlock* head = nullptr;
  std::size_t count = 0;
  bool closed = false;
};
// Each thread has its own list, so no locking is needed; a block freed on another thread joins
// that thread's list.
thread_local FreeList t_free;

// Hands the cached blocks back when the thread ends; set up by the first block cached.
struct FreeListCloser {
  // Arming is needed because a thread that never cached a block has nothing to release.
  bool armed = false;
  ~FreeListCloser() {
    if (!armed) return;
    while (FreeBlock* b = t_free.head) {
      t_free.head = b->next;
      ::operator delete(static_cast<void*>(b), k_pool_block);
    }
    t_free.count = 0;
    // closed makes any pool_free after this, from objects destroyed later in the thread's
    // teardown, delete directly instead of refilling a list no one will release.
    t_free.closed = true;
  }
};
thread_local FreeListCloser t_closer;

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// Address checking must see each block's own life, so the pool stands aside.
void* pool_allocate(std::size_t bytes) { return ::operator new(bytes); }
void pool_free(void* block, std::size_t bytes) noexcept { ::operator delete(block, bytes); }
#else
// Any small request gets a full 64-byte block, so every cached block fits every small request.
void* pool_allocate(std::size_t bytes) {
  if (bytes > k_pool_block) return ::operator new(bytes);
  if (FreeBlock* b = t_free.head) {
    t_free.head = b->next;
    --t_free.count;
    return b;
  }
  return ::operator new(k_pool_block);
}

// The byte count picks the path just as in pool_allocate, so it must match the one given there.
void pool_free(void* block, std::size_t bytes) noexcept {
  if (bytes > k_pool_block) {
    ::operator delete(block, bytes);
    return;
  }
  if (t_free.closed || t_free.count >= k_pool_max_free) {
    ::operator delete(block, k_pool_block);
    return;
  }
  // Assigning to the thread_local constructs it for this thread on first use, which also registers
  // its destructor for thread exit.
  if (t_free.count == 0) t_closer.armed = true;
  auto* b = static_cast<FreeBlock*>(block);
  b->next = t_free.head;
  t_free.head = b;
  ++t_free.count;
}
#endif

Value make_namespace(Map map) {
  return Value::from_payload(ValueKind::map, std::make_shared<MapBox>(std::move(map), true));
}

// Writes through the returned map are seen by every Value holding the same payload.
Map& mutable_map(const Value& v) { return static_cast<MapBox*>(v.payload().get())->map; }

Value make_callable(std::string name, Function fn, CallableFlavour flavour,
                    std::function<std::optional<Value>(std::string_view)> attribute) {
  auto box = std::make_shared<CallableBox>();
  box->name = std::move(name);
  box->fn = std::move(fn);
  box->flavour = flavour;
  box->attribute = std::move(attribute);
  return Value::from_payload(ValueKind::callable, std::move(box));
}

// The callable carries no function, only the receiver and the method name.
Value make_method(const Value& receiver, std::string_view name) {
  auto box = std::make_shared<CallableBox>();
  box->name = std::string(name);
  box->flavour = CallableFlavour::method;
  box->receiver = receiver;
  return Value::from_payload(ValueKind::callable, std::move(box));
}

// Lays out the value as Python's repr does. Fixed notation is used when the decimal point falls
// within -3..16: 1234.5 has digits 12345 and decpt 4, giving "1234.5", and 100.0 has digits "1"
// and decpt 3, giving "100.0". 0.0001 gives "0.0001", while 0.00001 and 1e16 give "1e-05" and
// "1e+16".
void append_double(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "nan";
    return;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "-inf" : "inf";
    return;
  }
  // The shortest round-trip digits in exponent form, e.g. "-1.2345e+17", taken apart into
  // sign, digits and decimal exponent, then laid out the way Python's repr does.
  char sci[64];
  auto res = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  const char* p = sci;
  bool negative = *p == '-';
  if (negative) ++p;
  char digits[32];
  int nd = 0;
  for (; *p != 'e'; ++p)
    if (*p != '.') digits[nd++] = *p;
  ++p;
  bool exp_negative = *p == '-';
  ++p;
  int exp10 = 0;
  for (; p < res.ptr; ++p) exp10 = exp10 * 10 + (*p - '0');
  if (exp_negative) exp10 = -exp10;
  while (nd > 1 && digits[nd - 1] == '0') --nd;
  char buf[64];
  char* o = buf;
  if (negative) *o++ = '-';
  auto put = [&o](const char* from, int n) {
    for (int k = 0; k < n; ++k) *o++ = from[k];
  };
  // Digits have had their trailing zeros trimmed down to one, so 0.0 arrives as digit "0" with
  // decpt 1 and prints "0.0".
  int decpt = exp10 + 1;  // position of the decimal point relative to the digits
  if (decpt > -4 && decpt <= 16) {
    if (decpt <= 0) {
      *o++ = '0';
      *o++ = '.';
      for (int k = 0; k < -decpt; ++k) *o++ = '0';
      put(digits, nd);
    } else if (decpt >= nd) {
      put(digits, nd);
      for (int k = nd; k < decpt; ++k) *o++ = '0';
      *o++ = '.';
      *o++ = '0';
    } else {
      put(digits, decpt);
      *o++ = '.';
      put(digits + decpt, nd - decpt);
    }
  } else {
    *o++ = digits[0];
    if (nd > 1) {
      *o++ = '.';
      put(digits + 1, nd - 1);
    }
    // The exponent has at least two digits, e.g. -5 gives "e-05" and 100 gives "e+100".
    int e = decpt - 1;
    *o++ = 'e';
    *o++ = e < 0 ? '-' : '+';
    int ae = e < 0 ? -e : e;
    if (ae < 10) *o++ = '0';
    o = std::to_chars(o, buf + sizeof buf, ae).ptr;
  }
  out.append(buf, static_cast<std::size_t>(o - buf));
}

std::string format_double(double d) {
  std::string out;
  append_double(out, d);
  return out;
}

void append_printed(std::string& out, const Value& v) {
  switch (v.kind()) {
    case ValueKind::none:
      out += "none";
      break;
    case ValueKind::undefined:
      break;
    case ValueKind::boolean:
      out += v.as_bool() ? "true" : "false";
      break;
    case ValueKind::integer:
      append_int(out, v.as_int());
      break;
    case ValueKind::floating:
      append_double(out, v.as_double());
      break;
    case ValueKind::string:
    case ValueKind::safe_string:
    case ValueKind::date_time:
      append_text(out, v.as_string());
      break;
    case ValueKind::list:
    case ValueKind::map:
      // The limit is set relative to out's current size, so only the growth from printing this
      // container counts toward k_max_size.
      append_container(out, v, 0, out.size() + detail::k_max_size);
      break;
    case ValueKind::callable: {
      const auto* box = callable_box(v);
      out += box->flavour == CallableFlavour::macro ? "<macro " : "<function ";
      out += box->name;
      out += '>';
      break;
    }
  }
}

// Runs of unchanged bytes are copied in one append between replacements. Double quotes become
// &#34; and apostrophes &#39;, so the result is usable inside attributes of either quote style.
void append_escaped(std::string& out, std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* rep = nullptr;
    switch (text[i]) {
      case '&':
        rep = "&amp;";
        break;
      case '<':
        rep = "&lt;";
        break;
      case '>':
        rep = "&gt;";
        break;
      case '"':
        rep = "&#34;";
        break;
      case '\'':
        rep = "&#39;";
        break;
      default:
        continue;
    }
    out.append(text.substr(start, i - start));
    out += rep;
    start = i + 1;
  }
  out.append(text.substr(start));
}

}  // namespace detail
}  // namespace jinja
