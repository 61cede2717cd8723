#pragma once

// Shared pieces of the fuzz targets: turning the input into text, failing loudly when a
// property does not hold, and a scratch file for readers that only take a path.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "doc/decode.hpp"

namespace vorla::fuzz {

/// The input bytes as text, unchanged.
inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

/// Prints what broke (and the input, escaped) and aborts, which both libFuzzer and the replay
/// test report as a failure.
[[noreturn]] void property_failed(std::string_view what, std::string_view input);

/// Aborts through property_failed unless `holds`.
inline void check(bool holds, std::string_view what, std::string_view input) {
  if (!holds) property_failed(what, input);
}

/// Asserts the one shape every document error has: a "{format} parse error at line L, column C"
/// header, the quoted line L of `source` (empty past its end) with a caret line, then the reason.
void check_decode_message(std::string_view source, std::string_view message,
                          std::string_view format = "TOML");

/// Decodes `text` as a T; a failure must carry a well-shaped message (check_decode_message),
/// and gives nothing. Collecting unknown keys must not change the outcome, and no key it
/// collects may be one its table knows.
template <class T>
std::optional<T> decode_checked(std::string_view text) {
  auto decoded = doc::decode<T>(text);
  std::vector<doc::UnknownKey> unknown;
  const auto collected = doc::decode<T>(text, &unknown);
  check(collected.has_value() == decoded.has_value() &&
            (decoded || collected.error().message == decoded.error().message),
        "collecting unknown keys changes nothing", text);
  for (const auto& key : unknown) {
    check(std::find(key.known.begin(), key.known.end(), key.key) == key.known.end(),
          "an unknown key is not a known one", text);
  }
  if (!decoded) {
    check_decode_message(text, decoded.error().message);
    return std::nullopt;
  }
  return std::move(*decoded);
}

/// A file inside a folder private to this process, rewritten for each input and removed with
/// the folder at exit.
class ScratchFile {
 public:
  /// Creates the private folder; aborts when the system has no temporary folder to offer.
  explicit ScratchFile(std::string_view name);
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  /// Removes the folder and everything in it.
  ~ScratchFile();

  /// Replaces the file's content with `bytes`; aborts when it cannot be written.
  const std::filesystem::path& write(std::string_view bytes) const;
  /// Where the file lives.
  const std::filesystem::path& path() const { return m_file; }

 private:
  std::filesystem::path m_dir;
  std::filesystem::path m_file;
};

}  // namespace vorla::fuzz
