#pragma once

#include <string>
#include <string_view>

#include "policy/files.hpp"

namespace vorla::generate {

/// Whether a planned file's source is rendered or copied unchanged.
enum class FileKind { template_file, copy };

/// Where a planned file came from; the order is the rank that decides which of two entries on
/// one output path stays (the licence file ranks with the spec's files).
enum class FileOrigin { policy_file_set, policy_file, profile_file_set, profile_file, license };

/// The origin's name in messages ("policy.file_set", ...); a licence file is "profile.file".
std::string_view origin_name(FileOrigin origin);

/// One file to generate, before its output path is rendered.
struct PlannedFileInput {
  FileKind kind = FileKind::copy;
  /// Source path relative to the pack's templates directory, "/"-separated.
  std::string source;
  /// Unrendered output path relative to the destination.
  std::string output_path;
  policy::FileAction action = policy::FileAction::create_or_replace;
  /// Where the entry came from, for messages.
  std::string label;
  FileOrigin origin = FileOrigin::profile_file;

  bool operator==(const PlannedFileInput&) const = default;
};

}  // namespace vorla::generate
