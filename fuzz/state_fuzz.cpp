// The cache state file: any bytes either load or fail as StateInvalid naming the file and the
// cause, and a loaded state the tool can write reads back unchanged.

#include <cstddef>
#include <cstdint>
#include <string>

#include "errors/error.hpp"
#include "fuzz_support.hpp"
#include "settings/state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorla;
  static const fuzz::ScratchFile file("state.json");
  const std::string_view text = fuzz::as_text(data, size);
  const auto state = settings::load_state(file.write(text));
  if (!state) {
    const auto& error = state.error();
    fuzz::check(error.kind() == ErrorKind::state_invalid,
                "a state failure is StateInvalid: " + errors::render(error), text);
    const auto* path = error.detail("path");
    const auto* cause = error.detail("error");
    fuzz::check(
        path != nullptr && *path == file.path().string() && cause != nullptr && !cause->empty(),
        "a state failure names the file and the cause: " + errors::render(error), text);
    return 0;
  }

  // JSON strings may hold bytes that are not UTF-8, which the writer refuses rather than
  // writing a file it could not read back.
  const auto written = settings::state_to_json(*state);
  if (!written) {
    fuzz::check(written.error().kind() == ErrorKind::state_invalid,
                "a state that cannot be written is StateInvalid", text);
    return 0;
  }
  const auto reread = settings::load_state(file.write(*written));
  fuzz::check(reread.has_value(),
              "the written state loads: " +
                  (reread ? std::string() : errors::render(reread.error())) + *written,
              text);
  fuzz::check(*reread == *state, "the state reads back unchanged:\n" + *written, text);
  return 0;
}
