// The user guide's command blocks, run as written. A fenced block that follows the line
// `<!-- checked: runs in the test suite -->` is run, in document order and in one shell, with
// the built vorla first on PATH, a throwaway home, and a working directory that holds the
// repository's `examples` folder; every command must succeed. Blocks that need a terminal (the
// interactive walk-through, questions) are not marked.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_home.hpp"

namespace vorla {
namespace {

namespace fs = std::filesystem;

const fs::path k_vorla = VORLA_BINARY;
const fs::path k_source = VORLA_SOURCE_DIR;
constexpr std::string_view k_marker = "<!-- checked: runs in the test suite -->";

struct Block {
  int line = 0;  // line of the opening fence
  std::string text;
};

std::vector<Block> marked_blocks(const fs::path& file) {
  std::ifstream in(file);
  std::vector<Block> blocks;
  std::string line;
  int number = 0;
  bool marked = false;
  bool inside = false;
  Block block;
  while (std::getline(in, line)) {
    ++number;
    if (inside) {
      if (line.starts_with("```")) {
        blocks.push_back(block);
        inside = false;
      } else {
        block.text += line + "\n";
      }
      continue;
    }
    if (line == k_marker) {
      marked = true;
    } else if (marked && line.starts_with("```")) {
      block = {number, ""};
      inside = true;
      marked = false;
    } else if (!line.empty()) {
      marked = false;
    }
  }
  EXPECT_FALSE(inside) << file << ": a marked block is not closed";
  return blocks;
}

TEST(UserGuide, MarkedCommandBlocksRunAsWritten) {
  const fs::path guide = k_source / "docs/user-guide.md";
  const auto blocks = marked_blocks(guide);
  // The first-project walk-through and the CI recipe at least.
  ASSERT_GE(blocks.size(), 2u);

  test::TempHome home;
  fs::create_directory_symlink(k_source / "examples", home.work() / "examples");
  std::string script = "set -euo pipefail\n";
  for (const auto& block : blocks) {
    script += "echo '== docs/user-guide.md line " + std::to_string(block.line) + "' >&2\n";
    script += block.text;
  }
  const fs::path script_file = home.root() / "guide.sh";
  std::ofstream(script_file) << script;

  const std::string path = k_vorla.parent_path().string() + ":" + std::getenv("PATH");
  const auto result =
      home.run("/bin/bash", {script_file.string()},
               {.cwd = {}, .env = {{"PATH", path}, {"TMPDIR", home.root().string()}}});
  EXPECT_EQ(result.exit_code, 0) << "stdout:\n" << result.out << "\nstderr:\n" << result.err;
  // The walk-through and the recipe really generated projects.
  EXPECT_NE(result.out.find("Project created successfully."), std::string::npos) << result.out;
}

}  // namespace
}  // namespace vorla
