#include "errors/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace vorla::errors {
namespace {

struct KindRow {
  ErrorKind kind;
  const char* title;
  const char* code;
  int exit_status;
};

using K = ErrorKind;
// The whole table, row by row in kind order, with the exit status of each kind's category.
const KindRow k_rows[] = {
    {K::operation_cancelled, "Operation cancelled", "E0001", 2},
    {K::interactive_input_required, "Interactive input required", "E0002", 2},
    {K::invalid_argument, "Invalid argument", "E0003", 2},
    {K::config_invalid, "Config is invalid", "E1001", 10},
    {K::config_unreadable, "Config is unreadable", "E1002", 10},
    {K::state_invalid, "State is invalid", "E2001", 11},
    {K::state_unreadable, "State is unreadable", "E2002", 11},
    {K::registry_unknown, "Registry is unknown", "E3001", 20},
    {K::registry_manifest_invalid, "Registry manifest is invalid", "E3002", 20},
    {K::registry_unreachable, "Registry is unreachable", "E3003", 20},
    {K::registry_sync_failed, "Registry sync failed", "E3004", 20},
    {K::policy_pack_unknown, "Policy Pack is unknown", "E4001", 21},
    {K::policy_pack_invalid, "Policy Pack is invalid", "E4002", 21},
    {K::policy_pack_missing_policy, "Policy Pack is missing policy", "E4003", 21},
    {K::policy_pack_missing_specs, "Policy Pack is missing specs", "E4004", 21},
    {K::policy_pack_missing_templates, "Policy Pack is missing templates", "E4005", 21},
    {K::policy_pack_missing_specs_index, "Policy Pack is missing specs index", "E4006", 21},
    {K::policy_invalid, "Policy is invalid", "E5001", 22},
    {K::policy_unreadable, "Policy is unreadable", "E5002", 22},
    {K::spec_invalid, "Spec is invalid", "E6001", 23},
    {K::spec_unreadable, "Spec is unreadable", "E6002", 23},
    {K::spec_unknown, "Spec is unknown", "E6003", 23},
    {K::spec_missing, "Spec is missing", "E6004", 23},
    {K::spec_schema_invalid, "Spec schema is invalid", "E6005", 23},
    {K::spec_cycle_detected, "Spec cycle detected", "E7001", 24},
    {K::spec_max_depth_exceeded, "Spec max depth exceeded", "E7002", 24},
    {K::validation_failed, "Validation failed", "E7003", 24},
    {K::duplicate_output_path, "Duplicate output path", "E7004", 24},
    {K::path_escape_detected, "Path escape detected", "E7005", 24},
    {K::output_path_invalid, "Output path is invalid", "E7006", 24},
    {K::file_set_invalid, "File set is invalid", "E7007", 24},
    {K::missing_required_command, "Missing required command", "E7008", 24},
    {K::template_path_invalid, "Template path is invalid", "E8001", 25},
    {K::missing_template, "Missing template", "E8002", 25},
    {K::template_runtime_violation, "Template runtime violation", "E8003", 25},
    {K::template_unsafe_mode_disabled, "Template unsafe mode is disabled", "E8004", 25},
    {K::git_missing, "git is missing", "E9001", 30},
    {K::mise_missing, "mise is missing", "E9002", 30},
    {K::io_failure, "I/O failure", "E10001", 40},
    {K::prompt_failed, "Prompt failed", "E10002", 40},
    {K::serialization_failure, "Serialization failure", "E10003", 40},
    {K::process_failure, "Process failure", "E11001", 41},
};

TEST(ErrorKinds, EveryKindHasItsTitleCodeAndExitStatus) {
  ASSERT_EQ(std::size(k_rows), k_error_kind_count);
  for (std::size_t i = 0; i < std::size(k_rows); ++i) {
    const KindRow& row = k_rows[i];
    SCOPED_TRACE(row.title);
    EXPECT_EQ(static_cast<std::size_t>(row.kind), i);
    EXPECT_EQ(title(row.kind), row.title);
    EXPECT_EQ(code(row.kind), row.code);
    EXPECT_EQ(exit_status(category(row.kind)), row.exit_status);
    EXPECT_EQ(render(AppError(row.kind)), std::string(row.title) + " (" + row.code + ")\n");
  }
}

TEST(ErrorKinds, CategoriesMapToTheFixedExitStatusTable) {
  const int expected[] = {2, 10, 11, 20, 21, 22, 23, 24, 25, 30, 40, 41};
  for (std::size_t c = 0; c < std::size(expected); ++c) {
    EXPECT_EQ(exit_status(static_cast<ErrorCategory>(c)), expected[c]) << "category " << c;
  }
}

TEST(ErrorRender, PrintsTitleThenDetailsInAttachOrderKeepingRepeatedKeys) {
  const AppError error = AppError(ErrorKind::registry_unknown)
                             .with_detail("reason", "registry already configured")
                             .with_detail("source", "../team-registry")
                             .with_detail("source", "second");
  EXPECT_EQ(render(error),
            "Registry is unknown (E3001)\n"
            "  reason: registry already configured\n"
            "  source: ../team-registry\n"
            "  source: second\n");
  EXPECT_EQ(*error.detail("source"), "../team-registry");
  EXPECT_EQ(error.detail("hint"), nullptr);
}

TEST(ErrorRender, PrintsMultiLineValuesVerbatim) {
  const AppError error =
      AppError(ErrorKind::config_invalid).with_detail("error", "line 1\nbad = \n      ^");
  EXPECT_EQ(render(error), "Config is invalid (E1001)\n  error: line 1\nbad = \n      ^\n");
}

TEST(ErrorDetails, PathsShowTheirDisplayFormWithInvalidUtf8Replaced) {
  const AppError error = AppError(ErrorKind::io_failure)
                             .with_detail("path", std::filesystem::path("/tmp/caf\xc3\xa9"))
                             .with_detail("path", std::filesystem::path("/tmp/bad\xff\xfe"
                                                                        "end"))
                             .with_detail("path", std::filesystem::path("/tmp/cut\xe2\x82"));
  ASSERT_EQ(error.details().size(), 3u);
  EXPECT_EQ(error.details()[0].second, "/tmp/caf\xc3\xa9");
  EXPECT_EQ(error.details()[1].second,
            "/tmp/bad\xef\xbf\xbd\xef\xbf\xbd"
            "end");
  EXPECT_EQ(error.details()[2].second, "/tmp/cut\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(ErrorDetails, OperatingSystemErrorsShowMessageAndNumber) {
  const AppError error =
      AppError(ErrorKind::io_failure)
          .with_detail("error", std::error_code(ENOENT, std::system_category()))
          .with_detail("error", std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(error.details()[0].second, "No such file or directory (os error 2)");
  EXPECT_EQ(error.details()[1].second, "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text(ENOTDIR), "Not a directory (os error 20)");
}

TEST(ErrorDetails, TextOverloadsKeepLiteralsAndStringsAsText) {
  const std::string owned = "from a string";
  const AppError error = AppError(ErrorKind::invalid_argument)
                             .with_detail("a", "a literal")
                             .with_detail("b", owned)
                             .with_detail("c", std::string_view("a view"));
  EXPECT_EQ(render(error),
            "Invalid argument (E0003)\n  a: a literal\n  b: from a string\n  c: a view\n");
}

}  // namespace
}  // namespace vorla::errors
