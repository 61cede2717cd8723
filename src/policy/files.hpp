#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doc/words.hpp"

namespace vorla::policy {

/// What the file writer does with an output file.
enum class FileAction { create, create_or_replace, replace, skip };

inline constexpr doc::WordTable<FileAction, 4> k_file_action_words{
    "enum FileAction",
    {{{"create", FileAction::create},
      {"create-or-replace", FileAction::create_or_replace},
      {"replace", FileAction::replace},
      {"skip", FileAction::skip}}}};
/// Document words of FileAction.
constexpr const auto& words_of(FileAction) { return k_file_action_words; }

/// One explicit file of a spec document or of the policy's defaults.
struct FileEntry {
  static constexpr std::string_view k_doc_type = "struct FileEntry";
  /// Output path relative to the destination; may hold template syntax.
  std::string path;
  /// Template path relative to the templates directory (key `template`).
  std::string template_path;
  std::optional<FileAction> action;
  std::optional<std::string> mode;
  /// Condition in the `when` language; absent means always.
  std::optional<std::string> when;

  template <class V>
  void fields(V& v) {
    v.required("path", path);
    v.required("template", template_path);
    v.optional("action", action);
    v.optional("mode", mode);
    v.optional("when", when);
  }
  bool operator==(const FileEntry&) const = default;
};

/// A directory of templates copied or rendered as a whole.
struct FileSetEntry {
  static constexpr std::string_view k_doc_type = "struct FileSetEntry";
  std::optional<std::string> name;
  /// Directory relative to the templates directory.
  std::string source;
  /// Directory relative to the destination.
  std::string destination;
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  std::optional<std::string> when;

  template <class V>
  void fields(V& v) {
    v.optional("name", name);
    v.required("source", source);
    v.required("destination", destination);
    v.optional("include", include);
    v.optional("exclude", exclude);
    v.optional("when", when);
  }
  bool operator==(const FileSetEntry&) const = default;
};

}  // namespace vorla::policy
