// The user configuration: any bytes either decode or fail with a positioned message, and a
// decoded configuration survives the tool's own writing and reading back unchanged.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "settings/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorla;
  const std::string_view text = fuzz::as_text(data, size);
  const auto config = fuzz::decode_checked<settings::Config>(text);
  if (!config) return 0;

  // Decoded text is always UTF-8, so writing it has no reason to fail.
  const auto written = settings::config_to_toml(*config);
  fuzz::check(written.has_value(), "a decoded configuration can be written", text);
  const auto reread = doc::decode<settings::Config>(*written);
  fuzz::check(reread.has_value(),
              "the written configuration decodes: " +
                  (reread ? std::string() : reread.error().message) + "\n" + *written,
              text);
  fuzz::check(*reread == *config, "the configuration reads back unchanged:\n" + *written, text);
  return 0;
}
