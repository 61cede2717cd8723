#include "fuzz_support.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace vorla::fuzz {
namespace fs = std::filesystem;

namespace {

std::string escaped(std::string_view input) {
  std::string out;
  for (const char c : input) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n\n";
    } else if (byte < 0x20 || byte >= 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

std::string_view next_line(std::string_view& rest) {
  const auto end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return line;
}

// Line `number` (1-based) of `source` as the messages quote it: without its line feed and a
// trailing carriage return, empty when the source has fewer lines.
std::string_view quoted_line(std::string_view source, unsigned long number) {
  std::string_view rest = source;
  for (unsigned long i = 1; i < number; ++i) {
    if (rest.find('\n') == std::string_view::npos) return {};
    next_line(rest);
  }
  std::string_view line = next_line(rest);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

void property_failed(std::string_view what, std::string_view input) {
  std::fprintf(stderr, "property failed: %.*s\ninput (%zu bytes):\n%s\n",
               static_cast<int>(what.size()), what.data(), input.size(), escaped(input).c_str());
  std::abort();
}

void check_decode_message(std::string_view source, std::string_view message,
                          std::string_view format) {
  std::string_view rest = message;
  std::string_view header = next_line(rest);
  const std::string prefix = std::string(format) + " ";
  check(header.starts_with(prefix), "the message names its format: " + std::string(message),
        source);
  header.remove_prefix(std::min(prefix.size(), header.size()));
  unsigned long line = 0, column = 0;
  int consumed = 0;
  const std::string header_text(header);
  const bool parsed = std::sscanf(header_text.c_str(), "parse error at line %lu, column %lu%n",
                                  &line, &column, &consumed) == 2 &&
                      static_cast<std::size_t>(consumed) == header.size();
  check(parsed, "the message starts with its position: " + std::string(message), source);
  check(line >= 1 && column >= 1, "the position is 1-based: " + header_text, source);

  const std::string number = std::to_string(line);
  const std::string gutter(number.size(), ' ');
  check(next_line(rest) == gutter + " |", "an empty gutter line follows the header", source);
  const std::string expected_quote = number + " | " + std::string(quoted_line(source, line));
  check(next_line(rest) == expected_quote,
        "the message quotes line " + number + " of the source: " + std::string(message), source);
  const std::string_view caret = next_line(rest);
  check(caret.starts_with(gutter + " | ") && caret.ends_with('^') &&
            caret.find_first_not_of(" \t", gutter.size() + 3) == caret.size() - 1,
        "a caret line follows the quoted line", source);
  check(!rest.empty(), "the message ends with a reason", source);
}

ScratchFile::ScratchFile(std::string_view name) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "vorla-fuzz-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("vorla fuzz: cannot create a scratch folder");
    std::abort();
  }
  m_dir = pattern;
  m_file = m_dir / std::string(name);
}

ScratchFile::~ScratchFile() {
  std::error_code ec;
  fs::remove_all(m_dir, ec);
}

const fs::path& ScratchFile::write(std::string_view bytes) const {
  std::ofstream out(m_file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "vorla fuzz: cannot write %s\n", m_file.c_str());
    std::abort();
  }
  return m_file;
}

}  // namespace vorla::fuzz
