#include "ui/fuzzy.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <limits>

#include "util/unicode.hpp"

namespace vorla::ui {
namespace {

constexpr int k_match = 16;
constexpr int k_adjacent = 15;
constexpr int k_word_start = 10;
constexpr int k_first_char = 8;
constexpr int k_gap = 1;
constexpr int k_unreachable = std::numeric_limits<int>::min() / 2;

std::vector<char32_t> folded(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const util::Utf8Step step = util::decode_utf8(text, i);
    out.push_back(step.scalar < 0x80
                      ? static_cast<char32_t>(std::tolower(static_cast<unsigned char>(step.scalar)))
                      : static_cast<char32_t>(u_tolower(static_cast<UChar32>(step.scalar))));
    i += step.length;
  }
  return out;
}

std::vector<char32_t> scalars(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const util::Utf8Step step = util::decode_utf8(text, i);
    out.push_back(step.scalar);
    i += step.length;
  }
  return out;
}

bool is_alnum(char32_t c) { return u_isalnum(static_cast<UChar32>(c)) != 0; }

// A match right after a separator, or an upper-case letter after a lower-case one, starts a word.
bool starts_word(const std::vector<char32_t>& original, std::size_t j) {
  if (j == 0) return true;
  const char32_t prev = original[j - 1];
  const char32_t cur = original[j];
  if (!is_alnum(prev) && is_alnum(cur)) return true;
  return u_islower(static_cast<UChar32>(prev)) && u_isupper(static_cast<UChar32>(cur));
}

}  // namespace

std::optional<int> fuzzy_score(std::string_view query, std::string_view candidate) {
  const std::vector<char32_t> q = folded(query);
  if (q.empty()) return 0;
  const std::vector<char32_t> c = folded(candidate);
  const std::vector<char32_t> original = scalars(candidate);
  const std::size_t m = q.size();
  const std::size_t n = c.size();
  if (m > n) return std::nullopt;

  // best[j]: best score with the current query scalar matched at candidate position j.
  std::vector<int> previous(n, k_unreachable);
  std::vector<int> current(n, k_unreachable);
  for (std::size_t i = 0; i < m; ++i) {
    std::fill(current.begin(), current.end(), k_unreachable);
    // Running best of previous[k] + k * gap for k < j - 1, so the gap penalty is linear in j.
    int best_before = k_unreachable;
    for (std::size_t j = i; j < n; ++j) {
      if (i > 0 && j >= 2 && previous[j - 2] != k_unreachable) {
        best_before = std::max(best_before, previous[j - 2] + static_cast<int>(j - 2) * k_gap);
      }
      if (c[j] != q[i]) continue;
      int bonus = k_match;
      if (starts_word(original, j)) bonus += k_word_start;
      if (j == 0) bonus += k_first_char;
      if (i == 0) {
        current[j] = bonus - static_cast<int>(j) * k_gap;
        continue;
      }
      int best = k_unreachable;
      if (previous[j - 1] != k_unreachable) best = previous[j - 1] + k_adjacent;
      if (best_before != k_unreachable) {
        // Skipping positions k+1 .. j-1 costs (j - k - 1) gaps.
        best = std::max(best, best_before - static_cast<int>(j - 1) * k_gap);
      }
      if (best != k_unreachable) current[j] = best + bonus;
    }
    std::swap(previous, current);
  }
  const int result = *std::max_element(previous.begin(), previous.end());
  if (result == k_unreachable) return std::nullopt;
  return result;
}

std::vector<std::size_t> filter_options(std::string_view query,
                                        const std::vector<std::string>& options) {
  std::vector<std::pair<int, std::size_t>> scored;
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (const auto score = fuzzy_score(query, options[i])) scored.emplace_back(*score, i);
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::size_t> out;
  out.reserve(scored.size());
  for (const auto& [score, index] : scored) out.push_back(index);
  return out;
}

}  // namespace vorla::ui
