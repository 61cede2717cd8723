#include "generate/pack_warnings.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "doc/decode.hpp"
#include "doc/text_file.hpp"
#include "generate/file_walk.hpp"
#include "policy/choose.hpp"
#include "policy/policy.hpp"
#include "policy/specs.hpp"
#include "policy/when_check.hpp"
#include "util/text.hpp"

namespace vorla::generate {
namespace fs = std::filesystem;

namespace {

using Names = std::set<std::string, std::less<>>;

// One document as read: its name for messages, its text and its parsed tree.
struct ReadDocument {
  std::string shown;
  std::string text;
  doc::Value root;
};

std::optional<ReadDocument> parsed(std::string shown, std::string text) {
  auto root = doc::parse_toml(text);
  if (!root) return std::nullopt;
  std::optional<ReadDocument> document(std::in_place);
  document->shown = std::move(shown);
  document->text = std::move(text);
  document->root = std::move(*root);
  return document;
}

std::optional<ReadDocument> read_pack_document(const fs::path& file, std::string shown) {
  auto text = doc::read_document(file);
  if (!text) return std::nullopt;
  return parsed(std::move(shown), std::move(*text));
}

// Decodes a document; with `warnings`, adds a line per unknown key in the order of the file.
template <class T>
std::optional<T> decode(const ReadDocument& document, std::vector<std::string>* warnings) {
  std::vector<doc::UnknownKey> unknown;
  auto decoded = doc::decode_value<T>(document.root, document.text, warnings ? &unknown : nullptr);
  std::stable_sort(unknown.begin(), unknown.end(), [](const auto& a, const auto& b) {
    return std::pair(a.where.line, a.where.column) < std::pair(b.where.line, b.where.column);
  });
  for (const doc::UnknownKey& key : unknown) {
    std::string line =
        fmt::format("unknown key `{}` in {} line {}", key.key, document.shown, key.where.line);
    if (const auto near = doc::closest_key(key.key, key.known)) {
      line += fmt::format("; did you mean `{}`?", *near);
    }
    warnings->push_back(std::move(line));
  }
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

struct SpecDocument {
  ReadDocument document;
  policy::Profile profile;
};

// The documents a spec is composed from, each once, the spec itself first and then its parents
// depth first in `extends` order; only the spec when composition does not follow parents.
// Documents that cannot be read are passed over; `seen` spans several calls.
std::vector<SpecDocument> spec_documents(const policy::PackLayout& layout, const std::string& ref,
                                         bool follow_parents, Names& seen,
                                         std::vector<std::string>* warnings) {
  std::vector<SpecDocument> out;
  std::vector<std::string> pending{ref};
  while (!pending.empty()) {
    const std::string next = std::move(pending.back());
    pending.pop_back();
    if (!seen.insert(next).second) continue;
    auto text = policy::read_profile_text(layout, next);
    if (!text) continue;
    auto document = parsed("specs/" + next + ".toml", std::move(*text));
    if (!document) continue;
    auto profile = decode<policy::Profile>(*document, warnings);
    if (!profile) continue;
    if (follow_parents) {
      const auto& parents = profile->spec.extends;
      pending.insert(pending.end(), parents.rbegin(), parents.rend());
    }
    out.push_back({std::move(*document), std::move(*profile)});
  }
  return out;
}

const doc::Value* entry(const doc::Value& table, std::string_view key) {
  const auto* entries = table.get<doc::Value::Table>();
  if (entries == nullptr) return nullptr;
  const auto it = entries->find(key);
  return it == entries->end() ? nullptr : &it->second;
}

// The `when` conditions of the file entries and file sets in `table` (a spec document's root, or
// the policy's `defaults`).
void check_conditions(const std::string& shown, const doc::Value* table, const Names& var_names,
                      std::vector<std::string>& warnings) {
  if (table == nullptr) return;
  for (const std::string_view list : {"files", "file_sets"}) {
    const doc::Value* items = entry(*table, list);
    if (items == nullptr || items->get<doc::Value::Array>() == nullptr) continue;
    for (const doc::Value& item : *items->get<doc::Value::Array>()) {
      const doc::Value* when = entry(item, "when");
      if (when == nullptr || when->get<std::string>() == nullptr) continue;
      for (const std::string& phrase :
           policy::when_misreadings(*when->get<std::string>(), var_names, k_project_input_names)) {
        warnings.push_back(fmt::format("`when` in {} line {} {}", shown, when->where.line, phrase));
      }
    }
  }
}

// A pack path in the form the template walk gives: "/"-separated, without "." segments.
std::string normal(std::string_view path) {
  std::string out = fs::path(forward_slashes(path)).lexically_normal().generic_string();
  if (out == ".") out.clear();
  while (out.ends_with('/')) out.pop_back();
  return out;
}

bool holds_template_syntax(std::string_view text) {
  return text.find("{{") != std::string_view::npos || text.find("{%") != std::string_view::npos ||
         text.find("{#") != std::string_view::npos;
}

// A source is rendered before use when it holds template syntax: any text may stand in its
// place, so each such piece matches anything.
std::string source_pattern(std::string_view source) {
  std::string out;
  for (std::size_t i = 0; i < source.size();) {
    const bool opens = source[i] == '{' && i + 1 < source.size() &&
                       (source[i + 1] == '{' || source[i + 1] == '%' || source[i + 1] == '#');
    if (!opens) {
      out += source[i++];
      continue;
    }
    const std::string_view close = source[i + 1] == '{' ? "}}" : source[i + 1] == '%' ? "%}" : "#}";
    const std::size_t end = source.find(close, i + 2);
    out += '*';
    i = end == std::string_view::npos ? source.size() : end + 2;
  }
  return out;
}

// What the pack uses of its templates folder.
struct TemplateUses {
  Names files;
  std::vector<std::string> patterns;
  std::vector<policy::FileSetEntry> sets;

  void add_file(std::string_view source) {
    if (holds_template_syntax(source)) {
      patterns.push_back(source_pattern(normal(source)));
    } else {
      files.insert(normal(source));
    }
  }

  void add(const std::vector<policy::FileEntry>& entries,
           const std::vector<policy::FileSetEntry>& file_sets) {
    for (const auto& file : entries) add_file(file.template_path);
    sets.insert(sets.end(), file_sets.begin(), file_sets.end());
  }

  bool uses(const std::string& file) const {
    if (files.contains(file)) return true;
    for (const auto& pattern : patterns) {
      if (match_pattern(pattern, file)) return true;
    }
    for (const auto& set : sets) {
      const std::string source = normal(set.source);
      std::string_view inner = file;
      if (!source.empty()) {
        if (!inner.starts_with(source) || inner.size() <= source.size() ||
            inner[source.size()] != '/') {
          continue;
        }
        inner.remove_prefix(source.size() + 1);
      }
      const auto matches = [&](const std::string& p) { return match_pattern(p, inner); };
      if (!set.include.empty() && std::none_of(set.include.begin(), set.include.end(), matches)) {
        continue;
      }
      if (std::none_of(set.exclude.begin(), set.exclude.end(), matches)) return true;
    }
    return false;
  }
};

void check_templates(const policy::PackLayout& layout, const std::optional<policy::Policy>& policy,
                     const std::optional<policy::SpecsIndex>& index, bool follow_parents,
                     std::vector<std::string>& warnings) {
  auto files = walk_regular_files(layout.templates_dir);
  if (!files) return;
  TemplateUses uses;
  if (policy) uses.add(policy->defaults.files, policy->defaults.file_sets);
  if (index) {
    for (const auto& [id, license] : index->licenses) uses.add_file(license.template_path);
    Names seen;
    for (const auto& [key, spec] : index->specs) {
      for (const auto& read : spec_documents(layout, spec.ref, follow_parents, seen, nullptr)) {
        uses.add(read.profile.files, read.profile.file_sets);
      }
    }
  }
  std::sort(files->begin(), files->end());
  for (const std::string& file : *files) {
    if (!uses.uses(file)) {
      warnings.push_back(fmt::format(
          "template templates/{} is not used by any file entry, file set or licence", file));
    }
  }
}

}  // namespace

std::vector<std::string> pack_warnings(const policy::PackLayout& layout,
                                       const std::optional<std::string>& spec_choice,
                                       const ProjectInputs& inputs) {
  std::vector<std::string> warnings;
  const auto policy_document = read_pack_document(layout.policy_file, "policy.toml");
  std::optional<policy::Policy> policy;
  if (policy_document) policy = decode<policy::Policy>(*policy_document, &warnings);
  const auto index_document = read_pack_document(layout.specs_index_file, "specs/specs.toml");
  std::optional<policy::SpecsIndex> index;
  if (index_document) index = decode<policy::SpecsIndex>(*index_document, &warnings);
  const bool follow_parents = !policy || policy->composition.enabled;

  std::vector<SpecDocument> chain;
  if (index) {
    if (auto chosen = policy::choose_indexed_spec(*index, spec_choice, inputs)) {
      Names seen;
      chain = spec_documents(layout, chosen->ref, follow_parents, seen, &warnings);
    }
  }

  Names var_names;
  if (policy) {
    for (const auto& [name, schema] : policy->vars_schema) var_names.insert(name);
  }
  for (const auto& read : chain) {
    for (const auto& [name, value] : read.profile.vars) var_names.insert(name);
  }
  if (policy_document) {
    check_conditions(policy_document->shown, entry(policy_document->root, "defaults"), var_names,
                     warnings);
  }
  for (const auto& read : chain) {
    check_conditions(read.document.shown, &read.document.root, var_names, warnings);
  }

  check_templates(layout, policy, index, follow_parents, warnings);
  // Keys, conditions and file names are the pack's text: none may break a warning into lines.
  for (std::string& line : warnings) line = util::escape_controls(line);
  return warnings;
}

}  // namespace vorla::generate
