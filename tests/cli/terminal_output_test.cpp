// What the binary writes to the terminal: text from packs, registries and git is shown escaped,
// never as the control sequences it holds, and output that could not be written is not success.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "init_world.hpp"

namespace vorla {
namespace {

using test::InitWorld;
using test::RunResult;

// Bytes that drive a terminal: escape, bell, carriage return and the one-byte CSI.
bool has_terminal_control(std::string_view text) {
  return text.find_first_of(std::string_view("\x1b\x07\x0d\x9b", 4)) != std::string_view::npos;
}

// A pack whose paths, template names and documents carry control sequences.
void write_hostile_pack(const InitWorld& world) {
  world.pack("hostile")
      .policy("version = 1\n\n[policy]\nname = \"hostile\"\n")
      .index(
          "[specs.created]\nref = \"created\"\n\n[specs.missing]\nref = \"missing\"\n\n"
          "[specs.badtoml]\nref = \"badtoml\"\n")
      .spec("created",
            "[spec]\nname = \"created\"\n\n"
            "[[files]]\npath = \"c1\\u009b[2J.txt\"\ntemplate = \"t.txt\"\n\n"
            "[[file_sets]]\nsource = \"set\"\ndestination = \"set\"\n")
      .spec("missing",
            "[spec]\nname = \"missing\"\n\n"
            "[[files]]\npath = \"x.txt\"\ntemplate = \"\\u001b]0;owned\\u0007.tpl\"\n")
      .spec("badtoml", "[spec]\nname = \"badtoml\" \x1b[2J\x07\r junk\n")
      .template_file("t.txt", "text\n")
      .template_file("set/bad\xff\xc2\x85name.txt", "walked\n");
}

class TerminalOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    write_hostile_pack(world);
    world.publish({"hostile"});
    world.add_registry();
  }

  InitWorld world;
};

TEST_F(TerminalOutput, PackTextIsShownEscapedInSuccessLinesAndErrors) {
  struct Case {
    std::string spec;
    int status;
    std::string shown;  // the escaped form expected on stdout or stderr
  };
  const Case cases[] = {
      {"created", 0, "Created set/bad\xef\xbf\xbd\\u0085name.txt"},
      {"created", 0, "Created c1\\u009b[2J.txt"},
      {"missing", 25, "\\x1b]0;owned\\x07.tpl"},
      {"badtoml", 23, "\\x1b[2J\\x07\\r junk"},
  };
  for (const Case& c : cases) {
    for (const bool ci : {true, false}) {
      std::vector<std::string> args = {"init", "--yes", "--spec", c.spec, "proj-" + c.spec};
      args.insert(args.begin(), ci ? "--ci" : "--non-interactive");
      const RunResult run = world.vorla(args);
      EXPECT_EQ(run.exit_code, c.status) << run.out << run.err;
      EXPECT_NE((run.out + run.err).find(c.shown), std::string::npos) << run.out << run.err;
      EXPECT_FALSE(has_terminal_control(run.out)) << run.out;
      EXPECT_FALSE(has_terminal_control(run.err)) << run.err;
      std::filesystem::remove_all(world.work() / ("proj-" + c.spec));
    }
  }
}

TEST(TerminalOutputGit, GitErrorOutputQuotingRegistryTextIsShownEscaped) {
  InitWorld world;
  test::write_file(world.registry() / "vorla.toml",
                   test::manifest_text("acme", "tools",
                                       {{"ext", "/nowhere/\\u001b]0;owned\\u0007\\u009b", {}}}));
  world.commit_registry();
  const RunResult run = world.vorla({"--ci", "registry", "add", world.registry().string()});
  EXPECT_EQ(run.exit_code, 41) << run.err;
  EXPECT_NE(run.err.find("stderr: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("/nowhere/\\x1b]0;owned\\x07\\u009b"), std::string::npos) << run.err;
  EXPECT_FALSE(has_terminal_control(run.err)) << run.err;
}

// Lost output -----------------------------------------------------------------------------------

// Runs `vorla args` through the shell with `redirect` applied to it, e.g. ">/dev/full".
RunResult vorla_redirected(const test::TempHome& home, std::string_view redirect,
                           const std::vector<std::string>& args) {
  std::vector<std::string> sh_args = {"-c", "exec \"$0\" \"$@\" " + std::string(redirect),
                                      test::k_vorla.string()};
  sh_args.insert(sh_args.end(), args.begin(), args.end());
  return home.run("/bin/sh", sh_args);
}

TEST(LostOutput, AFailedWriteOfStandardOutputFailsTheCommand) {
  InitWorld world;
  world.publish({});
  world.add_registry();
  const std::string expected =
      "I/O failure (E10001)\n  operation: write\n  path: <stdout>\n"
      "  error: No space left on device (os error 28)\n";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"config", "list"}, {"--ci", "registry", "list"}, {"config", "path"}, {"--help"}}) {
    const RunResult full = vorla_redirected(world.home, ">/dev/full", args);
    EXPECT_EQ(full.exit_code, 40) << args.back();
    EXPECT_EQ(full.err, expected) << args.back();
    // With standard error broken as well, the status alone tells.
    const RunResult both = vorla_redirected(world.home, ">/dev/full 2>&1", args);
    EXPECT_EQ(both.exit_code, 40) << args.back();
    EXPECT_EQ(both.out + both.err, "");
  }
  // Output that arrived is success, as before.
  const RunResult fine = world.vorla({"--ci", "registry", "list"});
  EXPECT_EQ(fine.exit_code, 0);
  EXPECT_EQ(fine.err, "");
}

TEST(LostOutput, AClosedPipeEndsQuietlyWithTheBrokenPipeStatus) {
  test::TempHome home;
  // A pipe whose reader is already gone, passed down as descriptor 3.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  ASSERT_EQ(::dup2(fds[1], 3), 3);
  ::close(fds[1]);
  // Also when the parent ignores SIGPIPE, so the write itself reports the broken pipe.
  for (const std::string_view trap : {"", "trap '' PIPE; "}) {
    const RunResult run =
        home.run("/bin/sh",
                 {"-c", std::string(trap) + "exec \"$0\" config list >&3", test::k_vorla.string()});
    EXPECT_EQ(run.exit_code, 128 + SIGPIPE) << trap << run.err;
    EXPECT_EQ(run.err, "") << trap;
  }
  ::close(3);
}

}  // namespace
}  // namespace vorla
