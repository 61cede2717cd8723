#include "generate/generation_plan.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <set>
#include <system_error>

#include "generate/file_walk.hpp"
#include "generate/output_path.hpp"
#include "util/parallel.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace vorla::generate {
namespace fs = std::filesystem;

namespace {

// Resolving and rendering a file takes tens of microseconds: a thread pays off from a few dozen.
constexpr std::size_t k_files_per_thread = 32;

AppError rendered_path_error(ErrorKind kind, std::string_view issue, std::string_view path) {
  return AppError(kind).with_detail("issue", issue).with_detail("path", path);
}

Result<std::string> checked_rendered_path(std::string_view rendered) {
  const std::string_view path = util::trim_unicode(rendered);
  if (path.empty()) {
    return fail(AppError(ErrorKind::output_path_invalid)
                    .with_detail("issue", "rendered output path is empty"));
  }
  if (path.find_first_of("\n\r") != std::string_view::npos) {
    return fail(rendered_path_error(ErrorKind::output_path_invalid,
                                    "rendered output path contains newline", path));
  }
  if (has_control_character(path)) {
    return fail(rendered_path_error(ErrorKind::output_path_invalid,
                                    "rendered output path contains a control character",
                                    util::escape_controls(path)));
  }
  if (path.front() == '/') {
    return fail(rendered_path_error(ErrorKind::output_path_invalid,
                                    "rendered output path must be relative", path));
  }
  if (escapes_root(path)) {
    return fail(rendered_path_error(ErrorKind::path_escape_detected,
                                    "rendered output path escapes repository root", path));
  }
  if (has_git_component(path)) {
    return fail(rendered_path_error(ErrorKind::output_path_invalid,
                                    "rendered output path must not write into a .git directory",
                                    path));
  }
  return std::string(path);
}

// Resolves a planned source inside the canonical templates directory; only regular files are
// accepted, since anything else could block or never end when read.
Result<fs::path> resolve_source(const PlannedFileInput& input, const fs::path& templates_dir,
                                const fs::path& canonical_templates,
                                const BelowResolver& resolver) {
  auto resolved = resolver.resolve(templates_dir, input.source);
  if (!resolved) {
    return fail(AppError(ErrorKind::missing_template)
                    .with_detail("path", templates_dir / input.source)
                    .with_detail("error", resolved.error()));
  }
  if (!path_is_within(resolved->canonical, canonical_templates)) {
    return fail(AppError(ErrorKind::path_escape_detected)
                    .with_detail("path", input.source)
                    .with_detail("issue", "path escapes templates directory"));
  }
  if (!resolved->regular_file) {
    return fail(AppError(ErrorKind::missing_template)
                    .with_detail("path", templates_dir / input.source)
                    .with_detail("reason", "template source is not a regular file"));
  }
  return std::move(resolved->canonical);
}

}  // namespace

Result<std::vector<PlannedFile>> build_generation_plan(const std::vector<PlannedFileInput>& inputs,
                                                       const fs::path& templates_dir,
                                                       const fs::path& destination,
                                                       render::TemplateRenderer& renderer,
                                                       const render::RenderContext& context) {
  // Output paths are rendered and checked first, in order; sources are then resolved and
  // templates rendered for every file that passed, spread over threads. The failure reported
  // is the one a file-by-file pass would meet first: a file's own source or template failure
  // before any later file's path failure. Renders that together go beyond the run's step
  // budget come before all of that: every file that passed is rendered whatever fails, so
  // whether the budget runs out does not depend on how the threads were scheduled, while which
  // file meets it would.
  std::vector<PlannedFile> files;
  files.reserve(inputs.size());
  std::set<std::string, std::less<>> seen;
  auto plan_path = [&](const PlannedFileInput& input) -> Result<void> {
    VORLA_TRY_ASSIGN(std::string rendered,
                     renderer.render(render::k_output_path_template, input.output_path, context));
    VORLA_TRY_ASSIGN(std::string path, checked_rendered_path(rendered));
    if (!seen.insert(path).second) {
      return fail(rendered_path_error(ErrorKind::duplicate_output_path,
                                      "duplicate rendered output path", path));
    }
    // The target is the path as the system will really reach it, with ".." folded against the
    // text; the plan itself keeps the path as written.
    fs::path target = output_target(destination, path);
    files.push_back(PlannedFile{.path = std::move(path),
                                .target = std::move(target),
                                .content = {},
                                .action = input.action});
    return {};
  };
  std::optional<AppError> path_failure;
  for (const PlannedFileInput& input : inputs) {
    if (auto planned = plan_path(input); !planned) {
      path_failure = std::move(planned.error());
      break;
    }
  }

  if (!files.empty()) {
    std::error_code ec;
    const fs::path canonical_templates = fs::canonical(templates_dir, ec);
    if (ec) {
      return fail(AppError(ErrorKind::io_failure)
                      .with_detail("operation", "canonicalize")
                      .with_detail("path", templates_dir)
                      .with_detail("error", ec));
    }
    const BelowResolver resolver(canonical_templates);
    std::vector<std::optional<AppError>> failures(files.size());
    util::parallel_for(files.size(), k_files_per_thread, [&](std::size_t i) {
      const PlannedFileInput& input = inputs[i];
      auto source = resolve_source(input, templates_dir, canonical_templates, resolver);
      if (!source) {
        failures[i] = std::move(source.error());
        return;
      }
      if (input.kind != FileKind::template_file) {
        files[i].content = CopyContent{input.source, std::move(*source)};
        return;
      }
      auto text = renderer.render_template_file(*source, context);
      if (!text) {
        failures[i] = std::move(text.error());
        return;
      }
      files[i].content = RenderedContent{input.source, std::move(*source), std::move(*text)};
    });
    if (auto exhausted = renderer.run_failure()) return fail(std::move(*exhausted));
    for (auto& failure : failures) {
      if (failure) return fail(std::move(*failure));
    }
  }
  if (auto exhausted = renderer.run_failure()) return fail(std::move(*exhausted));
  if (path_failure) return fail(std::move(*path_failure));
  return files;
}

Result<DestinationState> inspect_destination(const fs::path& destination,
                                             const std::vector<PlannedFile>& files) {
  DestinationState state;
  struct stat st {};
  if (::stat(destination.c_str(), &st) != 0) return state;
  DIR* dir = ::opendir(destination.c_str());
  if (dir == nullptr) {
    return fail(AppError(ErrorKind::io_failure)
                    .with_detail("operation", "read_dir")
                    .with_detail("path", destination)
                    .with_detail("error", std::error_code(errno, std::generic_category())));
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") ++state.existing_entries;
  }
  ::closedir(dir);
  for (const PlannedFile& file : files) {
    if (::stat(output_target(destination, file.path).c_str(), &st) == 0) {
      state.conflicts.push_back(file.path);
    }
  }
  return state;
}

}  // namespace vorla::generate
