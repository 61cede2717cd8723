#include "support/pack_builder.hpp"

#include <fstream>

#include <gtest/gtest.h>

namespace vorla::test {
namespace fs = std::filesystem;

void write_text(const fs::path& path, std::string_view content) {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  EXPECT_TRUE(out.good()) << "cannot write " << path;
}

PackBuilder::PackBuilder(fs::path root) : m_root(std::move(root)) {
  policy(k_minimal_policy);
  index("");
  fs::create_directories(m_root / "templates");
}

PackBuilder& PackBuilder::policy(std::string_view toml) { return file("policy.toml", toml); }

PackBuilder& PackBuilder::index(std::string_view toml) { return file("specs/specs.toml", toml); }

PackBuilder& PackBuilder::spec(std::string_view ref, std::string_view toml) {
  return file("specs/" + std::string(ref) + ".toml", toml);
}

PackBuilder& PackBuilder::template_file(std::string_view path, std::string_view content) {
  return file("templates/" + std::string(path), content);
}

PackBuilder& PackBuilder::file(std::string_view relative, std::string_view content) {
  write_text(m_root / relative, content);
  return *this;
}

}  // namespace vorla::test
