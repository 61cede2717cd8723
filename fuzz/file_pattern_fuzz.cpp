// File-set include/exclude patterns. The input is a pattern, a NUL, then a path ("*" matches the
// whole path when there is no NUL). The matcher must agree with a plain dynamic-programming
// matcher of the same language: "?" any one byte, "*" any run of bytes, everything else itself.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "generate/file_walk.hpp"

namespace {

// Row j of the table says whether the first i pattern bytes match the first j text bytes.
bool reference_match(std::string_view pattern, std::string_view text) {
  std::vector<char> row(text.size() + 1, 0), next(text.size() + 1, 0);
  row[0] = 1;
  for (const char p : pattern) {
    next.assign(text.size() + 1, 0);
    if (p == '*') {
      char reached = 0;
      for (std::size_t j = 0; j <= text.size(); ++j) {
        reached = reached || row[j];
        next[j] = reached;
      }
    } else {
      for (std::size_t j = 1; j <= text.size(); ++j) {
        next[j] = row[j - 1] && (p == '?' || p == text[j - 1]);
      }
    }
    row.swap(next);
  }
  return row[text.size()] != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorla;
  const std::string_view input = fuzz::as_text(data, size);
  const auto split = input.find('\0');
  const std::string_view pattern = split == std::string_view::npos ? "*" : input.substr(0, split);
  const std::string_view text = split == std::string_view::npos ? input : input.substr(split + 1);

  const bool matched = generate::match_pattern(pattern, text);
  fuzz::check(matched == reference_match(pattern, text),
              matched ? "the matcher accepts a path it should refuse"
                      : "the matcher refuses a path it should accept",
              input);
  fuzz::check(generate::match_pattern(pattern, pattern), "a pattern matches its own text", input);
  return 0;
}
