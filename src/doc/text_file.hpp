#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vorla::doc {

/// Why a document file could not be read as text.
struct ReadFailure {
  /// `not_found`: the file does not exist; `other`: any other failure, invalid UTF-8 included.
  enum class Kind { not_found, other };
  Kind kind = Kind::other;
  /// The system's message, e.g. "Permission denied (os error 13)", or
  /// "stream did not contain valid UTF-8".
  std::string error;
};

/// Reads a whole file as UTF-8 text; fails when it cannot be read or is not valid UTF-8.
std::expected<std::string, ReadFailure> read_text_file(const std::filesystem::path& path);

}  // namespace vorla::doc
