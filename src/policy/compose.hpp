#pragma once

// Spec composition: a spec document unfolded with every parent it extends.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doc/value.hpp"
#include "errors/result.hpp"
#include "policy/layout.hpp"
#include "policy/policy.hpp"
#include "policy/specs.hpp"

namespace vorla::policy {

/// The `spec` table of a composed document: SpecMeta without `extends`.
struct ComposedSpec {
  static constexpr std::string_view k_doc_type = "struct ComposedSpec";
  std::string name;
  std::string description;
  std::optional<std::string> project_type;
  std::optional<std::string> lang;
  std::vector<std::string> provides_capabilities;
  template <class V>
  void fields(V& v) {
    v.optional("name", name);
    v.optional("description", description);
    v.optional("project_type", project_type);
    v.optional("lang", lang);
    v.optional("provides_capabilities", provides_capabilities);
  }
  bool operator==(const ComposedSpec&) const = default;
};

/// A spec document after composition; default-constructed it is the empty document.
struct ComposedProfile {
  static constexpr std::string_view k_doc_type = "struct ComposedProfile";
  std::uint32_t version = 0;
  ComposedSpec spec;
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
  bool operator==(const ComposedProfile&) const = default;
};

/// The composition result.
struct ProfileRecord {
  static constexpr std::string_view k_doc_type = "struct ProfileRecord";
  ComposedProfile profile;
  /// The ref of the chosen spec.
  std::string root_profile_ref;
  /// Every ref that contributed, each once, parents before the documents extending them.
  std::vector<std::string> applied_profiles;
  template <class V>
  void fields(V& v) {
    v.required("profile", profile);
    v.required("root_profile_ref", root_profile_ref);
    v.required("applied_profiles", applied_profiles);
  }
  bool operator==(const ProfileRecord&) const = default;
};

/// A spec document as composed without its parents: `extends` dropped, all else unchanged.
ComposedProfile without_extends(Profile profile);

/// Composes the spec document `ref` with its parents under the policy's `composition` limits and
/// `merge` rules (each document read once). Fails with SpecMaxDepthExceeded, SpecCycleDetected
/// (`spec_ref`, `issue`) or the error of load_profile.
Result<ProfileRecord> compose_profile(const PackLayout& layout, const Policy& policy,
                                      std::string_view ref);

/// `later` merged over `earlier` field by field, per the policy's `merge.rules`. Never fails.
ComposedProfile merge_profiles(ComposedProfile earlier, const ComposedProfile& later,
                               const Policy& policy);

/// Two tables merge key by key, recursively; anything else gives `later`.
doc::Value deep_merge(const doc::Value& earlier, const doc::Value& later);

}  // namespace vorla::policy
