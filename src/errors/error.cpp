#include "errors/error.hpp"

#include <array>
#include <cstring>

#include <fmt/format.h>

namespace vorla::errors {
namespace {

struct KindRow {
  std::string_view title;
  ErrorCategory category;
};

using C = ErrorCategory;
constexpr std::array<KindRow, k_error_kind_count> k_kinds{{
    {"Operation cancelled", C::interaction},
    {"Interactive input required", C::interaction},
    {"Invalid argument", C::interaction},
    {"Config is invalid", C::configuration},
    {"Config is unreadable", C::configuration},
    {"State is invalid", C::cache_state},
    {"State is unreadable", C::cache_state},
    {"Registry is unknown", C::registry},
    {"Registry manifest is invalid", C::registry},
    {"Registry is unreachable", C::registry},
    {"Registry sync failed", C::registry},
    {"Policy Pack is unknown", C::policy_pack},
    {"Policy Pack is invalid", C::policy_pack},
    {"Policy Pack is missing policy", C::policy_pack},
    {"Policy Pack is missing specs", C::policy_pack},
    {"Policy Pack is missing templates", C::policy_pack},
    {"Policy Pack is missing specs index", C::policy_pack},
    {"Policy is invalid", C::policy_document},
    {"Policy is unreadable", C::policy_document},
    {"Spec is invalid", C::spec},
    {"Spec is unreadable", C::spec},
    {"Spec is unknown", C::spec},
    {"Spec is missing", C::spec},
    {"Spec schema is invalid", C::spec},
    {"Spec cycle detected", C::validation},
    {"Spec max depth exceeded", C::validation},
    {"Validation failed", C::validation},
    {"Duplicate output path", C::validation},
    {"Path escape detected", C::validation},
    {"Output path is invalid", C::validation},
    {"File set is invalid", C::validation},
    {"Missing required command", C::validation},
    {"Template path is invalid", C::template_},
    {"Missing template", C::template_},
    {"Template runtime violation", C::template_},
    {"Template unsafe mode is disabled", C::template_},
    {"git is missing", C::tooling},
    {"mise is missing", C::tooling},
    {"I/O failure", C::system},
    {"Prompt failed", C::system},
    {"Serialization failure", C::system},
    {"Process failure", C::process},
}};

constexpr std::array<int, 12> k_exit_status{2, 10, 11, 20, 21, 22, 23, 24, 25, 30, 40, 41};

// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is malformed.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char l = k == 1 ? lo : 0x80;
    const unsigned char h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return 0;
  }
  return len;
}

}  // namespace

std::string_view title(ErrorKind kind) { return k_kinds[static_cast<std::size_t>(kind)].title; }

ErrorCategory category(ErrorKind kind) {
  return k_kinds[static_cast<std::size_t>(kind)].category;
}

std::string code(ErrorKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  const auto cat = k_kinds[index].category;
  std::size_t position = 1;
  for (std::size_t i = 0; i < index; ++i) {
    if (k_kinds[i].category == cat) ++position;
  }
  return fmt::format("E{:04}", static_cast<std::size_t>(cat) * 1000 + position);
}

int exit_status(ErrorCategory cat) { return k_exit_status[static_cast<std::size_t>(cat)]; }

std::string display_path(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    const std::size_t len = utf8_sequence_length(raw, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(raw, i, len);
      i += len;
    }
  }
  return out;
}

std::string os_error_text(int errno_value) {
  return fmt::format("{} (os error {})", std::strerror(errno_value), errno_value);
}

AppError& AppError::with_detail(std::string_view key, std::string_view value) & {
  m_details.emplace_back(std::string(key), std::string(value));
  return *this;
}
AppError&& AppError::with_detail(std::string_view key, std::string_view value) && {
  return std::move(with_detail(key, value));
}
AppError& AppError::with_detail(std::string_view key, const std::filesystem::path& value) & {
  return with_detail(key, std::string_view(display_path(value)));
}
AppError&& AppError::with_detail(std::string_view key, const std::filesystem::path& value) && {
  return std::move(with_detail(key, value));
}
AppError& AppError::with_detail(std::string_view key, const std::error_code& value) & {
  const std::string text =
      value.category() == std::system_category() || value.category() == std::generic_category()
          ? os_error_text(value.value())
          : value.message();
  return with_detail(key, std::string_view(text));
}
AppError&& AppError::with_detail(std::string_view key, const std::error_code& value) && {
  return std::move(with_detail(key, value));
}

const std::string* AppError::detail(std::string_view key) const {
  for (const auto& [k, v] : m_details) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::string render(const AppError& error) {
  std::string out = fmt::format("{} ({})\n", title(error.kind()), code(error.kind()));
  for (const auto& [key, value] : error.details()) {
    out += fmt::format("  {}: {}\n", key, value);
  }
  return out;
}

}  // namespace vorla::errors
