#pragma once

#include <filesystem>
#include <vector>

#include "errors/result.hpp"
#include "generate/generation_plan.hpp"
#include "generate/planned_file_input.hpp"
#include "render/renderer.hpp"

namespace vorla::generate {

/// Writes each planned file in order, honouring its action, creating missing parent directories,
/// writing rendered text in place and copying sources with their permission bits; `create` opens
/// exclusively, so anything found at its target (even a dangling link) is "file already exists",
/// as the presence check says. The first
/// failure ("I/O failure", or "Missing template" for a copy source that is no longer a regular
/// file) stops the run; files written before it stay.
Result<void> apply_plan(const std::vector<PlannedFile>& files);

/// Builds the plan afresh (every path and template rendered again) and applies it; returns the
/// written plan's files or the first error of either step.
Result<std::vector<PlannedFile>> write_generation_plan(const std::filesystem::path& destination,
                                                       render::TemplateRenderer& renderer,
                                                       const render::RenderContext& context,
                                                       const std::vector<PlannedFileInput>& inputs,
                                                       const std::filesystem::path& templates_dir);

}  // namespace vorla::generate
