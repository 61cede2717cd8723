#include "generate/output_path.hpp"

#include <algorithm>
#include <vector>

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

bool has_control_character(std::string_view path) {
  return std::any_of(path.begin(), path.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\n' && byte != '\r') || byte == 0x7F;
  });
}

std::string written_path(std::string_view path) {
  std::vector<std::string_view> kept;
  // Whether the last component leaves the path naming a folder rather than a file.
  bool names_folder = false;
  for_each_component(path, [&](std::string_view part) {
    names_folder = part == "." || part == "..";
    if (part == ".") return;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
    } else {
      kept.push_back(part);
    }
  });
  std::string out;
  out.reserve(path.size());
  for (const std::string_view part : kept) {
    if (!out.empty()) out.push_back('/');
    out.append(part);
  }
  // Never a lone "/": joined onto the destination that would name the file system's root.
  if ((names_folder || path.ends_with('/')) && !out.empty()) out.push_back('/');
  return out;
}

std::filesystem::path output_target(const std::filesystem::path& destination,
                                    std::string_view path) {
  // An empty text still adds a separator, so a path that folds away names the destination as a
  // folder and is never written as a file.
  return destination / std::filesystem::path(written_path(path));
}

}  // namespace vorla::generate
