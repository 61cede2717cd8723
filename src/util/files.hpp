#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "errors/result.hpp"

namespace vorla::util {

/// Whether querying the path's metadata, following symbolic links, succeeds.
bool path_exists(const std::filesystem::path& path);

/// Reads a whole file as bytes; the operating-system error when it cannot be opened or read.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

/// Creates a directory and its missing ancestors (0777 before the umask); IoFailure with `path` =
/// the directory and `error` when that fails.
Result<void> create_dirs(const std::filesystem::path& dir);

/// Creates the parent directory of a file path when the path has a non-empty parent; fails as
/// create_dirs.
Result<void> create_parent_dirs(const std::filesystem::path& file);

/// Replaces a file's content atomically: a sibling temporary file with a short name is written,
/// fsync'd and renamed over the target, so a failure leaves the previous file intact. Keeps the
/// existing file's permission bits and, when allowed, its owner (a new file gets 0666 before the
/// umask); for a symbolic link, replaces the file the link points to. When the folder refuses
/// new files but the existing file may be written, the file is rewritten in place instead (not
/// atomic). Fails with IoFailure, details `path` = the given path and `error`.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view content);

}  // namespace vorla::util
