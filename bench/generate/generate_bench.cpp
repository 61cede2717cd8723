// Times one generation run the way `init` performs it: resolve the spec, build the plan to show
// it, inspect the destination, then rebuild the plan and write it. Prints the time of each phase
// and the peak resident memory.
//
// usage: generate_bench PACK_ROOT DESTINATION [SPEC]

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "generate/file_writer.hpp"
#include "generate/generation_plan.hpp"
#include "generate/project_inputs.hpp"
#include "generate/resolve_spec.hpp"
#include "render/context.hpp"
#include "render/renderer.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int fail_with(const vorla::AppError& error) {
  std::fputs(vorla::errors::render(error).c_str(), stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: generate_bench PACK_ROOT DESTINATION [SPEC]\n", stderr);
    return 2;
  }
  const std::filesystem::path pack = argv[1];
  const std::filesystem::path destination = argv[2];
  const std::optional<std::string> spec =
      argc > 3 ? std::optional<std::string>(argv[3]) : std::nullopt;

  const auto start = Clock::now();
  const auto inputs = vorla::generate::build_project_inputs(
      destination.filename().string(), std::nullopt, std::nullopt, std::nullopt);
  auto resolved = vorla::generate::resolve_spec(pack, spec, inputs);
  if (!resolved) return fail_with(resolved.error());
  const double resolve_ms = ms_since(start);

  auto phase = Clock::now();
  const auto context = vorla::render::build_render_context(
      resolved->policy, resolved->profile_record, resolved->vars, inputs,
      vorla::render::read_process_environment());
  vorla::render::TemplateRenderer renderer;
  const auto& templates = resolved->layout.templates_dir;
  auto preview = vorla::generate::build_generation_plan(resolved->planned_files, templates,
                                                        destination, renderer, context);
  if (!preview) return fail_with(preview.error());
  auto state = vorla::generate::inspect_destination(destination, *preview);
  if (!state) return fail_with(state.error());
  const double preview_ms = ms_since(phase);
  const std::size_t file_count = preview->size();
  preview->clear();
  preview->shrink_to_fit();

  phase = Clock::now();
  std::filesystem::create_directories(destination);
  auto written = vorla::generate::write_generation_plan(destination, renderer, context,
                                                        resolved->planned_files, templates);
  if (!written) return fail_with(written.error());
  const double write_ms = ms_since(phase);

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "files=%zu resolve_ms=%.1f preview_ms=%.1f write_ms=%.1f total_ms=%.1f peak_rss_mb=%.1f\n",
      file_count, resolve_ms, preview_ms, write_ms, ms_since(start),
      static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
