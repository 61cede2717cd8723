#include "cli/init/destination.hpp"

#include <algorithm>
#include <string_view>

#include "ui/prompt.hpp"
#include "util/files.hpp"
#include "util/unicode.hpp"

namespace vorla::cli::init {
namespace fs = std::filesystem;

std::vector<std::string> path_components(const fs::path& path) {
  const std::string& text = path.native();
  std::vector<std::string> parts;
  std::size_t pos = 0;
  if (text.starts_with('/')) {
    parts.emplace_back("/");
  } else if (text == "." || text.starts_with("./")) {
    parts.emplace_back(".");
    pos = 1;
  }
  while (pos < text.size()) {
    const std::size_t end = std::min(text.find('/', pos), text.size());
    const std::string_view part = std::string_view(text).substr(pos, end - pos);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    pos = end + 1;
  }
  return parts;
}

std::optional<std::string> last_name(const fs::path& path) {
  const std::vector<std::string> parts = path_components(path);
  if (parts.empty()) return std::nullopt;
  const std::string& last = parts.back();
  // A leading root or current-directory mark is the only way "/" or "." can come last.
  if (parts.size() == 1 && (last == "/" || last == ".")) return std::nullopt;
  if (last == "..") return std::nullopt;
  if (!util::is_valid_utf8(last) || util::is_blank(last)) return std::nullopt;
  return last;
}

Destination resolve_destination(const fs::path& working_dir,
                                const std::optional<fs::path>& path_arg,
                                const std::optional<std::string>& project_name) {
  Destination destination;
  if (!path_arg) {
    std::string name;
    if (project_name && !util::is_blank(*project_name)) {
      name = std::string(util::trim_unicode(*project_name));
    } else {
      name = last_name(working_dir).value_or(std::string(k_fallback_name));
    }
    destination.path = working_dir / name;
  } else if (path_components(*path_arg) == std::vector<std::string>{"."}) {
    destination.path = working_dir;
  } else if (path_arg->is_absolute()) {
    destination.path = *path_arg;
  } else {
    destination.path = working_dir / *path_arg;
  }
  destination.missing = !util::path_exists(destination.path);
  destination.show_cd_hint =
      !path_arg || path_components(destination.path) != path_components(working_dir);
  return destination;
}

Result<std::string> resolve_project_name(const std::optional<std::string>& project_name,
                                         const fs::path& destination, const ui::Ui& ui) {
  if (project_name && !util::is_blank(*project_name)) return *project_name;
  std::string fallback = last_name(destination).value_or(std::string(k_fallback_name));
  if (!ui.interactive) return fallback;
  return ui::text(ui, "Project name", std::move(fallback),
                  std::string("Name of the generated repository"));
}

}  // namespace vorla::cli::init
