#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace vorla::doc {

/// The most a document from a registry or a pack may hold: far above any real manifest, policy or
/// spec, and small enough that a hostile file cannot exhaust memory.
inline constexpr std::size_t k_max_document_bytes = std::size_t{1} << 20;

/// The most a file of the user's own (the configuration) may hold before reading stops.
inline constexpr std::size_t k_max_local_file_bytes = std::size_t{16} << 20;

/// Why a document file could not be read as text.
struct ReadFailure {
  /// `not_found`: the file does not exist; `refused`: it breaks a rule for documents (a link where
  /// none is allowed, not a regular file, too large); `other`: any other failure, invalid UTF-8
  /// included.
  enum class Kind { not_found, refused, other };
  Kind kind = Kind::other;
  /// The system's message, e.g. "Permission denied (os error 13)", or "stream did not contain
  /// valid UTF-8"; for `refused` the rule, e.g. "not a regular file".
  std::string error;
};

/// Whether a document's own name may be a symbolic link.
enum class Links { follow, refuse };

/// Reads a whole file of the user's own as UTF-8 text, at most k_max_local_file_bytes; fails when
/// it cannot be read, is larger, or is not valid UTF-8.
std::expected<std::string, ReadFailure> read_text_file(const std::filesystem::path& path);

/// Reads a document that someone else wrote (a registry manifest, a pack's policy, specs index or
/// spec): it must be a regular file (never a device or FIFO, whose reading could block or never
/// end; with Links::refuse not a symbolic link either), at most k_max_document_bytes, and valid
/// UTF-8. Broken rules fail with Kind::refused and the rule in words (a folder fails as any read
/// of one does, "Is a directory"); nothing of the content is ever part of a failure.
std::expected<std::string, ReadFailure> read_document(const std::filesystem::path& path,
                                                      Links links = Links::follow);

}  // namespace vorla::doc
