#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "errors/result.hpp"
#include "generate/planned_file_input.hpp"
#include "policy/files.hpp"
#include "render/renderer.hpp"

namespace vorla::generate {

/// A planned file whose template was rendered.
struct RenderedContent {
  /// The source as the planned input named it.
  std::string source;
  /// Canonical absolute path of the template file.
  std::filesystem::path template_path;
  /// The rendered text to write.
  std::string text;
};

/// A planned file that is copied byte for byte.
struct CopyContent {
  /// The source as the planned input named it.
  std::string source;
  /// Canonical absolute path of the file to copy.
  std::filesystem::path source_path;
};

/// One entry of a generation plan.
struct PlannedFile {
  /// Rendered output path, trimmed, exactly as the checks accepted it.
  std::string path;
  /// Destination directory joined with `path` as it is really written: ".." folded against the
  /// text (output_target), so no link the destination holds is climbed back out of.
  std::filesystem::path target;
  std::variant<RenderedContent, CopyContent> content;
  policy::FileAction action = policy::FileAction::create_or_replace;
};

/// The plan of one generation run: what will be written and what is already there.
struct GenerationPlan {
  std::string project_name;
  std::filesystem::path destination;
  /// The composed spec's name; shown only when not empty.
  std::string resolved_spec;
  std::vector<PlannedFile> files_to_create;
  std::size_t existing_entries = 0;
  /// Paths of planned files that already exist under the destination, in plan order.
  std::vector<std::string> conflicts;
};

/// Renders every output path and template of the planned inputs and resolves every source inside
/// the templates directory; writes nothing. Fails with the first render error, an invalid or
/// escaping rendered path ("Output path is invalid", "Path escape detected"), a repeated rendered
/// path ("Duplicate output path"), or a source that is missing or not a regular file ("Missing
/// template").
Result<std::vector<PlannedFile>> build_generation_plan(const std::vector<PlannedFileInput>& inputs,
                                                       const std::filesystem::path& templates_dir,
                                                       const std::filesystem::path& destination,
                                                       render::TemplateRenderer& renderer,
                                                       const render::RenderContext& context);

/// What already exists at the destination.
struct DestinationState {
  /// Entries directly inside the destination, hidden ones included; 0 when it does not exist.
  std::size_t existing_entries = 0;
  /// Paths of planned files present under the destination, in plan order.
  std::vector<std::string> conflicts;
};

/// Counts the destination's entries and finds the planned files that exist there. A destination
/// whose metadata cannot be read counts as absent; one that cannot be listed fails with "I/O
/// failure" (`operation` read_dir).
Result<DestinationState> inspect_destination(const std::filesystem::path& destination,
                                             const std::vector<PlannedFile>& files);

}  // namespace vorla::generate
