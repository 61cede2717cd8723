#include "generate/file_writer.hpp"

namespace vorla::generate {

Result<std::vector<PlannedFile>> write_generation_plan(const std::filesystem::path& destination,
                                                       render::TemplateRenderer& renderer,
                                                       const render::RenderContext& context,
                                                       const std::vector<PlannedFileInput>& inputs,
                                                       const std::filesystem::path& templates_dir) {
  VORLA_TRY_ASSIGN(auto files,
                   build_generation_plan(inputs, templates_dir, destination, renderer, context));
  VORLA_TRY(apply_plan(files));
  return files;
}

}  // namespace vorla::generate
