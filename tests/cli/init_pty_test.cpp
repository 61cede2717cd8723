// `vorla init` asked questions in a real pseudo-terminal: the policy and spec lists with
// filtering, the name prompt, both confirmations, and cancelling at every prompt.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "init_world.hpp"
#include "support/pty.hpp"

namespace vorla {
namespace {

namespace fs = std::filesystem;
using test::InitWorld;
using test::PtyProcess;
using test::read_file_text;
using test::write_file;
namespace keys = test::keys;

// Each test gets its own InitWorld whose registry holds the packs "alpha" and "demo". The packs
// are written first, then published together, and the registry is registered last.
class InitPrompts : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two packs, so that the policy is asked for; "alpha" comes first in the list.
    test::write_pack(world.registry() / "alpha", "alpha");
    test::write_demo_pack(world, "demo");
    world.publish({"alpha", "demo"});
    world.add_registry();
  }

  // Takes the arguments by value, so putting "init" in front leaves the caller's vector unchanged.
  // Callers therefore pass only what comes after `vorla init`.
  PtyProcess start(std::vector<std::string> args) const {
    args.insert(args.begin(), "init");
    // A dumb terminal keeps escape sequences out of the renderer's lines.
    return PtyProcess::spawn(test::k_vorla, args,
                             world.home.options({{}, {{"TERM", "dumb"}, {"NO_COLOR", "1"}}}));
  }

  // SetUp fills this world and start spawns every child from its home options, so each test's
  // children see the same registry.
  InitWorld world;
};

// "dem" narrows the policy list to demo, since alpha does not contain it. "man" narrows the spec
// list to "many", which the summary then names as the spec. The name prompt offers the PATH's last
// component "web" as its default, and typing "Shop" replaces that default.
TEST_F(InitPrompts, FiltersPolicyAndSpecListsAndTakesTheTypedName) {
  PtyProcess child = start({"web"});
  ASSERT_TRUE(child.expect("? Select policy")) << child.plain_output();
  child.send("dem");
  // The typed filter is echoed after the prompt text, so this line confirms the keystrokes reached
  // the list before Enter picks the match.
  ASSERT_TRUE(child.expect("? Select policy dem")) << child.plain_output();
  child.send(keys::enter);
  ASSERT_TRUE(child.expect("Resolving policy demo")) << child.plain_output();

  ASSERT_TRUE(child.expect("? Project name (web) ")) << child.plain_output();
  ASSERT_TRUE(child.expect("[Name of the generated repository]")) << child.plain_output();
  child.send("Shop");
  ASSERT_TRUE(child.expect("? Project name (web) Shop")) << child.plain_output();
  child.send(keys::enter);

  ASSERT_TRUE(child.expect("? Select spec")) << child.plain_output();
  child.send("man");
  ASSERT_TRUE(child.expect("? Select spec man")) << child.plain_output();
  child.send(keys::enter);

  // The capital Y means a bare Enter accepts, because the destination is empty and nothing
  // conflicts.
  ASSERT_TRUE(child.expect("? Continue? (Y/n) ")) << child.plain_output();
  child.send(keys::enter);
  EXPECT_EQ(child.wait(), 0) << child.plain_output();

  const std::string shown = child.plain_output();
  // The summary is matched as one block, so the order and every line of it must appear exactly.
  EXPECT_NE(shown.find("Summary\nspec: many\nproject: Shop\ndestination: ./web\nfiles: 13\n"
                       "existing_entries: 0\nconflicts: 0\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("Project created successfully.\n\nNext steps:\n- cd ./web\n- vorla setup"),
            std::string::npos)
      << shown;
  // The name is what the user typed; the destination stays the one PATH named.
  EXPECT_EQ(read_file_text(world.work() / "web/NAME.txt"), "Shop\n");
  EXPECT_EQ(read_file_text(world.work() / "web/many/f12.txt"), "f12.txt\n");
}

// An existing README.md collides with a generated file. Because of that, both confirmations
// default to No and need an explicit "y" or "yes".
TEST_F(InitPrompts, ConflictsMakeBothQuestionsDefaultToNoAndYesOverwrites) {
  write_file(world.work() / "web/README.md", "mine\n");
  // Naming the policy and the spec skips both lists, so only the name prompt and the two
  // confirmations remain.
  PtyProcess child = start({"--policy", "demo", "--spec", "app", "web"});
  ASSERT_TRUE(child.expect("? Project name (web) ")) << child.plain_output();
  child.send(keys::enter);
  ASSERT_TRUE(child.expect("? Continue? (y/N) ")) << child.plain_output();
  child.send("y");
  child.send(keys::enter);
  // The "!" warnings and the conflict list only show up after the plan has been accepted and
  // before the overwrite question.
  ASSERT_TRUE(child.expect("! Destination is not empty: 1 existing entries"))
      << child.plain_output();
  ASSERT_TRUE(child.expect("! 1 generated files would overwrite existing files"))
      << child.plain_output();
  ASSERT_TRUE(child.expect("- README.md")) << child.plain_output();
  ASSERT_TRUE(child.expect("? Proceed and overwrite conflicting files? (y/N) "))
      << child.plain_output();
  child.send("yes");
  child.send(keys::enter);
  EXPECT_EQ(child.wait(), 0) << child.plain_output();
  // The user's "mine" is replaced by the template rendered with the project name.
  EXPECT_EQ(read_file_text(world.work() / "web/README.md"), "# [web]\n");
}

// The first case conflicts with a generated file, so both questions default to No. The second case
// only makes the directory non-empty, so both default to Yes. Each case checks its own question
// and its own cancel reason.
TEST_F(InitPrompts, DecliningADestinationQuestionCancelsWithItsReason) {
  struct Case {
    std::string existing;
    std::string plan_question;
    std::string destination_question;
    std::string reason;
  };
  const Case cases[] = {
      {"README.md", "? Continue? (y/N) ", "? Proceed and overwrite conflicting files? (y/N) ",
       "user declined overwrite"},
      {"other.txt", "? Continue? (Y/n) ", "? Proceed in a non-empty directory? (Y/n) ",
       "user declined non-empty destination"},
  };
  for (const auto& c : cases) {
    // Each case uses its own directory, for example "web-README.md", so one case's leftovers
    // cannot change the next case's questions.
    const fs::path web = world.work() / ("web-" + c.existing);
    write_file(web / c.existing, "mine\n");
    // Comparing the whole working tree before and after proves that declining writes nothing, and
    // that the user's file stays as it was.
    const auto before = test::snapshot(world.work());
    PtyProcess child = start({"--policy", "demo", "--spec", "app", web.filename().string()});
    ASSERT_TRUE(child.expect("? Project name")) << child.plain_output();
    child.send(keys::enter);
    ASSERT_TRUE(child.expect(c.plan_question)) << child.plain_output();
    child.send("y");
    child.send(keys::enter);
    ASSERT_TRUE(child.expect(c.destination_question)) << child.plain_output();
    child.send("n");
    child.send(keys::enter);
    // Cancelling exits with 2 here, the same as in the other cancel tests in this file.
    EXPECT_EQ(child.wait(), 2) << child.plain_output();
    EXPECT_NE(child.plain_output().find("Operation cancelled (E0001)\n  reason: " + c.reason),
              std::string::npos)
        << child.plain_output();
    EXPECT_EQ(test::snapshot(world.work()), before) << c.existing;
  }
}

TEST_F(InitPrompts, DecliningThePlanCancelsWithoutDetails) {
  PtyProcess child = start({"--policy", "demo", "--spec", "app", "web"});
  ASSERT_TRUE(child.expect("? Project name (web) ")) << child.plain_output();
  child.send(keys::enter);
  ASSERT_TRUE(child.expect("? Continue? (Y/n) ")) << child.plain_output();
  child.send("n");
  child.send(keys::enter);
  // With no reason line, the output ends exactly at the cancel message.
  EXPECT_EQ(child.wait(), 2) << child.plain_output();
  EXPECT_TRUE(child.plain_output().ends_with("Operation cancelled (E0001)\n"))
      << child.plain_output();
  EXPECT_TRUE(fs::is_empty(world.work()));
}

// Run number k answers the first k prompts and presses Escape at prompt k. For example, cancel_at
// 2 answers "demo\r" and "\r", then escapes at the spec list. Every run must exit 2 and leave the
// working directory empty.
TEST_F(InitPrompts, EscapeAtAnyPromptCancelsAndWritesNothing) {
  // The prompts of one run in order, each with the answer that moves on to the next.
  const std::vector<std::pair<std::string, std::string>> prompts = {
      {"? Select policy", "demo\r"},
      {"? Project name (web) ", "\r"},
      {"? Select spec", "app\r"},
      {"? Continue? (Y/n) ", "\r"},
  };
  for (std::size_t cancel_at = 0; cancel_at < prompts.size(); ++cancel_at) {
    PtyProcess child = start({"web"});
    for (std::size_t i = 0; i < cancel_at; ++i) {
      ASSERT_TRUE(child.expect(prompts[i].first)) << child.plain_output();
      child.send(prompts[i].second);
    }
    ASSERT_TRUE(child.expect(prompts[cancel_at].first)) << child.plain_output();
    child.send(keys::escape);
    EXPECT_EQ(child.wait(), 2) << child.plain_output();
    EXPECT_TRUE(child.plain_output().ends_with("Operation cancelled (E0001)\n"))
        << prompts[cancel_at].first << "\n"
        << child.plain_output();
    EXPECT_TRUE(fs::is_empty(world.work())) << prompts[cancel_at].first;
  }
}

// A pty running only sleep gives the baseline settings of a terminal nothing has touched. After a
// signal, each child's terminal must match that baseline.
TEST_F(InitPrompts, ASignalAtAPromptGivesTheTerminalBackAndWritesNothing) {
  // A terminal nobody changed: what the user had before vorla took it.
  PtyProcess untouched = PtyProcess::spawn("/bin/sleep", {"10"});
  const std::string fresh = untouched.terminal_settings();
  for (const int signal_number : {SIGTERM, SIGHUP}) {
    PtyProcess child = start({"web"});
    ASSERT_TRUE(child.expect("? Select policy")) << child.plain_output();
    // Waiting for the end of the list's hint means the signal arrives while the prompt is fully
    // drawn and holds the terminal.
    ASSERT_TRUE(child.expect("type to filter]")) << child.plain_output();
    child.signal(signal_number);
    // The child must report death by the signal as 128 plus the signal number, following the shell
    // convention.
    EXPECT_EQ(child.wait(), 128 + signal_number) << child.plain_output();
    EXPECT_EQ(child.terminal_settings(), fresh);
    // The raw output, not the plain one, must end with the standard ANSI sequence that shows the
    // cursor again.
    EXPECT_TRUE(child.output().ends_with("\x1b[?25h")) << child.output();
    EXPECT_FALSE(fs::exists(world.work() / "web"));
  }
}

}  // namespace
}  // namespace vorla
