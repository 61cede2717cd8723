#include "doc/text_file.hpp"

#include <cerrno>

#include "errors/error.hpp"
#include "util/files.hpp"
#include "util/unicode.hpp"

namespace vorla::doc {

std::expected<std::string, ReadFailure> read_text_file(const std::filesystem::path& path) {
  auto bytes = util::read_file(path);
  if (!bytes) {
    const std::error_code& code = bytes.error();
    const bool missing = code == std::errc::no_such_file_or_directory;
    return std::unexpected(ReadFailure{
        missing ? ReadFailure::Kind::not_found : ReadFailure::Kind::other,
        code.category() == std::system_category() || code.category() == std::generic_category()
            ? errors::os_error_text(code.value())
            : code.message()});
  }
  if (!util::is_valid_utf8(*bytes)) {
    return std::unexpected(
        ReadFailure{ReadFailure::Kind::other, "stream did not contain valid UTF-8"});
  }
  return std::move(*bytes);
}

}  // namespace vorla::doc
