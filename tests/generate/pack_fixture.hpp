#pragma once

// A policy pack written into a temporary folder, one document at a time, for the generation
// tests. Documents not written get a minimal valid default.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "errors/error.hpp"
#include "support/git_fixture.hpp"

namespace vorla::generate::testing {

class PackFixture {
 public:
  PackFixture() {
    policy("version = 1\n[policy]\nname = \"test\"\n");
    index("[specs.app]\nref = \"app\"\n");
    spec("app", "[spec]\nname = \"app\"\n");
    std::filesystem::create_directories(templates());
  }

  const std::filesystem::path& root() const { return m_dir.path(); }
  std::filesystem::path templates() const { return m_dir / "templates"; }
  std::filesystem::path scratch() const { return m_dir.path().parent_path(); }

  void policy(std::string_view text) const { test::write_file(m_dir / "policy.toml", text); }
  void index(std::string_view text) const { test::write_file(m_dir / "specs/specs.toml", text); }
  void spec(std::string_view ref, std::string_view text) const {
    test::write_file(m_dir / ("specs/" + std::string(ref) + ".toml"), text);
  }
  void file(std::string_view rel, std::string_view content) const {
    test::write_file(templates() / rel, content);
  }

 private:
  test::ScratchDir m_dir;
};

using Details = std::vector<std::pair<std::string, std::string>>;

/// Asserts an error's kind and its details in order.
inline void expect_error(const errors::AppError& error, errors::ErrorKind kind,
                         const Details& details) {
  EXPECT_EQ(errors::title(error.kind()), errors::title(kind));
  EXPECT_EQ(error.details(), details) << errors::render(error);
}

}  // namespace vorla::generate::testing
