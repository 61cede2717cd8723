#include "generate/generation_plan.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "generate/file_writer.hpp"
#include "pack_fixture.hpp"
#include "render/context.hpp"

namespace vorla::generate {
namespace {
using namespace std::string_literals;
namespace fs = std::filesystem;
using testing::Details;
using testing::expect_error;
using testing::PackFixture;

PlannedFileInput input(std::string output, std::string source,
                       FileKind kind = FileKind::template_file,
                       policy::FileAction action = policy::FileAction::create_or_replace) {
  PlannedFileInput i;
  i.kind = kind;
  i.output_path = std::move(output);
  i.source = std::move(source);
  i.action = action;
  i.label = i.source;
  return i;
}

class GenerationPlanTest : public ::testing::Test {
 protected:
  GenerationPlanTest() {
    record.profile.vars["dir"] = doc::Value(".git");
    record.profile.vars["blank"] = doc::Value("  ");
  }
  render::RenderContext context() const {
    return render::build_render_context(policy, record, record.profile.vars, {{"name", "demo"}},
                                        {});
  }
  Result<std::vector<PlannedFile>> build(const std::vector<PlannedFileInput>& inputs) {
    return build_generation_plan(inputs, pack.templates(), dest.path(), renderer, context());
  }
  PackFixture pack;
  test::ScratchDir dest;
  policy::Policy policy;
  policy::ProfileRecord record;
  render::TemplateRenderer renderer;
};

TEST_F(GenerationPlanTest, RendersPathsAndTemplatesAndRecordsCopies) {
  pack.file("readme.md.tpl", "# {{ project.name }}\n");
  pack.file("bin/run.sh", "#!/bin/sh\n{{ not rendered }}\n");
  auto plan = build({input(" {{ project.name }}/README.md \n", "readme.md.tpl"),
                     input("a/./run.sh", "bin/run.sh", FileKind::copy, policy::FileAction::skip)});
  ASSERT_TRUE(plan) << errors::render(plan.error());
  ASSERT_EQ(plan->size(), 2u);
  const PlannedFile& readme = (*plan)[0];
  EXPECT_EQ(readme.path, "demo/README.md");
  EXPECT_EQ(readme.target, dest.path() / "demo/README.md");
  EXPECT_EQ(readme.action, policy::FileAction::create_or_replace);
  const auto& rendered = std::get<RenderedContent>(readme.content);
  EXPECT_EQ(rendered.source, "readme.md.tpl");
  EXPECT_EQ(rendered.template_path, fs::canonical(pack.templates() / "readme.md.tpl"));
  EXPECT_EQ(rendered.text, "# demo\n");
  const PlannedFile& script = (*plan)[1];
  EXPECT_EQ(script.path, "a/./run.sh");
  EXPECT_EQ(script.action, policy::FileAction::skip);
  EXPECT_EQ(std::get<CopyContent>(script.content).source_path,
            fs::canonical(pack.templates() / "bin/run.sh"));
}

TEST_F(GenerationPlanTest, ChecksRenderedPaths) {
  pack.file("t.tpl", "x");
  struct Case {
    std::string output;
    ErrorKind kind;
    Details details;
  };
  const std::vector<Case> cases = {
      {"{{ vars.blank }}",
       ErrorKind::output_path_invalid,
       {{"issue", "rendered output path is empty"}}},
      {"a{{ '\\n' }}b",
       ErrorKind::output_path_invalid,
       {{"issue", "rendered output path contains newline"}, {"path", "a\nb"}}},
      // Escapes in TOML and in template strings both produce real control characters.
      {"..{{ '\\x00' }}x/y.txt",
       ErrorKind::output_path_invalid,
       {{"issue", "rendered output path contains a control character"},
        {"path", "..\\x00x/y.txt"}}},
      {"a{{ '\\x1b' }}[2J",
       ErrorKind::output_path_invalid,
       {{"issue", "rendered output path contains a control character"}, {"path", "a\\x1b[2J"}}},
      {"{{ '/' }}etc/x",
       ErrorKind::output_path_invalid,
       {{"issue", "rendered output path must be relative"}, {"path", "/etc/x"}}},
      {"a/{{ '../..' }}/x",
       ErrorKind::path_escape_detected,
       {{"issue", "rendered output path escapes repository root"}, {"path", "a/../../x"}}},
      {"{{ vars.dir }}/hooks/pre-commit",
       ErrorKind::output_path_invalid,
       {{"issue", "rendered output path must not write into a .git directory"},
        {"path", ".git/hooks/pre-commit"}}},
      {"{{ 'ok' }}",
       ErrorKind::duplicate_output_path,
       {{"issue", "duplicate rendered output path"}, {"path", "ok"}}},
  };
  for (const auto& c : cases) {
    auto plan = build({input("ok", "t.tpl"), input(c.output, "t.tpl")});
    ASSERT_FALSE(plan) << c.output;
    expect_error(plan.error(), c.kind, c.details);
  }
  EXPECT_TRUE(build({input("a/b", "t.tpl"), input("a/./b", "t.tpl")}));

  auto render_error = build({input("{{ project.missing }}", "t.tpl")});
  ASSERT_FALSE(render_error);
  EXPECT_EQ(*render_error.error().detail("template"), "<output-path>");
  EXPECT_EQ(*render_error.error().detail("kind"), "UndefinedError");
}

TEST_F(GenerationPlanTest, SourcesMustBeRegularFilesInsideTheTemplatesDirectory) {
  const fs::path outside = pack.scratch() / ("outside-" + pack.root().filename().string());
  test::write_file(outside / "secret", "token");
  fs::create_symlink(outside / "secret", pack.templates() / "leak");
  fs::create_directory_symlink(outside, pack.templates() / "dirlink");
  ASSERT_EQ(::mkfifo((pack.templates() / "fifo").c_str(), 0644), 0);
  fs::create_directories(pack.templates() / "adir");
  struct Case {
    PlannedFileInput in;
    ErrorKind kind;
    Details details;  // the `error` detail, when present, is only checked by key
  };
  const std::string t = pack.templates().string();
  const std::vector<Case> cases = {
      {input("a", "leak", FileKind::copy),
       ErrorKind::path_escape_detected,
       {{"path", "leak"}, {"issue", "path escapes templates directory"}}},
      {input("a", "dirlink/secret"),
       ErrorKind::path_escape_detected,
       {{"path", "dirlink/secret"}, {"issue", "path escapes templates directory"}}},
      {input("a", "../policy.toml", FileKind::copy),
       ErrorKind::path_escape_detected,
       {{"path", "../policy.toml"}, {"issue", "path escapes templates directory"}}},
      {input("a", "fifo", FileKind::copy),
       ErrorKind::missing_template,
       {{"path", t + "/fifo"}, {"reason", "template source is not a regular file"}}},
      {input("a", "fifo"),
       ErrorKind::missing_template,
       {{"path", t + "/fifo"}, {"reason", "template source is not a regular file"}}},
      {input("a", "adir", FileKind::copy),
       ErrorKind::missing_template,
       {{"path", t + "/adir"}, {"reason", "template source is not a regular file"}}},
      {input("a", "{{ x }}.tpl"),
       ErrorKind::missing_template,
       {{"path", t + "/{{ x }}.tpl"}, {"error", ""}}},
      // The system would read only "t.tpl" of this name: it names no file at all.
      {input("a", "t.tpl\0/../../x"s),
       ErrorKind::missing_template,
       {{"path", t + "/t.tpl\0/../../x"s}, {"error", ""}}},
  };
  pack.file("t.tpl", "x");
  for (const auto& c : cases) {
    auto plan = build({c.in});
    ASSERT_FALSE(plan) << c.in.source;
    EXPECT_EQ(plan.error().kind(), c.kind) << c.in.source;
    ASSERT_EQ(plan.error().details().size(), c.details.size()) << errors::render(plan.error());
    for (std::size_t i = 0; i < c.details.size(); ++i) {
      EXPECT_EQ(plan.error().details()[i].first, c.details[i].first);
      if (c.details[i].first != "error") {
        EXPECT_EQ(plan.error().details()[i].second, c.details[i].second);
      }
    }
  }
  fs::remove_all(outside);
}

TEST_F(GenerationPlanTest, ReportsTheFirstFailureInPlanOrder) {
  // Many templates, so that they render together on several threads.
  std::vector<PlannedFileInput> inputs;
  for (int i = 0; i < 100; ++i) {
    const std::string name = "t" + std::to_string(i) + ".tpl";
    pack.file(name, "{{ project.name }} " + std::to_string(i) + "\n");
    inputs.push_back(input("out/" + std::to_string(i), name));
  }
  auto plan = build(inputs);
  ASSERT_TRUE(plan) << errors::render(plan.error());
  ASSERT_EQ(plan->size(), 100u);
  EXPECT_EQ(std::get<RenderedContent>((*plan)[99].content).text, "demo 99\n");

  // A template failing before a bad path wins; a bad path before a failing template wins.
  pack.file("t40.tpl", "{{ nope }}");
  auto bad_path = inputs;
  bad_path[60].output_path = "../escape";
  auto template_first = build(bad_path);
  ASSERT_FALSE(template_first);
  EXPECT_EQ(template_first.error().kind(), ErrorKind::template_runtime_violation);
  EXPECT_EQ(*template_first.error().detail("template"),
            fs::canonical(pack.templates() / "t40.tpl").string());
  bad_path[60].output_path = "out/40";
  bad_path[20].output_path = "out/7";
  auto path_first = build(bad_path);
  ASSERT_FALSE(path_first);
  EXPECT_EQ(path_first.error().kind(), ErrorKind::duplicate_output_path);
}

TEST_F(GenerationPlanTest, TemplatesAndPathsShareTheRunsStepBudget) {
  render::RenderLimits limits;
  limits.engine.max_steps = 100'000;
  limits.run_steps = 1'000'000;
  // Each template stays under its own limit; seventy of them, on several threads, do not fit
  // the run's budget together, twenty do.
  std::vector<PlannedFileInput> inputs;
  for (int i = 0; i < 70; ++i) {
    const std::string name = "t" + std::to_string(i) + ".tpl";
    pack.file(name, "{% for i in range(40000) %}{% endfor %}" + std::to_string(i) + "\n");
    inputs.push_back(input("out/{% for i in range(100) %}{% endfor %}" + std::to_string(i), name));
  }
  const Details exhausted = {{"operation", "render"},
                             {"error",
                              "templates take too many steps together (more than 1000000 loop "
                              "iterations and calls)"},
                             {"kind", "InvalidOperation"}};
  // The same error whichever template meets the limit, and ahead of a failure of its own
  // that an early template may meet first on one thread.
  pack.file("t1.tpl", "{% for i in range(40000) %}{% endfor %}{{ nope }}");
  for (int round = 0; round < 3; ++round) {
    render::TemplateRenderer limited(limits);
    auto plan = build_generation_plan(inputs, pack.templates(), dest.path(), limited, context());
    ASSERT_FALSE(plan);
    expect_error(plan.error(), ErrorKind::template_runtime_violation, exhausted);
  }
  inputs.resize(20);
  {
    render::TemplateRenderer limited(limits);
    auto plan = build_generation_plan(inputs, pack.templates(), dest.path(), limited, context());
    ASSERT_FALSE(plan);
    EXPECT_EQ(*plan.error().detail("kind"), "UndefinedError");
    pack.file("t1.tpl", "1\n");
    render::TemplateRenderer fresh(limits);
    EXPECT_TRUE(build_generation_plan(inputs, pack.templates(), dest.path(), fresh, context()));
  }
}

TEST_F(GenerationPlanTest, UnsafeModeFailsOnlyWhenSomethingRenders) {
  pack.file("t.tpl", "x");
  policy.template_policy.runtime.mode = policy::TemplateRuntimeMode::unsafe;
  auto empty = build({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto refused = build({input("plain", "t.tpl")});
  ASSERT_FALSE(refused);
  expect_error(refused.error(), ErrorKind::template_unsafe_mode_disabled, {{"mode", "unsafe"}});
}

TEST_F(GenerationPlanTest, InspectsTheDestination) {
  pack.file("t.tpl", "x");
  auto plan =
      build({input("a.txt", "t.tpl"), input("sub/b.txt", "t.tpl"), input("c.txt", "t.tpl")});
  ASSERT_TRUE(plan);

  auto absent = inspect_destination(dest / "missing", *plan);
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->existing_entries, 0u);
  EXPECT_TRUE(absent->conflicts.empty());

  fs::create_directories(dest / ".git");
  auto only_git = inspect_destination(dest.path(), *plan);
  ASSERT_TRUE(only_git);
  EXPECT_EQ(only_git->existing_entries, 1u);
  EXPECT_TRUE(only_git->conflicts.empty());

  test::write_file(dest / "c.txt", "");
  fs::create_directories(dest / "sub/b.txt");  // any kind of entry conflicts
  auto busy = inspect_destination(dest.path(), *plan);
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->existing_entries, 3u);
  EXPECT_EQ(busy->conflicts, (std::vector<std::string>{"sub/b.txt", "c.txt"}));

  auto file = inspect_destination(dest / "c.txt", *plan);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind(), ErrorKind::io_failure);
  EXPECT_EQ(*file.error().detail("operation"), "read_dir");
  EXPECT_EQ(*file.error().detail("path"), (dest / "c.txt").string());
}

TEST_F(GenerationPlanTest, DotDotAfterALinkInTheDestinationStaysInside) {
  pack.file("t.tpl", "x");
  test::ScratchDir elsewhere;
  fs::create_directories(elsewhere / "deep");
  fs::create_directories(dest.path());
  fs::create_directory_symlink(elsewhere / "deep", dest / "lnk");
  test::write_file(dest / "taken.txt", "mine");
  test::write_file(elsewhere / "taken.txt", "theirs");
  const std::vector<PlannedFileInput> inputs = {input("lnk/../escaped.txt", "t.tpl"),
                                                input("lnk/../taken.txt", "t.tpl"),
                                                input("lnk/./inside.txt", "t.tpl")};
  auto plan = build(inputs);
  ASSERT_TRUE(plan) << errors::render(plan.error());
  // The plan keeps the paths as written; the targets are what the system really reaches.
  EXPECT_EQ((*plan)[0].path, "lnk/../escaped.txt");
  EXPECT_EQ((*plan)[0].target, dest.path() / "escaped.txt");
  auto state = inspect_destination(dest.path(), *plan);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->conflicts, (std::vector<std::string>{"lnk/../taken.txt"}));

  ASSERT_TRUE(write_generation_plan(dest.path(), renderer, context(), inputs, pack.templates()));
  EXPECT_EQ(test::read_file_text(dest / "escaped.txt"), "x");
  EXPECT_EQ(test::read_file_text(dest / "taken.txt"), "x");
  EXPECT_EQ(test::read_file_text(elsewhere / "taken.txt"), "theirs");
  EXPECT_FALSE(fs::exists(elsewhere / "escaped.txt"));
  // A link the destination holds is still followed for the final target.
  EXPECT_EQ(test::read_file_text(elsewhere / "deep/inside.txt"), "x");

  // A path that folds to a folder is never written as a file.
  auto folder = write_generation_plan(dest.path(), renderer, context(), {input("lnk/..", "t.tpl")},
                                      pack.templates());
  ASSERT_FALSE(folder);
  EXPECT_EQ(*folder.error().detail("operation"), "write");
}

TEST_F(GenerationPlanTest, WriteRebuildsThePlanAndWritesIt) {
  pack.file("readme.md.tpl", "# {{ project.name }}\n");
  pack.file("bin/tool", "#!/bin/sh\n");
  fs::permissions(pack.templates() / "bin/tool", static_cast<fs::perms>(0755));
  const std::vector<PlannedFileInput> inputs = {input("README.md", "readme.md.tpl"),
                                                input("bin/tool", "bin/tool", FileKind::copy)};
  auto preview = build(inputs);
  ASSERT_TRUE(preview);
  // A template changed between preview and write is rendered from its new text.
  pack.file("readme.md.tpl", "## {{ project.name }}\n");
  auto written = write_generation_plan(dest.path(), renderer, context(), inputs, pack.templates());
  ASSERT_TRUE(written) << errors::render(written.error());
  ASSERT_EQ(written->size(), 2u);
  EXPECT_EQ(test::read_file_text(dest / "README.md"), "## demo\n");
  EXPECT_EQ(test::read_file_text(dest / "bin/tool"), "#!/bin/sh\n");
  EXPECT_EQ(fs::status(dest / "bin/tool").permissions(), static_cast<fs::perms>(0755));

  // A plan that fails to build writes nothing.
  auto failed = write_generation_plan(dest / "second", renderer, context(),
                                      {input("x", "readme.md.tpl"), input("y", "nope.tpl")},
                                      pack.templates());
  ASSERT_FALSE(failed);
  EXPECT_FALSE(fs::exists(dest / "second"));
}

}  // namespace
}  // namespace vorla::generate
