// The policy document of a pack: any bytes either decode or fail with a positioned message;
// the conditions a decoded policy carries evaluate without trouble.

#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "policy/policy.hpp"
#include "policy/validate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorla;
  const std::string_view text = fuzz::as_text(data, size);
  const auto decoded = fuzz::decode_checked<policy::Policy>(text);
  if (!decoded) return 0;

  // The schema defaults become variables and the default files' conditions read them, as
  // generation does.
  policy::ResolvedVars vars;
  for (const auto& [name, schema] : decoded->vars_schema) {
    if (schema.default_value) vars.insert_or_assign(name, *schema.default_value);
  }
  const policy::ProjectInputs inputs{{"name", "demo"}, {"project_type", "service"}};
  for (const auto& file : decoded->defaults.files) {
    (void)policy::evaluate_when(file.when, inputs, vars);
  }
  for (const auto& set : decoded->defaults.file_sets) {
    (void)policy::evaluate_when(set.when, inputs, vars);
  }
  return 0;
}
