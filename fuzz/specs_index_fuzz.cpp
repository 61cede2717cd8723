// The specs index of a pack: any bytes either decode or fail with a positioned message; a decoded
// index finds every spec by key and alias, and its selectors pick only specs it lists.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "policy/choose.hpp"
#include "policy/specs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorla;
  const std::string_view text = fuzz::as_text(data, size);
  const auto index = fuzz::decode_checked<policy::SpecsIndex>(text);
  if (!index) return 0;

  for (const auto& [key, spec] : index->specs) {
    fuzz::check(policy::find_spec(*index, key) == &spec, "a spec is found by its key: " + key,
                text);
    for (const auto& alias : spec.aliases) {
      const auto* found = policy::find_spec(*index, alias);
      fuzz::check(found != nullptr, "a spec is found by its alias: " + alias, text);
      const bool answers_to_alias =
          std::find(found->aliases.begin(), found->aliases.end(), alias) != found->aliases.end() ||
          index->specs.contains(alias);
      fuzz::check(answers_to_alias, "the spec found for an alias answers to it: " + alias, text);
    }
  }

  const policy::ProjectInputs inputs{
      {"name", "demo"}, {"project_type", "service"}, {"lang", "python"}, {"count", "3"}};
  const auto picked = policy::match_selectors(*index, inputs);
  if (picked) {
    const bool listed = std::any_of(index->specs.begin(), index->specs.end(),
                                    [&](const auto& entry) { return entry.second == *picked; });
    fuzz::check(listed, "a selector picks a spec of the index: " + picked->ref, text);
  } else {
    fuzz::check(picked.error().kind() == ErrorKind::spec_unknown,
                "a selector failure is SpecUnknown", text);
  }
  return 0;
}
