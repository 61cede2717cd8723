#pragma once

// Type-to-filter matching for the selection prompt: the typed text must appear in an option as a
// subsequence (ignoring case); runs of adjacent letters and matches at word starts rank higher.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorla::ui {

/// Score of `query` as a case-insensitive subsequence of `candidate` (higher is better), or
/// nullopt when it is not one. The empty query matches everything with score 0.
std::optional<int> fuzzy_score(std::string_view query, std::string_view candidate);

/// Positions of the options that match `query`, best score first, ties in list order; every
/// position in order for an empty query.
std::vector<std::size_t> filter_options(std::string_view query,
                                        const std::vector<std::string>& options);

}  // namespace vorla::ui
