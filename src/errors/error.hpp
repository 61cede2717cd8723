#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace vorla::errors {

/// The closed set of error kinds; the order is the numbering of the error table.
enum class ErrorKind : std::uint8_t {
  operation_cancelled,
  interactive_input_required,
  invalid_argument,
  config_invalid,
  config_unreadable,
  state_invalid,
  state_unreadable,
  registry_unknown,
  registry_manifest_invalid,
  registry_unreachable,
  registry_sync_failed,
  policy_pack_unknown,
  policy_pack_invalid,
  policy_pack_missing_policy,
  policy_pack_missing_specs,
  policy_pack_missing_templates,
  policy_pack_missing_specs_index,
  policy_invalid,
  policy_unreadable,
  spec_invalid,
  spec_unreadable,
  spec_unknown,
  spec_missing,
  spec_schema_invalid,
  spec_cycle_detected,
  spec_max_depth_exceeded,
  validation_failed,
  duplicate_output_path,
  path_escape_detected,
  output_path_invalid,
  file_set_invalid,
  missing_required_command,
  template_path_invalid,
  missing_template,
  template_runtime_violation,
  template_unsafe_mode_disabled,
  git_missing,
  mise_missing,
  io_failure,
  prompt_failed,
  serialization_failure,
  process_failure,
};

inline constexpr std::size_t k_error_kind_count = 42;

/// The twelve categories; each fixes the process exit status.
enum class ErrorCategory : std::uint8_t {
  interaction,
  configuration,
  cache_state,
  registry,
  policy_pack,
  policy_document,
  spec,
  validation,
  template_,
  tooling,
  system,
  process,
};

/// Title printed for a kind, for example "Registry is unknown".
std::string_view title(ErrorKind kind);
/// Stable code of a kind, for example "E3001".
std::string code(ErrorKind kind);
/// Category a kind belongs to.
ErrorCategory category(ErrorKind kind);
/// Process exit status of a category.
int exit_status(ErrorCategory category);

/// Display form of a path: its bytes with invalid UTF-8 sequences replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path);
/// Display text of an operating-system error: "{message} (os error {n})".
std::string os_error_text(int errno_value);

/// The one error value of the program: a kind plus ordered key/value details.
class AppError {
 public:
  explicit AppError(ErrorKind kind) : m_kind(kind) {}

  /// Appends a text detail; details print in the order attached and keys may repeat.
  AppError& with_detail(std::string_view key, std::string_view value) &;
  AppError&& with_detail(std::string_view key, std::string_view value) &&;
  /// Appends a path detail in its display form.
  AppError& with_detail(std::string_view key, const std::filesystem::path& value) &;
  AppError&& with_detail(std::string_view key, const std::filesystem::path& value) &&;
  /// Appends an operating-system error as "{message} (os error {n})".
  AppError& with_detail(std::string_view key, const std::error_code& value) &;
  AppError&& with_detail(std::string_view key, const std::error_code& value) &&;
  // Literals would otherwise pick the path overload.
  AppError& with_detail(std::string_view key, const char* value) & {
    return with_detail(key, std::string_view(value));
  }
  AppError&& with_detail(std::string_view key, const char* value) && {
    return std::move(with_detail(key, std::string_view(value)));
  }
  AppError& with_detail(std::string_view key, const std::string& value) & {
    return with_detail(key, std::string_view(value));
  }
  AppError&& with_detail(std::string_view key, const std::string& value) && {
    return std::move(with_detail(key, std::string_view(value)));
  }

  ErrorKind kind() const { return m_kind; }
  const std::vector<std::pair<std::string, std::string>>& details() const { return m_details; }
  /// Value of the first detail with this key, or nullptr.
  const std::string* detail(std::string_view key) const;

  bool operator==(const AppError&) const = default;

 private:
  ErrorKind m_kind;
  std::vector<std::pair<std::string, std::string>> m_details;
};

/// The text the front end prints: "{title} ({code})" then "  {key}: {value}" lines, each ending
/// with a line feed.
std::string render(const AppError& error);

}  // namespace vorla::errors
