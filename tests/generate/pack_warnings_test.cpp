#include "generate/pack_warnings.hpp"

#include <gtest/gtest.h>

#include <set>

#include "pack_fixture.hpp"

namespace vorla::generate {
namespace {

using testing::PackFixture;

ProjectInputs inputs() { return build_project_inputs("demo", std::nullopt, std::nullopt, "click"); }

TEST(PackWarnings, NameEachMistakeWithItsFileAndLineInDocumentOrder) {
  PackFixture pack;
  pack.policy(
      "version = 1\n"                // 1
      "[policy]\n"                   // 2
      "name = \"test\"\n"            // 3
      "descripton = \"x\"\n"         // 4
      "[[defaults.files]]\n"         // 5
      "path = \"CI.md\"\n"           // 6
      "template = \"ci.md\"\n"       // 7
      "when = \"vars.ci = true\"\n"  // 8
      "[vars_schema.ci]\n"           // 9
      "type = \"bool\"\n"            // 10
      "defualt = true\n");           // 11
  pack.index(
      "[specs.app]\n"      // 1
      "ref = \"app\"\n"    // 2
      "alias = [\"a\"]\n"  // 3
      "[specs.other]\n"
      "ref = \"other\"\n"
      "[licenses.MIT]\n"
      "template = \"licenses/MIT.txt\"\n");
  pack.spec("app",
            "[spec]\n"                                             // 1
            "name = \"app\"\n"                                     // 2
            "extends = [\"base\"]\n"                               // 3
            "[[files]]\n"                                          // 4
            "path = \"README.md\"\n"                               // 5
            "template = \"README.md\"\n"                           // 6
            "when = \"project.framework == click and vars.ci\"\n"  // 7
            "[[files]]\n"                                          // 8
            "path = \"page.html\"\n"                               // 9
            "template = \"pages/{{ vars.mode }}.html\"\n"          // 10
            "when = \"vars.mdoe\"\n"                               // 11
            "[[file_set]]\n"                                       // 12
            "source = \"src\"\n"                                   // 13
            "destination = \"src\"\n"                              // 14
            "[commands.test]\n"                                    // 15
            "kind = \"exec\"\n"                                    // 16
            "run = \"pytest\"\n"                                   // 17
            "rn = \"x\"\n");                                       // 18
  pack.spec("base",
            "[spec]\n"                                     // 1
            "extend = [\"root\"]\n"                        // 2
            "[vars]\n"                                     // 3
            "mode = \"a\"\n"                               // 4
            "[[file_sets]]\n"                              // 5
            "source = \"site\"\n"                          // 6
            "destination = \".\"\n"                        // 7
            "exclude = [\"drafts/*\"]\n"                   // 8
            "when = \"project.framework == 'click'\"\n");  // 9
  pack.spec("other", "[[files]]\npath = \"o.txt\"\ntemplate = \"./other.txt\"\n");
  for (const char* file :
       {"README.md", "ci.md", "licenses/MIT.txt", "other.txt", "pages/a.html", "site/index.html",
        "site/drafts/wip.html", "src/main.py", "old/unused.txt"}) {
    pack.file(file, "x\n");
  }

  const std::vector<std::string> expected{
      "unknown key `descripton` in policy.toml line 4; did you mean `description`?",
      "unknown key `defualt` in policy.toml line 11; did you mean `default`?",
      "unknown key `alias` in specs/specs.toml line 3; did you mean `aliases`?",
      "unknown key `file_set` in specs/app.toml line 12; did you mean `file_sets`?",
      "unknown key `rn` in specs/app.toml line 18; did you mean `run`?",
      "unknown key `extend` in specs/base.toml line 2; did you mean `extends`?",
      "`when` in policy.toml line 8 reads `vars.ci = true` as one name to test: comparisons are "
      "written `==` and `!=`",
      "`when` in specs/app.toml line 7 compares project.framework with the text `click and "
      "vars.ci`: conditions have no `and`",
      "`when` in specs/app.toml line 11 reads vars.mdoe, which neither the spec's vars nor "
      "vars_schema define",
      "`when` in specs/base.toml line 9 compares project.framework with the text `'click'`: "
      "single quotes are part of the text; write double quotes or none",
      "template templates/old/unused.txt is not used by any file entry, file set or licence",
      "template templates/site/drafts/wip.html is not used by any file entry, file set or licence",
      "template templates/src/main.py is not used by any file entry, file set or licence",
  };
  EXPECT_EQ(pack_warnings(policy::pack_layout(pack.root()), std::string("app"), inputs()),
            expected);
}

TEST(PackWarnings, ACleanPackHasNone) {
  PackFixture pack;
  pack.spec("app",
            "[spec]\nname = \"app\"\n[vars]\nci = true\n"
            "[[files]]\npath = \"README.md\"\ntemplate = \"README.md.tpl\"\nwhen = \"vars.ci\"\n"
            "[[file_sets]]\nsource = \".\"\ndestination = \"all\"\ninclude = [\"docs/*\"]\n");
  pack.file("README.md.tpl", "x\n");
  pack.file("docs/a.md", "x\n");
  EXPECT_EQ(pack_warnings(policy::pack_layout(pack.root()), std::string("app"), inputs()),
            std::vector<std::string>{});
}

TEST(PackWarnings, WithoutCompositionOnlyTheChosenDocumentIsRead) {
  PackFixture pack;
  pack.spec("app", "[spec]\nextends = [\"base\"]\n");
  pack.spec("base", "[spec]\nnmae = \"x\"\n");
  EXPECT_EQ(pack_warnings(policy::pack_layout(pack.root()), std::string("app"), inputs()),
            std::vector<std::string>{
                "unknown key `nmae` in specs/base.toml line 2; did you mean `name`?"});
  pack.policy("version = 1\n[policy]\nname = \"t\"\n[composition]\nenabled = false\n");
  EXPECT_EQ(pack_warnings(policy::pack_layout(pack.root()), std::string("app"), inputs()),
            std::vector<std::string>{});
}

TEST(PackWarnings, ReadOnlyWhatLoadsInsideThePackAndStillHelpWithAnInvalidDocument) {
  PackFixture pack;
  // The invalid policy fails the run on its own; the misspelt key explains why.
  pack.policy("verison = 1\n[policy]\nname = \"t\"\n");
  pack.spec("app", "[spec]\nextends = [\"../../outside\", \"missing\", \"broken\"]\n");
  pack.spec("broken", "[spec\nnmae = 1\n");
  test::write_file(pack.root().parent_path() / "outside.toml", "bogus = 1\n");
  EXPECT_EQ(pack_warnings(policy::pack_layout(pack.root()), std::string("app"), inputs()),
            std::vector<std::string>{
                "unknown key `verison` in policy.toml line 1; did you mean `version`?"});
}

TEST(PackWarnings, PackTextCannotBreakAWarningIntoLines) {
  PackFixture pack;
  pack.spec("app",
            "\"a\\nb\" = 1\n[[files]]\npath = \"x\"\ntemplate = \"x\"\nwhen = \"vars.\\nfake\"\n");
  pack.file("x", "x\n");
  for (const std::string& line :
       pack_warnings(policy::pack_layout(pack.root()), std::string("app"), inputs())) {
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  }
  EXPECT_EQ(pack_warnings(policy::pack_layout(pack.root()), std::string("app"), inputs()).size(),
            2);
}

TEST(ProjectInputNames, ListEveryInputARunMayHave) {
  const ProjectInputs all = build_project_inputs("x", "service", "go", "gin");
  std::set<std::string_view> names(std::begin(k_project_input_names),
                                   std::end(k_project_input_names));
  std::set<std::string_view> keys;
  for (const auto& [key, value] : all) keys.insert(key);
  EXPECT_EQ(names, keys);
}

}  // namespace
}  // namespace vorla::generate
