// vorla-docgen: writes the manual page and the shell completion scripts, generated from the
// command-line grammar vorla itself parses with. Run by the build; not installed.
//
// Usage: vorla-docgen OUTPUT_DIR DOC_DIR SCHEMA_DIR

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "docgen/completion.hpp"
#include "docgen/grammar_doc.hpp"
#include "docgen/man_page.hpp"

namespace {

bool write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) std::fprintf(stderr, "vorla-docgen: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vorla-docgen OUTPUT_DIR DOC_DIR SCHEMA_DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const vorla::cli::Grammar grammar;
  const vorla::docgen::CommandDoc root = vorla::docgen::describe(grammar);
  const bool ok = write_file(dir / "vorla.1", vorla::docgen::man_page(root, {argv[2], argv[3]})) &&
                  write_file(dir / "vorla.bash", vorla::docgen::bash_completion(root)) &&
                  write_file(dir / "_vorla", vorla::docgen::zsh_completion(root)) &&
                  write_file(dir / "vorla.fish", vorla::docgen::fish_completion(root));
  return ok ? 0 : 1;
}
