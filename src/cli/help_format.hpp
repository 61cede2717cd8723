#pragma once

// Help pages for people: the about text, a usage line, then aligned sections for commands,
// arguments, the command's own options and the global options accepted everywhere.

#include <string>

#include <CLI/CLI.hpp>

namespace vorla::cli {

/// Option group of the global options; options of the empty group are never listed.
inline const std::string k_global_group = "Global options";

/// Formats help pages and usage lines for the vorla grammar.
class HelpFormatter : public CLI::Formatter {
 public:
  /// The whole help page of `app`; the name CLI11 passes is ignored in favour of the full path.
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override;

  /// "Usage: {path} [OPTIONS] …" for `app`, ending with a line feed.
  std::string usage_line(const CLI::App* app, const std::string& path) const;
};

/// The command's words from the program name down, e.g. "vorla registry add".
std::string command_path(const CLI::App* app);

/// The help page of exactly this command (CLI11's own help() would follow parsed sub-commands).
std::string help_page(const CLI::App* app);

}  // namespace vorla::cli
