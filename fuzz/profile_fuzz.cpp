// Spec documents ("profiles"): any bytes either decode or fail with a positioned message; the
// conditions and file-set patterns a decoded document carries evaluate without trouble.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "generate/file_walk.hpp"
#include "policy/specs.hpp"
#include "policy/validate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorla;
  const std::string_view text = fuzz::as_text(data, size);
  const auto profile = fuzz::decode_checked<policy::Profile>(text);
  if (!profile) return 0;

  const policy::ResolvedVars vars(profile->vars.begin(), profile->vars.end());
  const policy::ProjectInputs inputs{{"name", "demo"}, {"lang", profile->spec.lang.value_or("")}};
  for (const auto& file : profile->files) {
    (void)policy::evaluate_when(file.when, inputs, vars);
  }
  for (const auto& set : profile->file_sets) {
    (void)policy::evaluate_when(set.when, inputs, vars);
    for (const auto* patterns : {&set.include, &set.exclude}) {
      for (const auto& pattern : *patterns) {
        // Wildcards match themselves too, so every pattern matches its own text.
        fuzz::check(generate::match_pattern(pattern, pattern),
                    "a pattern matches its own text: " + pattern, text);
        (void)generate::match_pattern(pattern, set.source + "/" + set.destination);
      }
    }
  }
  return 0;
}
