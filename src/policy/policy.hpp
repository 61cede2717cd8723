#pragma once

// The policy document of a pack (policy.toml): the pack's rule book.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doc/value.hpp"
#include "doc/words.hpp"
#include "errors/result.hpp"
#include "policy/files.hpp"
#include "policy/layout.hpp"

namespace vorla::policy {

/// How a field of spec documents is merged during composition.
enum class MergeRule { append, append_unique, merge, merge_by_path, merge_by_name, deep };
/// What a composition failure (cycle, depth, missing parent) does.
enum class CompositionFailureMode { warn, error, ignore };
/// Severity of a kind of finding.
enum class SeverityMode { warn, error, ignore };
/// What templates may do; "safe" is another word for restricted.
enum class TemplateRuntimeMode { restricted, restricted_env, unsafe };
/// Type of a project variable.
enum class VarKind { string, enumeration, boolean, integer, floating };

inline constexpr doc::WordTable<MergeRule, 6> k_merge_rule_words{
    "enum MergeRule",
    {{{"append", MergeRule::append},
      {"append_unique", MergeRule::append_unique},
      {"merge", MergeRule::merge},
      {"merge_by_path", MergeRule::merge_by_path},
      {"merge_by_name", MergeRule::merge_by_name},
      {"deep", MergeRule::deep}}}};
inline constexpr doc::WordTable<CompositionFailureMode, 3> k_composition_failure_mode_words{
    "enum CompositionFailureMode",
    {{{"warn", CompositionFailureMode::warn},
      {"error", CompositionFailureMode::error},
      {"ignore", CompositionFailureMode::ignore}}}};
inline constexpr doc::WordTable<SeverityMode, 3> k_severity_mode_words{
    "enum SeverityMode",
    {{{"warn", SeverityMode::warn},
      {"error", SeverityMode::error},
      {"ignore", SeverityMode::ignore}}}};
inline constexpr doc::WordTable<TemplateRuntimeMode, 4> k_template_runtime_mode_words{
    "enum TemplateRuntimeMode",
    {{{"restricted", TemplateRuntimeMode::restricted},
      {"safe", TemplateRuntimeMode::restricted},
      {"restricted-env", TemplateRuntimeMode::restricted_env},
      {"unsafe", TemplateRuntimeMode::unsafe}}}};
inline constexpr doc::WordTable<VarKind, 5> k_var_kind_words{"enum VarKind",
                                                             {{{"string", VarKind::string},
                                                               {"enum", VarKind::enumeration},
                                                               {"bool", VarKind::boolean},
                                                               {"integer", VarKind::integer},
                                                               {"float", VarKind::floating}}}};

/// Document words of MergeRule.
constexpr const auto& words_of(MergeRule) { return k_merge_rule_words; }
/// Document words of CompositionFailureMode.
constexpr const auto& words_of(CompositionFailureMode) { return k_composition_failure_mode_words; }
/// Document words of SeverityMode.
constexpr const auto& words_of(SeverityMode) { return k_severity_mode_words; }
/// Document words of TemplateRuntimeMode ("safe" reads as restricted, written "restricted").
constexpr const auto& words_of(TemplateRuntimeMode) { return k_template_runtime_mode_words; }
/// Document words of VarKind.
constexpr const auto& words_of(VarKind) { return k_var_kind_words; }

/// The `policy` table: the pack's name and description.
struct PackMetadata {
  static constexpr std::string_view k_doc_type = "struct PackMetadata";
  std::string name;
  std::optional<std::string> description;
  template <class V>
  void fields(V& v) {
    v.required("name", name);
    v.optional("description", description);
  }
  bool operator==(const PackMetadata&) const = default;
};

/// The `merge` table; only `rules` affects composition.
struct MergePolicy {
  static constexpr std::string_view k_doc_type = "struct MergePolicy";
  MergeRule default_strategy = MergeRule::deep;
  std::vector<std::string> precedence;
  std::map<std::string, MergeRule> rules;
  template <class V>
  void fields(V& v) {
    v.optional("default_strategy", default_strategy);
    v.optional("precedence", precedence);
    v.optional("rules", rules);
  }
  bool operator==(const MergePolicy&) const = default;
};

/// The `composition` table: limits of spec inheritance.
struct CompositionPolicy {
  static constexpr std::string_view k_doc_type = "struct CompositionPolicy";
  bool enabled = true;
  std::string field = "extends";
  std::uint32_t max_depth = 8;
  CompositionFailureMode cycle_detection = CompositionFailureMode::error;
  CompositionFailureMode missing_profile = CompositionFailureMode::error;
  template <class V>
  void fields(V& v) {
    v.optional("enabled", enabled);
    v.optional("field", field);
    v.optional("max_depth", max_depth);
    v.optional("cycle_detection", cycle_detection);
    v.optional("missing_profile", missing_profile);
  }
  bool operator==(const CompositionPolicy&) const = default;
};

/// The `commands` table: command names a spec must (or may) define.
struct CommandContract {
  static constexpr std::string_view k_doc_type = "struct CommandContract";
  std::vector<std::string> required;
  std::vector<std::string> optional;
  template <class V>
  void fields(V& v) {
    v.optional("required", required);
    v.optional("optional", optional);
  }
  bool operator==(const CommandContract&) const = default;
};

/// The `license` table; when present, all six keys are required.
struct LicenseContract {
  static constexpr std::string_view k_doc_type = "struct LicenseContract";
  bool required = false;
  bool require_file_when_set = false;
  /// Key `default`.
  std::string default_license;
  bool allow_internal_references = false;
  std::string internal_reference_prefix;
  std::vector<std::string> allowed;
  template <class V>
  void fields(V& v) {
    v.required("required", required);
    v.required("require_file_when_set", require_file_when_set);
    v.required("default", default_license);
    v.required("allow_internal_references", allow_internal_references);
    v.required("internal_reference_prefix", internal_reference_prefix);
    v.required("allowed", allowed);
  }
  bool operator==(const LicenseContract&) const = default;
};

/// A table holding one list, `required`.
struct RequiredList {
  static constexpr std::string_view k_doc_type = "struct RequiredList";
  std::vector<std::string> required;
  template <class V>
  void fields(V& v) {
    v.optional("required", required);
  }
  bool operator==(const RequiredList&) const = default;
};

/// Licence requirement of one project type; both keys required when present.
struct TypeLicenseContract {
  static constexpr std::string_view k_doc_type = "struct TypeLicenseContract";
  bool required = false;
  std::vector<std::string> allowed;
  template <class V>
  void fields(V& v) {
    v.required("required", required);
    v.required("allowed", allowed);
  }
  bool operator==(const TypeLicenseContract&) const = default;
};

/// Contract of one project type (an entry of `spec.by_type`); absent keys require nothing.
struct SpecTypeContract {
  static constexpr std::string_view k_doc_type = "struct SpecTypeContract";
  std::optional<RequiredList> capabilities;
  std::optional<RequiredList> commands;
  std::optional<RequiredList> files;
  std::optional<TypeLicenseContract> license;
  template <class V>
  void fields(V& v) {
    v.optional("capabilities", capabilities);
    v.optional("commands", commands);
    v.optional("files", files);
    v.optional("license", license);
  }
  bool operator==(const SpecTypeContract&) const = default;
};

/// The `spec` table: what a composed spec must contain.
struct SpecContract {
  static constexpr std::string_view k_doc_type = "struct SpecContract";
  RequiredList fields_required;  // key `fields`
  RequiredList files;
  RequiredList capabilities;
  std::map<std::string, SpecTypeContract> by_type;
  template <class V>
  void fields(V& v) {
    v.optional("fields", fields_required);
    v.optional("files", files);
    v.optional("capabilities", capabilities);
    v.optional("by_type", by_type);
  }
  bool operator==(const SpecContract&) const = default;
};

/// One entry of `capabilities`: who provides a capability and with which files.
struct CapabilityContract {
  static constexpr std::string_view k_doc_type = "struct CapabilityContract";
  std::string provider;
  std::string entry_file;
  RequiredList files;
  template <class V>
  void fields(V& v) {
    v.required("provider", provider);
    v.required("entry_file", entry_file);
    v.required("files", files);
  }
  bool operator==(const CapabilityContract&) const = default;
};

/// Schema of one project variable.
struct VarSchema {
  static constexpr std::string_view k_doc_type = "struct VarSchema";
  VarKind type = VarKind::string;
  bool required = false;
  /// Key `default`: any TOML value.
  std::optional<doc::Value> default_value;
  std::vector<std::string> values;
  /// The question an interactive `init` asks for this variable; none asks nothing.
  std::optional<std::string> prompt;
  /// The help line shown under that question.
  std::optional<std::string> help;
  template <class V>
  void fields(V& v) {
    v.required("type", type);
    v.optional("required", required);
    v.optional("default", default_value);
    v.optional("values", values);
    v.optional("prompt", prompt);
    v.optional("help", help);
  }
  bool operator==(const VarSchema&) const = default;
};

/// The `defaults` table: files every generated project receives.
struct PolicyDefaults {
  static constexpr std::string_view k_doc_type = "struct PolicyDefaults";
  std::vector<FileEntry> files;
  std::vector<FileSetEntry> file_sets;
  template <class V>
  void fields(V& v) {
    v.optional("files", files);
    v.optional("file_sets", file_sets);
  }
  bool operator==(const PolicyDefaults&) const = default;
};

/// The `validation` table: six severities; only `missing_templates` changes behaviour.
struct ValidationPolicy {
  static constexpr std::string_view k_doc_type = "struct ValidationPolicy";
  SeverityMode unknown_keys = SeverityMode::error;
  SeverityMode missing_templates = SeverityMode::error;
  SeverityMode duplicate_output_paths = SeverityMode::error;
  SeverityMode path_escape = SeverityMode::error;
  SeverityMode missing_required_commands = SeverityMode::error;
  SeverityMode invalid_profile_schema = SeverityMode::error;
  template <class V>
  void fields(V& v) {
    v.optional("unknown_keys", unknown_keys);
    v.optional("missing_templates", missing_templates);
    v.optional("duplicate_output_paths", duplicate_output_paths);
    v.optional("path_escape", path_escape);
    v.optional("missing_required_commands", missing_required_commands);
    v.optional("invalid_profile_schema", invalid_profile_schema);
  }
  bool operator==(const ValidationPolicy&) const = default;
};

/// Environment variables templates may read.
struct TemplateEnvPolicy {
  static constexpr std::string_view k_doc_type = "struct TemplateEnvPolicy";
  std::vector<std::string> allow;
  template <class V>
  void fields(V& v) {
    v.optional("allow", allow);
  }
  bool operator==(const TemplateEnvPolicy&) const = default;
};

/// Helpers templates may call.
struct TemplateHelpersPolicy {
  static constexpr std::string_view k_doc_type = "struct TemplateHelpersPolicy";
  std::vector<std::string> allow;
  template <class V>
  void fields(V& v) {
    v.optional("allow", allow);
  }
  bool operator==(const TemplateHelpersPolicy&) const = default;
};

/// The `runtime` table inside `template`.
struct TemplateRuntimePolicy {
  static constexpr std::string_view k_doc_type = "struct TemplateRuntimePolicy";
  TemplateRuntimeMode mode = TemplateRuntimeMode::restricted;
  TemplateEnvPolicy env;
  TemplateHelpersPolicy helpers;
  template <class V>
  void fields(V& v) {
    v.optional("mode", mode);
    v.optional("env", env);
    v.optional("helpers", helpers);
  }
  bool operator==(const TemplateRuntimePolicy&) const = default;
};

/// The `template` table.
struct TemplatePolicy {
  static constexpr std::string_view k_doc_type = "struct TemplatePolicy";
  TemplateRuntimePolicy runtime;
  template <class V>
  void fields(V& v) {
    v.optional("runtime", runtime);
  }
  bool operator==(const TemplatePolicy&) const = default;
};

/// The whole policy document; keys in document (and template) order.
struct Policy {
  static constexpr std::string_view k_doc_type = "struct Policy";
  std::uint32_t version = 0;
  /// Key `policy`.
  PackMetadata pack;
  MergePolicy merge;
  CompositionPolicy composition;
  CommandContract commands;
  LicenseContract license;
  SpecContract spec;
  std::map<std::string, CapabilityContract> capabilities;
  std::map<std::string, VarSchema> vars_schema;
  PolicyDefaults defaults;
  ValidationPolicy validation;
  /// Key `template`.
  TemplatePolicy template_policy;
  template <class V>
  void fields(V& v) {
    v.required("version", version);
    v.required("policy", pack);
    v.optional("merge", merge);
    v.optional("composition", composition);
    v.optional("commands", commands);
    v.optional("license", license);
    v.optional("spec", spec);
    v.optional("capabilities", capabilities);
    v.optional("vars_schema", vars_schema);
    v.optional("defaults", defaults);
    v.optional("validation", validation);
    v.optional("template", template_policy);
  }
  bool operator==(const Policy&) const = default;
};

/// Reads and decodes the pack's policy file (without repeating the layout check). Fails with
/// PolicyUnreadable (`path`, `error`) when it cannot be read as UTF-8 text, PolicyInvalid (`path`,
/// `error` = the decoder's message) when it is not TOML or does not fit the schema.
Result<Policy> load_policy(const PackLayout& layout);

}  // namespace vorla::policy
