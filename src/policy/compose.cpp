#include "policy/compose.hpp"

#include <algorithm>
#include <iterator>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "util/unicode.hpp"

namespace vorla::policy {
namespace {

// Composition recurses once per inheritance level. max_depth may be configured up to 2^32 - 1,
// but a pack with that many chained documents must not be able to exhaust the stack, so the
// depth is also capped here, far above anything a real pack uses.
constexpr std::uint32_t k_depth_ceiling = 512;

std::optional<MergeRule> rule_for(const Policy& policy, const char* key) {
  const auto it = policy.merge.rules.find(key);
  if (it == policy.merge.rules.end()) return std::nullopt;
  return it->second;
}

void append_unique(std::vector<std::string>& into, const std::vector<std::string>& items) {
  std::unordered_set<std::string_view> held(into.begin(), into.end());
  std::vector<std::string> added;
  for (const auto& item : items) {
    if (held.insert(item).second) added.push_back(item);
  }
  into.insert(into.end(), std::make_move_iterator(added.begin()),
              std::make_move_iterator(added.end()));
}

void merge_list(std::vector<std::string>& into, const std::vector<std::string>& later,
                std::optional<MergeRule> rule) {
  if (!rule || *rule == MergeRule::append_unique) {
    append_unique(into, later);
  } else {
    into.insert(into.end(), later.begin(), later.end());
  }
}

// Both maps are ordered by the same key, so one forward walk finds every insertion point.
template <class Map, class Combine>
void merge_entries(Map& into, const Map& later, Combine combine) {
  auto pos = into.begin();
  for (const auto& [key, value] : later) {
    int order = 1;
    while (pos != into.end() && (order = pos->first.compare(key)) < 0) ++pos;
    if (pos != into.end() && order == 0) {
      combine(pos->second, value);
      ++pos;
    } else {
      pos = std::next(into.emplace_hint(pos, key, value));
    }
  }
}

template <class Map>
void override_entries(Map& into, const Map& later) {
  merge_entries(into, later, [](auto& held, const auto& value) { held = value; });
}

// The entries ordered by key, keeping the last of equal keys, as filling a map in list order
// would. Composed lists already are in that order, so usually this only checks.
template <class Entry, class KeyOf>
std::vector<Entry> keyed_order(std::vector<Entry> list, KeyOf key_of) {
  const auto less = [&](const Entry& a, const Entry& b) { return key_of(a) < key_of(b); };
  bool ordered = true;
  for (std::size_t i = 1; i < list.size() && ordered; ++i) ordered = less(list[i - 1], list[i]);
  if (ordered) return list;
  std::stable_sort(list.begin(), list.end(), less);
  std::vector<Entry> out;
  out.reserve(list.size());
  for (auto& entry : list) {
    if (!out.empty() && !less(out.back(), entry)) {
      out.back() = std::move(entry);
    } else {
      out.push_back(std::move(entry));
    }
  }
  return out;
}

// A map keyed by key_of filled with earlier's entries then later's, as an ordered list.
template <class Entry, class KeyOf>
std::vector<Entry> merge_keyed(std::vector<Entry> earlier, const std::vector<Entry>& later,
                               KeyOf key_of) {
  earlier = keyed_order(std::move(earlier), key_of);
  std::vector<Entry> newer = keyed_order(later, key_of);
  std::vector<Entry> out;
  out.reserve(earlier.size() + newer.size());
  auto a = earlier.begin();
  auto b = newer.begin();
  while (a != earlier.end() && b != newer.end()) {
    const auto& key_a = key_of(*a);
    const auto& key_b = key_of(*b);
    if (key_a < key_b) {
      out.push_back(std::move(*a++));
    } else {
      if (!(key_b < key_a)) ++a;  // same key: the later entry replaces it
      out.push_back(std::move(*b++));
    }
  }
  std::move(a, earlier.end(), std::back_inserter(out));
  std::move(b, newer.end(), std::back_inserter(out));
  return out;
}

struct FileSetLess {
  bool operator()(const FileSetEntry* a, const FileSetEntry* b) const {
    return std::tie(a->name, a->source, a->destination, a->include, a->exclude, a->when) <
           std::tie(b->name, b->source, b->destination, b->include, b->exclude, b->when);
  }
};

std::vector<FileSetEntry> merge_file_sets(std::vector<FileSetEntry> earlier,
                                          const std::vector<FileSetEntry>& later,
                                          std::optional<MergeRule> rule) {
  if (rule == MergeRule::append) {
    earlier.insert(earlier.end(), later.begin(), later.end());
    return earlier;
  }
  if (rule == MergeRule::append_unique) {
    std::set<const FileSetEntry*, FileSetLess> held;
    for (const auto& entry : earlier) held.insert(&entry);
    std::vector<const FileSetEntry*> added;
    for (const auto& entry : later) {
      if (held.insert(&entry).second) added.push_back(&entry);
    }
    for (const auto* entry : added) earlier.push_back(*entry);
    return earlier;
  }
  if (rule == MergeRule::merge_by_path) {
    return merge_keyed(std::move(earlier), later,
                       [](const FileSetEntry& e) { return e.destination; });
  }
  return merge_keyed(std::move(earlier), later, [](const FileSetEntry& e) {
    if (e.name && !util::is_blank(*e.name))
      return "name:" + std::string(util::trim_unicode(*e.name));
    return "source:" + e.source + "->dest:" + e.destination;
  });
}

// One composition: the documents in progress, the refs applied so far and the finished ones.
class Composer {
 public:
  Composer(const PackLayout& layout, const Policy& policy) : m_layout(layout), m_policy(policy) {}

  Result<const ComposedProfile*> compose(const std::string& ref, std::uint32_t depth) {
    if (const auto it = m_memo.find(ref); it != m_memo.end()) return &it->second;
    const auto& composition = m_policy.composition;
    const bool ignore = composition.cycle_detection == CompositionFailureMode::ignore;
    const std::uint32_t max_depth = std::min(composition.max_depth, k_depth_ceiling);
    if (depth > max_depth) {
      if (ignore) return &m_empty;
      return fail(AppError(ErrorKind::spec_max_depth_exceeded)
                      .with_detail("spec_ref", ref)
                      .with_detail("issue", fmt::format("spec composition exceeded max depth {}; "
                                                        "possible cycle or excessively deep "
                                                        "inheritance",
                                                        max_depth)));
    }
    if (m_on_stack.contains(ref)) {
      if (ignore) return &m_empty;
      return fail(AppError(ErrorKind::spec_cycle_detected)
                      .with_detail("spec_ref", ref)
                      .with_detail("issue", "spec cycle detected while resolving"));
    }
    m_on_stack.insert(ref);
    auto document = load_profile(m_layout, ref);
    if (!document) {
      m_on_stack.erase(ref);
      if (document.error().kind() == ErrorKind::spec_missing &&
          composition.missing_profile == CompositionFailureMode::ignore) {
        return &m_empty;
      }
      return fail(std::move(document).error());
    }
    ComposedProfile accumulator;
    for (const auto& parent : document->spec.extends) {
      auto composed = compose(parent, depth + 1);
      if (!composed) return fail(std::move(composed).error());
      accumulator = merge_profiles(std::move(accumulator), **composed, m_policy);
    }
    accumulator =
        merge_profiles(std::move(accumulator), without_extends(std::move(*document)), m_policy);
    m_on_stack.erase(ref);
    m_applied.push_back(ref);
    return &m_memo.emplace(ref, std::move(accumulator)).first->second;
  }

  std::vector<std::string> take_applied() { return std::move(m_applied); }

 private:
  const PackLayout& m_layout;
  const Policy& m_policy;
  const ComposedProfile m_empty{};
  std::set<std::string> m_on_stack;
  std::vector<std::string> m_applied;
  std::map<std::string, ComposedProfile> m_memo;
};

}  // namespace

ComposedProfile without_extends(Profile profile) {
  ComposedProfile out;
  out.version = profile.version;
  out.spec.name = std::move(profile.spec.name);
  out.spec.description = std::move(profile.spec.description);
  out.spec.project_type = std::move(profile.spec.project_type);
  out.spec.lang = std::move(profile.spec.lang);
  out.spec.provides_capabilities = std::move(profile.spec.provides_capabilities);
  out.tags = std::move(profile.tags);
  out.runtime = std::move(profile.runtime);
  out.vars = std::move(profile.vars);
  out.tools = std::move(profile.tools);
  out.commands = std::move(profile.commands);
  out.files = std::move(profile.files);
  out.file_sets = std::move(profile.file_sets);
  return out;
}

Result<ProfileRecord> compose_profile(const PackLayout& layout, const Policy& policy,
                                      std::string_view ref) {
  if (!policy.composition.enabled) {
    VORLA_TRY_ASSIGN(auto document, load_profile(layout, ref));
    return ProfileRecord{
        without_extends(std::move(document)), std::string(ref), {std::string(ref)}};
  }
  Composer composer(layout, policy);
  VORLA_TRY_ASSIGN(const ComposedProfile* composed, composer.compose(std::string(ref), 0));
  return ProfileRecord{*composed, std::string(ref), composer.take_applied()};
}

ComposedProfile merge_profiles(ComposedProfile earlier, const ComposedProfile& later,
                               const Policy& policy) {
  ComposedProfile& out = earlier;
  if (later.version != 0) out.version = later.version;
  if (!later.spec.name.empty()) out.spec.name = later.spec.name;
  if (!later.spec.description.empty()) out.spec.description = later.spec.description;
  if (later.spec.project_type) out.spec.project_type = later.spec.project_type;
  if (later.spec.lang) out.spec.lang = later.spec.lang;
  merge_list(out.spec.provides_capabilities, later.spec.provides_capabilities,
             rule_for(policy, "capabilities"));
  merge_list(out.tags, later.tags, rule_for(policy, "tags"));
  append_unique(out.runtime.fragments, later.runtime.fragments);

  const auto vars_rule = rule_for(policy, "vars");
  const bool replace_vars =
      vars_rule == MergeRule::append || vars_rule == MergeRule::append_unique ||
      vars_rule == MergeRule::merge_by_path || vars_rule == MergeRule::merge_by_name;
  merge_entries(out.vars, later.vars, [&](doc::Value& held, const doc::Value& value) {
    held = replace_vars ? value : deep_merge(held, value);
  });
  override_entries(out.tools, later.tools);
  override_entries(out.commands, later.commands);

  const auto files_rule = rule_for(policy, "files");
  if (files_rule == MergeRule::append || files_rule == MergeRule::append_unique) {
    out.files.insert(out.files.end(), later.files.begin(), later.files.end());
  } else {
    out.files = merge_keyed(std::move(out.files), later.files,
                            [](const FileEntry& e) -> const std::string& { return e.path; });
  }
  out.file_sets =
      merge_file_sets(std::move(out.file_sets), later.file_sets, rule_for(policy, "file_sets"));
  return earlier;
}

doc::Value deep_merge(const doc::Value& earlier, const doc::Value& later) {
  const auto* earlier_table = earlier.get<doc::Value::Table>();
  const auto* later_table = later.get<doc::Value::Table>();
  if (earlier_table == nullptr || later_table == nullptr) return later;
  doc::Value out = earlier;
  auto& table = *out.get<doc::Value::Table>();
  for (const auto& [key, value] : *later_table) {
    auto it = table.find(key);
    if (it == table.end()) {
      table.emplace(key, value);
    } else {
      it->second = deep_merge(it->second, value);
    }
  }
  return out;
}

}  // namespace vorla::policy
