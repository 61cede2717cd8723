#include "generate/output_path.hpp"

#include "util/text.hpp"

namespace vorla::generate {
namespace {

template <class F>
void for_each_component(std::string_view path, F&& f) {
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) f(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
}

}  // namespace

bool escapes_root(std::string_view path) {
  long depth = 0;
  bool escaped = false;
  for_each_component(path, [&](std::string_view part) {
    if (part == ".") return;
    if (part == "..") {
      if (--depth < 0) escaped = true;
    } else {
      ++depth;
    }
  });
  return escaped;
}

bool has_git_component(std::string_view path) {
  bool found = false;
  for_each_component(path, [&](std::string_view part) {
    if (util::iequals_ascii(part, ".git")) found = true;
  });
  return found;
}

}  // namespace vorla::generate
