#include "policy/specs.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/git_fixture.hpp"
#include "support/pack_builder.hpp"

namespace vorla::policy {
namespace {
namespace fs = std::filesystem;
using Details = std::vector<std::pair<std::string, std::string>>;

std::string last_line(const std::string& text) { return text.substr(text.rfind('\n') + 1); }

class SpecsTest : public ::testing::Test {
 protected:
  test::ScratchDir m_dir;
  test::PackBuilder m_pack{m_dir / "pack"};
  PackLayout m_layout = pack_layout(m_pack.root());
};

TEST_F(SpecsTest, EmptyIndexHasNoSpecsSelectorsOrLicences) {
  const auto got = load_specs_index(m_layout);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, SpecsIndex{});
}

TEST_F(SpecsTest, IndexReadsSpecsSelectorsAndLicences) {
  m_pack.index(R"(
[specs.web]
ref = "web/base"
aliases = ["site"]
display_name = "Web site"
extra = true

[specs.api]
ref = "api"

[[selectors]]
when = { project_type = "service", lang = "go" }
use = "api"

[[selectors]]
when = {}
use = "site"

[licenses.MIT]
template = "licenses/mit.j2"
)");
  const auto got = load_specs_index(m_layout);
  ASSERT_TRUE(got) << errors::render(got.error());
  EXPECT_EQ(got->specs.at("web"), (IndexedSpec{"web/base", {"site"}, "Web site"}));
  EXPECT_EQ(got->specs.at("api"), (IndexedSpec{"api", {}, std::nullopt}));
  ASSERT_EQ(got->selectors.size(), 2u);
  EXPECT_EQ(got->selectors[0].when,
            (std::map<std::string, doc::Value>{{"lang", "go"}, {"project_type", "service"}}));
  EXPECT_EQ(got->selectors[0].use, "api");
  EXPECT_TRUE(got->selectors[1].when.empty());
  EXPECT_EQ(got->licenses.at("MIT"), (IndexedLicense{"licenses/mit.j2", std::nullopt}));
}

TEST_F(SpecsTest, IndexFailuresKeepMissingApartFromInvalid) {
  m_pack.index("[specs.web]\naliases = ['w']\n");
  auto got = load_specs_index(m_layout);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), ErrorKind::policy_pack_invalid);
  ASSERT_EQ(got.error().details().size(), 3u);
  EXPECT_EQ(got.error().details()[0].second, m_layout.specs_index_file.string());
  EXPECT_EQ(got.error().details()[1],
            (std::pair<std::string, std::string>{"issue", "invalid specs index"}));
  EXPECT_EQ(got.error().details()[2].first, "error");
  EXPECT_EQ(last_line(got.error().details()[2].second), "missing field `ref`");

  m_pack.index("[[selectors]]\nuse = 'web'\n");
  got = load_specs_index(m_layout);
  ASSERT_FALSE(got);
  EXPECT_EQ(last_line(got.error().details()[2].second), "missing field `when`");

  fs::remove(m_layout.specs_index_file);
  fs::create_directory(m_layout.specs_index_file);
  got = load_specs_index(m_layout);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), AppError(ErrorKind::policy_pack_invalid)
                             .with_detail("path", m_layout.specs_index_file)
                             .with_detail("issue", "failed to read specs index")
                             .with_detail("error", "Is a directory (os error 21)"));

  fs::remove(m_layout.specs_index_file);
  got = load_specs_index(m_layout);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), AppError(ErrorKind::policy_pack_missing_specs_index)
                             .with_detail("path", m_layout.specs_index_file));
}

TEST_F(SpecsTest, EmptySpecDocumentLoadsWithDefaults) {
  m_pack.spec("base", "");
  const auto got = load_profile(m_layout, "base");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, Profile{});
  EXPECT_EQ(got->version, 0u);
  EXPECT_EQ(got->spec.name, "");
  EXPECT_FALSE(got->spec.project_type);
}

TEST_F(SpecsTest, SpecDocumentReadsEveryKey) {
  m_pack.spec("shared/base", R"(
version = 2
tags = ["a", "b"]

[spec]
name = "Base"
description = "Shared"
project_type = "service"
lang = "rust"
provides_capabilities = ["ci"]
extends = ["root"]

[runtime]
fragments = ["node"]

[vars]
port = 8080
ci = { enabled = true }

[tools]
node = "20"

[commands]
build = { kind = "exec", run = "make", note = "ignored" }
all = { kind = "composite", steps = ["build"] }

[[files]]
path = "README.md"
template = "readme.j2"
action = "skip"
mode = "0644"
when = "vars.ci"
colour = "ignored"

[[file_sets]]
source = "ci"
destination = ".ci"
exclude = ["*.bak"]
)");
  const auto got = load_profile(m_layout, "shared/base");
  ASSERT_TRUE(got) << errors::render(got.error());
  const Profile& p = *got;
  EXPECT_EQ(p.version, 2u);
  EXPECT_EQ(p.spec, (SpecMeta{"Base", "Shared", "service", "rust", {"ci"}, {"root"}}));
  EXPECT_EQ(p.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(p.runtime.fragments, std::vector<std::string>{"node"});
  EXPECT_EQ(p.vars.at("port"), doc::Value(8080));
  EXPECT_EQ(p.vars.at("ci"), doc::Value(doc::Value::Table{{"enabled", true}}));
  EXPECT_EQ(p.tools, (std::map<std::string, std::string>{{"node", "20"}}));
  EXPECT_EQ(p.commands.at("build"), CommandSpec{ExecCommand{"make"}});
  EXPECT_EQ(p.commands.at("all"), CommandSpec{CompositeCommand{{"build"}}});
  ASSERT_EQ(p.files.size(), 1u);
  EXPECT_EQ(p.files[0], (FileEntry{"README.md", "readme.j2", FileAction::skip, "0644", "vars.ci"}));
  ASSERT_EQ(p.file_sets.size(), 1u);
  EXPECT_EQ(p.file_sets[0], (FileSetEntry{std::nullopt, "ci", ".ci", {}, {"*.bak"}, std::nullopt}));
}

TEST_F(SpecsTest, SpecDocumentsThatDoNotFitTheSchemaAreInvalid) {
  struct Row {
    const char* document;
    const char* phrase;
  };
  const Row rows[] = {
      {"commands.build = { kind = 'exec', steps = ['a'] }", "missing field `run`"},
      {"commands.build = { kind = 'Exec', run = 'make' }",
       "unknown variant `Exec`, expected one of `exec`, `composite`"},
      {"commands.build = { run = 'make' }", "missing field `kind`"},
      {"commands.all = { kind = 'composite' }", "missing field `steps`"},
      {"commands.build = 'make'",
       "invalid type: string \"make\", expected internally tagged enum CommandSpec"},
      {"[[files]]\npath = 'a'", "missing field `template`"},
      {"[[file_sets]]\nsource = 'a'", "missing field `destination`"},
      {"files = [{ path = 'a', template = 'b', action = 'Create' }]",
       "unknown variant `Create`, expected one of `create`, `create-or-replace`, `replace`, "
       "`skip`"},
      {"version = -1", "invalid value: integer `-1`, expected u32"},
      {"spec = []", "invalid type: sequence, expected struct SpecMeta"},
      {"runtime = 'node'", "invalid type: string \"node\", expected struct RuntimeSpec"},
      {"tools.node = 20", "invalid type: integer `20`, expected a string"},
      {"tags = 'x'", "invalid type: string \"x\", expected a sequence"},
      {"name = ", "Error while parsing key-value pair: encountered end-of-file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.document);
    m_pack.spec("bad", row.document);
    const auto got = load_profile(m_layout, "bad");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), ErrorKind::spec_invalid);
    ASSERT_EQ(got.error().details().size(), 2u);
    EXPECT_EQ(got.error().details()[0], (std::pair<std::string, std::string>{
                                            "path", (m_layout.specs_dir / "bad.toml").string()}));
    EXPECT_EQ(last_line(got.error().details()[1].second), row.phrase);
  }
}

TEST_F(SpecsTest, MissingAndUnreadableSpecDocumentsAreDistinct) {
  auto got = load_profile(m_layout, "absent");
  ASSERT_FALSE(got);
  EXPECT_EQ(
      got.error(),
      AppError(ErrorKind::spec_missing).with_detail("path", m_layout.specs_dir / "absent.toml"));

  fs::create_directory(m_layout.specs_dir / "dir.toml");
  got = load_profile(m_layout, "dir");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), AppError(ErrorKind::spec_unreadable)
                             .with_detail("path", m_layout.specs_dir / "dir.toml")
                             .with_detail("error", "Is a directory (os error 21)"));
}

TEST_F(SpecsTest, RefsMayReachSubdirectoriesButNeverLeaveThePack) {
  test::write_text(m_dir / "secret.toml", "vars.token = 'hunter2'\n");
  m_pack.spec("shared/base", "tags = ['shared']\n");
  m_pack.file("notes.toml", "tags = ['pack-root']\n");
  fs::create_symlink(m_dir / "secret.toml", m_layout.specs_dir / "leak.toml");
  fs::create_symlink(m_layout.specs_dir / "shared" / "base.toml",
                     m_layout.specs_dir / "alias.toml");

  struct Allowed {
    const char* ref;
    const char* tag;
  };
  for (const auto& row :
       {Allowed{"shared/base", "shared"}, Allowed{"shared/../shared/base", "shared"},
        Allowed{"alias", "shared"}, Allowed{"../notes", "pack-root"}}) {
    SCOPED_TRACE(row.ref);
    const auto got = load_profile(m_layout, row.ref);
    ASSERT_TRUE(got) << errors::render(got.error());
    EXPECT_EQ(got->tags, std::vector<std::string>{row.tag});
  }

  struct Refused {
    std::string ref;
    const char* reason;
  };
  const Refused refused[] = {
      {"../../secret", "spec ref resolves outside the policy pack"},
      {"leak", "spec ref resolves outside the policy pack"},
      {"../../absent", "spec ref resolves outside the policy pack"},
      {(m_dir / "secret").string(),
       "spec ref is an absolute path; refs are relative to the specs directory"},
      {std::string("shared/base\0/../../../secret", 28), "spec ref contains a NUL character"},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.ref);
    const auto got = load_profile(m_layout, row.ref);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), AppError(ErrorKind::spec_invalid)
                               .with_detail("path", spec_document_path(m_layout, row.ref))
                               .with_detail("reason", row.reason));
  }
}

TEST(FindSpec, KeyBeatsAliasAndTheSmallestKeyWinsAmongAliases) {
  SpecsIndex index;
  index.specs["api"] = IndexedSpec{"api-ref", {"svc"}, std::nullopt};
  index.specs["web"] = IndexedSpec{"web-ref", {"api", "x"}, std::nullopt};
  index.specs["c"] = IndexedSpec{"c-ref", {"x"}, std::nullopt};
  index.specs["b"] = IndexedSpec{"b-ref", {"x"}, std::nullopt};
  struct Row {
    const char* name;
    const char* ref;  // nullptr: not found
  };
  const Row rows[] = {{"api", "api-ref"}, {"svc", "api-ref"}, {"web", "web-ref"}, {"x", "b-ref"},
                      {"API", nullptr},   {" api", nullptr},  {"nope", nullptr}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto* found = find_spec(index, row.name);
    if (row.ref == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->ref, row.ref);
    }
  }
}

}  // namespace
}  // namespace vorla::policy
