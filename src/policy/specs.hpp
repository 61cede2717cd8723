#pragma once

// The specs index (specs/specs.toml) and the spec documents ("profiles") of a pack.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "doc/value.hpp"
#include "errors/result.hpp"
#include "policy/files.hpp"
#include "policy/layout.hpp"

namespace vorla::policy {

/// One selectable spec of the index.
struct IndexedSpec {
  static constexpr std::string_view k_doc_type = "struct IndexedSpec";
  /// Spec document name inside the specs directory, without ".toml".
  std::string ref;
  std::vector<std::string> aliases;
  std::optional<std::string> display_name;
  template <class V>
  void fields(V& v) {
    v.required("ref", ref);
    v.optional("aliases", aliases);
    v.optional("display_name", display_name);
  }
  bool operator==(const IndexedSpec&) const = default;
};

/// A rule picking a spec from project inputs.
struct SpecSelector {
  static constexpr std::string_view k_doc_type = "struct SpecSelector";
  /// Input name → value it must equal; empty matches always.
  std::map<std::string, doc::Value> when;
  /// Key or alias of the spec to use.
  std::string use;
  template <class V>
  void fields(V& v) {
    v.required("when", when);
    v.required("use", use);
  }
  bool operator==(const SpecSelector&) const = default;
};

/// A licence template of the index.
struct IndexedLicense {
  static constexpr std::string_view k_doc_type = "struct IndexedLicense";
  /// Key `template`: path relative to the templates directory.
  std::string template_path;
  std::optional<std::string> display_name;
  template <class V>
  void fields(V& v) {
    v.required("template", template_path);
    v.optional("display_name", display_name);
  }
  bool operator==(const IndexedLicense&) const = default;
};

/// The specs index document.
struct SpecsIndex {
  static constexpr std::string_view k_doc_type = "struct SpecsIndex";
  std::map<std::string, IndexedSpec> specs;
  std::vector<SpecSelector> selectors;
  std::map<std::string, IndexedLicense> licenses;
  template <class V>
  void fields(V& v) {
    v.optional("specs", specs);
    v.optional("selectors", selectors);
    v.optional("licenses", licenses);
  }
  bool operator==(const SpecsIndex&) const = default;
};

/// The `spec` table of a spec document.
struct SpecMeta {
  static constexpr std::string_view k_doc_type = "struct SpecMeta";
  std::string name;
  std::string description;
  std::optional<std::string> project_type;
  std::optional<std::string> lang;
  std::vector<std::string> provides_capabilities;
  /// Refs of parent documents, in inheritance order.
  std::vector<std::string> extends;
  template <class V>
  void fields(V& v) {
    v.optional("name", name);
    v.optional("description", description);
    v.optional("project_type", project_type);
    v.optional("lang", lang);
    v.optional("provides_capabilities", provides_capabilities);
    v.optional("extends", extends);
  }
  bool operator==(const SpecMeta&) const = default;
};

/// The `runtime` table of a spec document.
struct RuntimeSpec {
  static constexpr std::string_view k_doc_type = "struct RuntimeSpec";
  std::vector<std::string> fragments;
  template <class V>
  void fields(V& v) {
    v.optional("fragments", fragments);
  }
  bool operator==(const RuntimeSpec&) const = default;
};

/// A command that runs a command line.
struct ExecCommand {
  static constexpr std::string_view k_doc_type = "struct variant CommandSpec::Exec";
  static constexpr std::string_view k_tag_word = "exec";
  std::string run;
  template <class V>
  void fields(V& v) {
    v.required("run", run);
  }
  bool operator==(const ExecCommand&) const = default;
};

/// A command that runs other commands of the same document in order.
struct CompositeCommand {
  static constexpr std::string_view k_doc_type = "struct variant CommandSpec::Composite";
  static constexpr std::string_view k_tag_word = "composite";
  std::vector<std::string> steps;
  template <class V>
  void fields(V& v) {
    v.required("steps", steps);
  }
  bool operator==(const CompositeCommand&) const = default;
};

/// One command, its form chosen by the key `kind` ("exec" or "composite").
struct CommandSpec {
  static constexpr std::string_view k_doc_type = "internally tagged enum CommandSpec";
  static constexpr std::string_view k_tag = "kind";
  std::variant<ExecCommand, CompositeCommand> form;
  bool operator==(const CommandSpec&) const = default;
};

/// One spec document (also called a profile).
struct Profile {
  static constexpr std::string_view k_doc_type = "struct Profile";
  std::uint32_t version = 0;
  SpecMeta spec;
  std::vector<std::string> tags;
  RuntimeSpec runtime;
  std::map<std::string, doc::Value> vars;
  std::map<std::string, std::string> tools;
  std::map<std::string, CommandSpec> commands;
  std::vector<FileEntry> files;
  std::vector<FileSetEntry> file_sets;
  template <class V>
  void fields(V& v) {
    v.optional("version", version);
    v.optional("spec", spec);
    v.optional("tags", tags);
    v.optional("runtime", runtime);
    v.optional("vars", vars);
    v.optional("tools", tools);
    v.optional("commands", commands);
    v.optional("files", files);
    v.optional("file_sets", file_sets);
  }
  bool operator==(const Profile&) const = default;
};

/// Reads the specs index. PolicyPackMissingSpecsIndex (`path`) when it does not exist;
/// PolicyPackInvalid (`path`, `issue`, `error`) when it cannot be read or does not fit the schema.
Result<SpecsIndex> load_specs_index(const PackLayout& layout);

/// The file of a spec document: the specs directory joined with `ref` + ".toml".
std::filesystem::path spec_document_path(const PackLayout& layout, std::string_view ref);

/// The text of the spec document `ref`, with the errors of load_profile for an escaping ref, a
/// missing file and an unreadable one.
Result<std::string> read_profile_text(const PackLayout& layout, std::string_view ref);

/// Reads the spec document `ref`. SpecInvalid (`path`, `reason`) for an absolute ref or one whose
/// file lies outside the pack; SpecMissing (`path`) when the file does not exist; SpecUnreadable
/// (`path`, `error`); SpecInvalid (`path`, `error`) when it does not fit the schema.
Result<Profile> load_profile(const PackLayout& layout, std::string_view ref);

/// The entry named by key (exact), else the first entry in key order listing it as an alias;
/// nullptr when none.
const IndexedSpec* find_spec(const SpecsIndex& index, std::string_view name);

}  // namespace vorla::policy
