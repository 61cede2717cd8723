// A `--vars-file` written in JSON: any bytes either give a table of values, every one of which
// has a text form, or fail as InvalidArgument naming the option, the file and a positioned
// message quoting the offending line.

#include <cstddef>
#include <cstdint>
#include <string>

#include "doc/value.hpp"
#include "errors/error.hpp"
#include "fuzz_support.hpp"
#include "policy/user_vars.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorla;
  static const fuzz::ScratchFile file("vars.json");
  const std::string_view text = fuzz::as_text(data, size);
  const auto vars = policy::load_vars_file(file.write(text));
  if (!vars) {
    const auto& error = vars.error();
    fuzz::check(error.kind() == ErrorKind::invalid_argument,
                "a vars file failure is InvalidArgument: " + errors::render(error), text);
    const auto* option = error.detail("option");
    const auto* path = error.detail("path");
    const auto* cause = error.detail("error");
    fuzz::check(
        option != nullptr && *option == "--vars-file" && path != nullptr &&
            *path == file.path().string() && cause != nullptr,
        "a vars file failure names the option, the file and the cause: " + errors::render(error),
        text);
    // Text that is not UTF-8 is refused before it is parsed, so there is no line to quote.
    if (!cause->starts_with("stream did not contain valid UTF-8")) {
      fuzz::check_decode_message(text, *cause, "JSON");
    }
    return 0;
  }
  for (const auto& [name, value] : *vars) {
    const std::string shown = doc::to_text(value);
    fuzz::check(value.get<std::string>() == nullptr || shown == *value.get<std::string>(),
                "text is shown as it is: " + name, text);
  }
  return 0;
}
