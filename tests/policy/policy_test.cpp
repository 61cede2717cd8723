#include "policy/policy.hpp"

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/git_fixture.hpp"
#include "support/pack_builder.hpp"

namespace vorla::policy {
namespace {
namespace fs = std::filesystem;
using Details = std::vector<std::pair<std::string, std::string>>;

std::string last_line(const std::string& text) { return text.substr(text.rfind('\n') + 1); }

class PackTest : public ::testing::Test {
 protected:
  test::ScratchDir m_dir;
  test::PackBuilder m_pack{m_dir / "pack"};
  PackLayout m_layout = pack_layout(m_pack.root());
};

TEST(PackLayoutPaths, JoinsTheFivePathsOntoTheRoot) {
  const auto layout = pack_layout("reg/web");
  EXPECT_EQ(layout.root, fs::path("reg/web"));
  EXPECT_EQ(layout.policy_file, fs::path("reg/web/policy.toml"));
  EXPECT_EQ(layout.specs_dir, fs::path("reg/web/specs"));
  EXPECT_EQ(layout.specs_index_file, fs::path("reg/web/specs/specs.toml"));
  EXPECT_EQ(layout.templates_dir, fs::path("reg/web/templates"));
}

TEST(PackLayoutCheck, FollowsLinksAndReportsTheFirstMissingEntry) {
  struct Row {
    const char* name;
    std::function<void(const PackLayout&, const fs::path& scratch)> change;
    std::optional<ErrorKind> kind;
    fs::path PackLayout::*path;
  };
  const Row rows[] = {
      {"complete pack", [](const PackLayout&, const fs::path&) {}, std::nullopt, nullptr},
      {"policy file is a link to a regular file",
       [](const PackLayout& l, const fs::path& scratch) {
         test::write_text(scratch / "real.toml", test::k_minimal_policy);
         fs::remove(l.policy_file);
         fs::create_symlink(scratch / "real.toml", l.policy_file);
       },
       std::nullopt, nullptr},
      {"policy file is a dangling link",
       [](const PackLayout& l, const fs::path& scratch) {
         fs::remove(l.policy_file);
         fs::create_symlink(scratch / "gone.toml", l.policy_file);
       },
       ErrorKind::policy_pack_missing_policy, &PackLayout::policy_file},
      {"policy file is a directory",
       [](const PackLayout& l, const fs::path&) {
         fs::remove(l.policy_file);
         fs::create_directory(l.policy_file);
       },
       ErrorKind::policy_pack_missing_policy, &PackLayout::policy_file},
      {"specs and templates both missing",
       [](const PackLayout& l, const fs::path&) {
         fs::remove_all(l.specs_dir);
         fs::remove_all(l.templates_dir);
       },
       ErrorKind::policy_pack_missing_specs, &PackLayout::specs_dir},
      {"specs index at the root instead of inside specs",
       [](const PackLayout& l, const fs::path&) {
         fs::rename(l.specs_index_file, l.root / "specs.toml");
       },
       ErrorKind::policy_pack_missing_specs_index, &PackLayout::specs_index_file},
      {"templates is a file",
       [](const PackLayout& l, const fs::path&) {
         fs::remove(l.templates_dir);
         test::write_text(l.templates_dir, "");
       },
       ErrorKind::policy_pack_missing_templates, &PackLayout::templates_dir},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test::ScratchDir dir;
    test::PackBuilder pack(dir / "pack");
    const auto layout = pack_layout(pack.root());
    row.change(layout, dir.path());
    const auto got = check_pack_layout(layout);
    if (!row.kind) {
      EXPECT_TRUE(got);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), *row.kind);
    EXPECT_EQ(got.error().details(), (Details{{"path", (layout.*row.path).string()}}));
  }
}

TEST_F(PackTest, MinimalPolicyTakesEveryDefault) {
  const auto got = load_policy(m_layout);
  ASSERT_TRUE(got) << errors::render(got.error());
  const Policy& p = *got;
  EXPECT_EQ(p.version, 1u);
  EXPECT_EQ(p.pack.name, "test");
  EXPECT_FALSE(p.pack.description);
  EXPECT_EQ(p.merge, MergePolicy{});
  EXPECT_EQ(p.merge.default_strategy, MergeRule::deep);
  EXPECT_TRUE(p.composition.enabled);
  EXPECT_EQ(p.composition.field, "extends");
  EXPECT_EQ(p.composition.max_depth, 8u);
  EXPECT_EQ(p.composition.cycle_detection, CompositionFailureMode::error);
  EXPECT_EQ(p.composition.missing_profile, CompositionFailureMode::error);
  EXPECT_EQ(p.commands, CommandContract{});
  EXPECT_EQ(p.license, LicenseContract{});
  EXPECT_EQ(p.spec, SpecContract{});
  EXPECT_TRUE(p.capabilities.empty());
  EXPECT_TRUE(p.vars_schema.empty());
  EXPECT_EQ(p.defaults, PolicyDefaults{});
  const auto& v = p.validation;
  for (const auto severity :
       {v.unknown_keys, v.missing_templates, v.duplicate_output_paths, v.path_escape,
        v.missing_required_commands, v.invalid_profile_schema}) {
    EXPECT_EQ(severity, SeverityMode::error);
  }
  EXPECT_EQ(p.template_policy.runtime.mode, TemplateRuntimeMode::restricted);
  EXPECT_TRUE(p.template_policy.runtime.env.allow.empty());
  EXPECT_TRUE(p.template_policy.runtime.helpers.allow.empty());
}

TEST_F(PackTest, FullPolicyReadsEverySectionInEitherTableForm) {
  m_pack.policy(R"(
version = 0
surprise = "ignored"

[policy]
name = "web"
description = "Web services"

[merge]
default_strategy = "append"
precedence = ["spec", "policy"]
rules = { tags = "append", files = "merge_by_path", file_sets = "merge_by_name" }

[composition]
enabled = false
field = "parents"
max_depth = 4294967295
cycle_detection = "ignore"
missing_profile = "warn"
unknown = 1

[commands]
required = ["build"]
optional = ["lint"]

[license]
required = true
require_file_when_set = true
default = "MIT"
allow_internal_references = true
internal_reference_prefix = "LicenseRef-"
allowed = ["MIT", "Apache-2.0"]

[spec]
fields = { required = ["name"] }
capabilities.required = ["ci"]

[spec.files]
required = ["README.md"]

[spec.by_type.service]
commands = { required = ["run"] }
license = { required = true, allowed = ["MIT"] }

[capabilities.ci]
provider = "github"
entry_file = ".github/workflows/ci.yml"
files = { required = [".github/workflows/ci.yml"] }

[vars_schema.port]
type = "integer"
required = true
default = 8080

[vars_schema.flavour]
type = "enum"
values = ["a", "b"]
prompt = "Flavour?"
help = "Pick one"

[[defaults.files]]
path = "README.md"
template = "readme.j2"
action = "create-or-replace"
when = "vars.readme"

[[defaults.file_sets]]
name = "ci"
source = "ci"
destination = ".ci"
include = ["*.yml"]

[validation]
missing_templates = "warn"
path_escape = "ignore"

[template.runtime]
mode = "safe"
env = { allow = ["HOME"] }
helpers.allow = ["trim"]
)");
  const auto got = load_policy(m_layout);
  ASSERT_TRUE(got) << errors::render(got.error());
  const Policy& p = *got;
  EXPECT_EQ(p.version, 0u);
  EXPECT_EQ(p.pack, (PackMetadata{"web", "Web services"}));
  EXPECT_EQ(p.merge.default_strategy, MergeRule::append);
  EXPECT_EQ(p.merge.precedence, (std::vector<std::string>{"spec", "policy"}));
  EXPECT_EQ(p.merge.rules,
            (std::map<std::string, MergeRule>{{"file_sets", MergeRule::merge_by_name},
                                              {"files", MergeRule::merge_by_path},
                                              {"tags", MergeRule::append}}));
  EXPECT_EQ(p.composition,
            (CompositionPolicy{false, "parents", 4294967295u, CompositionFailureMode::ignore,
                               CompositionFailureMode::warn}));
  EXPECT_EQ(p.commands, (CommandContract{{"build"}, {"lint"}}));
  EXPECT_EQ(p.license,
            (LicenseContract{true, true, "MIT", true, "LicenseRef-", {"MIT", "Apache-2.0"}}));
  EXPECT_EQ(p.spec.fields_required.required, std::vector<std::string>{"name"});
  EXPECT_EQ(p.spec.capabilities.required, std::vector<std::string>{"ci"});
  EXPECT_EQ(p.spec.files.required, std::vector<std::string>{"README.md"});
  const auto& service = p.spec.by_type.at("service");
  EXPECT_EQ(service.commands, (RequiredList{{"run"}}));
  EXPECT_FALSE(service.capabilities);
  EXPECT_EQ(service.license, (TypeLicenseContract{true, {"MIT"}}));
  EXPECT_EQ(
      p.capabilities.at("ci"),
      (CapabilityContract{"github", ".github/workflows/ci.yml", {{".github/workflows/ci.yml"}}}));
  EXPECT_EQ(p.vars_schema.at("port"),
            (VarSchema{VarKind::integer, true, doc::Value(8080), {}, std::nullopt, std::nullopt}));
  EXPECT_EQ(
      p.vars_schema.at("flavour"),
      (VarSchema{VarKind::enumeration, false, std::nullopt, {"a", "b"}, "Flavour?", "Pick one"}));
  ASSERT_EQ(p.defaults.files.size(), 1u);
  EXPECT_EQ(p.defaults.files[0], (FileEntry{"README.md", "readme.j2", FileAction::create_or_replace,
                                            std::nullopt, "vars.readme"}));
  ASSERT_EQ(p.defaults.file_sets.size(), 1u);
  EXPECT_EQ(p.defaults.file_sets[0],
            (FileSetEntry{"ci", "ci", ".ci", {"*.yml"}, {}, std::nullopt}));
  EXPECT_EQ(p.validation.missing_templates, SeverityMode::warn);
  EXPECT_EQ(p.validation.path_escape, SeverityMode::ignore);
  EXPECT_EQ(p.validation.unknown_keys, SeverityMode::error);
  EXPECT_EQ(p.template_policy.runtime.mode, TemplateRuntimeMode::restricted);
  EXPECT_EQ(p.template_policy.runtime.env.allow, std::vector<std::string>{"HOME"});
  EXPECT_EQ(p.template_policy.runtime.helpers.allow, std::vector<std::string>{"trim"});
}

// Lists the keys a document struct declares, in order, as templates see them.
struct KeyLister {
  std::vector<std::string> keys;
  template <class T>
  void required(std::string_view key, T&) {
    keys.emplace_back(key);
  }
  template <class T>
  void optional(std::string_view key, T&) {
    keys.emplace_back(key);
  }
};

TEST(PolicyDocument, KeepsTheTwelveKeysInDocumentOrderAndWritesSafeAsRestricted) {
  Policy policy;
  KeyLister lister;
  policy.fields(lister);
  EXPECT_EQ(lister.keys,
            (std::vector<std::string>{"version", "policy", "merge", "composition", "commands",
                                      "license", "spec", "capabilities", "vars_schema", "defaults",
                                      "validation", "template"}));
  EXPECT_EQ(doc::parse_word<TemplateRuntimeMode>("safe"), TemplateRuntimeMode::restricted);
  EXPECT_EQ(doc::word_of(TemplateRuntimeMode::restricted), "restricted");
  EXPECT_EQ(doc::word_of(TemplateRuntimeMode::restricted_env), "restricted-env");
}

TEST_F(PackTest, SchemaViolationsMakeThePolicyInvalidWithTheReadersMessage) {
  struct Row {
    std::string document;
    std::string phrase;
  };
  const std::string head = "version = 1\npolicy = { name = 'x' }\n";
  const Row rows[] = {
      {"", "missing field `version`"},
      {"version = 1\n", "missing field `policy`"},
      {"version = -1\npolicy = { name = 'x' }", "invalid value: integer `-1`, expected u32"},
      {"version = 4294967296\npolicy = { name = 'x' }",
       "invalid value: integer `4294967296`, expected u32"},
      {"version = 1\npolicy = {}", "missing field `name`"},
      {head + "license = { required = true }", "missing field `require_file_when_set`"},
      {head + "template.runtime.mode = 'Safe'",
       "unknown variant `Safe`, expected one of `restricted`, `safe`, `restricted-env`, `unsafe`"},
      {head + "merge.rules.tags = 'concat'",
       "unknown variant `concat`, expected one of `append`, `append_unique`, `merge`, "
       "`merge_by_path`, `merge_by_name`, `deep`"},
      {head + "composition.cycle_detection = 'fatal'",
       "unknown variant `fatal`, expected one of `warn`, `error`, `ignore`"},
      {head + "vars_schema.x.type = 'number'",
       "unknown variant `number`, expected one of `string`, `enum`, `bool`, `integer`, `float`"},
      {head + "vars_schema.x = { required = true }", "missing field `type`"},
      {head + "defaults.files = [{ path = 'a', template = 'b', action = 'overwrite' }]",
       "unknown variant `overwrite`, expected one of `create`, `create-or-replace`, `replace`, "
       "`skip`"},
      {head + "composition.max_depth = 4294967296",
       "invalid value: integer `4294967296`, expected u32"},
      {head + "composition.enabled = 'yes'", "invalid type: string \"yes\", expected a boolean"},
      {"version = 1\npolicy = 1", "invalid type: integer `1`, expected struct PackMetadata"},
      {head + "merge = 1", "invalid type: integer `1`, expected struct MergePolicy"},
      {head + "composition = 1", "invalid type: integer `1`, expected struct CompositionPolicy"},
      {head + "commands = 1", "invalid type: integer `1`, expected struct CommandContract"},
      {head + "license = 1", "invalid type: integer `1`, expected struct LicenseContract"},
      {head + "spec = 1", "invalid type: integer `1`, expected struct SpecContract"},
      {head + "spec.fields = 1", "invalid type: integer `1`, expected struct RequiredList"},
      {head + "spec.by_type.lib = 1",
       "invalid type: integer `1`, expected struct SpecTypeContract"},
      {head + "spec.by_type.lib.license = 1",
       "invalid type: integer `1`, expected struct TypeLicenseContract"},
      {head + "capabilities.ci = 1",
       "invalid type: integer `1`, expected struct CapabilityContract"},
      {head + "vars_schema.x = 1", "invalid type: integer `1`, expected struct VarSchema"},
      {head + "defaults = 1", "invalid type: integer `1`, expected struct PolicyDefaults"},
      {head + "defaults.files = [1]", "invalid type: integer `1`, expected struct FileEntry"},
      {head + "defaults.file_sets = [1]",
       "invalid type: integer `1`, expected struct FileSetEntry"},
      {head + "validation = 1", "invalid type: integer `1`, expected struct ValidationPolicy"},
      {head + "template = 1", "invalid type: integer `1`, expected struct TemplatePolicy"},
      {head + "template.runtime = 1",
       "invalid type: integer `1`, expected struct TemplateRuntimePolicy"},
      {head + "template.runtime.env = 1",
       "invalid type: integer `1`, expected struct TemplateEnvPolicy"},
      {head + "template.runtime.helpers = 1",
       "invalid type: integer `1`, expected struct TemplateHelpersPolicy"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.document);
    m_pack.policy(row.document);
    const auto got = load_policy(m_layout);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), ErrorKind::policy_invalid);
    ASSERT_EQ(got.error().details().size(), 2u);
    EXPECT_EQ(got.error().details()[0],
              (std::pair<std::string, std::string>{"path", m_layout.policy_file.string()}));
    EXPECT_EQ(got.error().details()[1].first, "error");
    EXPECT_EQ(last_line(got.error().details()[1].second), row.phrase);
  }
}

TEST_F(PackTest, InvalidPolicyErrorCarriesThePositionAndTheLine) {
  m_pack.policy("version = 1\n\n[policy]\nname = 'x'\n\n[composition]\nmax_depth = -3\n");
  const auto got = load_policy(m_layout);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), AppError(ErrorKind::policy_invalid)
                             .with_detail("path", m_layout.policy_file)
                             .with_detail("error",
                                          "TOML parse error at line 7, column 13\n"
                                          "  |\n"
                                          "7 | max_depth = -3\n"
                                          "  |             ^\n"
                                          "invalid value: integer `-3`, expected u32"));
}

TEST_F(PackTest, UnreadablePolicyIsKeptApartFromInvalid) {
  m_pack.policy("version = 1\n[policy]\nname = \"caf\xE9\"\n");
  auto got = load_policy(m_layout);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), AppError(ErrorKind::policy_unreadable)
                             .with_detail("path", m_layout.policy_file)
                             .with_detail("error", "stream did not contain valid UTF-8"));

  fs::remove(m_layout.policy_file);
  got = load_policy(m_layout);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), AppError(ErrorKind::policy_unreadable)
                             .with_detail("path", m_layout.policy_file)
                             .with_detail("error", "No such file or directory (os error 2)"));
}

TEST_F(PackTest, APolicyThatIsNotARegularFileIsUnreadableWithoutBlocking) {
  fs::remove(m_layout.policy_file);
  ASSERT_EQ(::mkfifo(m_layout.policy_file.c_str(), 0600), 0);
  auto got = load_policy(m_layout);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), AppError(ErrorKind::policy_unreadable)
                             .with_detail("path", m_layout.policy_file)
                             .with_detail("error", "not a regular file"));
}

}  // namespace
}  // namespace vorla::policy
