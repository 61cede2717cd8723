// The prompts, driven through a real pseudo-terminal: the child asks, the test types.

#include "ui/prompt.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>

#include "support/pty.hpp"

namespace vorla::ui {
namespace {

using test::PtyProcess;
namespace keys = test::keys;

Ui interactive_ui() {
  Ui ui;
  ui.output.styling = Styling::off;
  return ui;
}

// Prints the outcome as one recognisable line for the test to wait for.
int report(const Result<std::string>& result) {
  if (result) {
    std::printf("RESULT<%s>\n", result->c_str());
  } else {
    std::printf("ERROR<%s>\n", errors::render(result.error()).c_str());
  }
  return 0;
}

int report(const Result<bool>& result) {
  if (result) return report(Result<std::string>(*result ? "yes" : "no"));
  return report(Result<std::string>(std::unexpected(result.error())));
}

std::vector<std::string> numbered(int count) {
  std::vector<std::string> options;
  for (int i = 1; i <= count; ++i) options.push_back("option-" + std::to_string(i));
  return options;
}

// Whether the terminal is back in cooked mode with echo once the prompt returned.
int report_terminal_restored() {
  termios mode{};
  ::tcgetattr(STDIN_FILENO, &mode);
  const bool cooked = (mode.c_lflag & ICANON) && (mode.c_lflag & ECHO) && (mode.c_lflag & ISIG);
  std::printf("COOKED<%s>\n", cooked ? "yes" : "no");
  return 0;
}

TEST(SelectPrompt, ArrowsMoveAndEnterChooses) {
  auto child = PtyProcess::start([] {
    return report(select(interactive_ui(), "Select spec", {"web", "cli", "lib"}));
  });
  ASSERT_TRUE(child.expect("\u2191\u2193 to move, enter to select, type to filter"));
  child.send(keys::down);
  child.send(keys::down);
  child.send(keys::up);
  child.send(keys::enter);
  EXPECT_TRUE(child.expect("RESULT<cli>")) << child.plain_output();
  EXPECT_EQ(child.wait(), 0);
}

TEST(SelectPrompt, ShowsAtMostSevenOptionsAndScrolls) {
  auto child = PtyProcess::start([] {
    const auto result = select(interactive_ui(), "Pick", numbered(10));
    report_terminal_restored();
    return report(result);
  });
  ASSERT_TRUE(child.expect("type to filter]"));
  const std::string first_frame = test::strip_escapes(child.output());
  EXPECT_NE(first_frame.find("> option-1"), std::string::npos);
  EXPECT_NE(first_frame.find("option-7"), std::string::npos);
  EXPECT_EQ(first_frame.find("option-8"), std::string::npos);
  // Up from the first option wraps to the last, which scrolls the window to the end.
  child.send(keys::up);
  ASSERT_TRUE(child.expect("> option-10"));
  child.send(keys::enter);
  EXPECT_TRUE(child.expect("COOKED<yes>"));
  EXPECT_TRUE(child.expect("RESULT<option-10>")) << child.plain_output();
  EXPECT_EQ(child.wait(), 0);
}

TEST(SelectPrompt, TypingFiltersFuzzilyAndBackspaceWidens) {
  auto child = PtyProcess::start([] {
    return report(select(interactive_ui(), "Select policy",
                         {"python-service", "rust-cli", "rust-web-service", "go"}));
  });
  ASSERT_TRUE(child.expect("type to filter]"));
  child.send("rwsx");
  ASSERT_TRUE(child.expect("No matching option"));
  child.send(keys::enter);  // nothing to choose: ignored
  child.send(keys::backspace);
  ASSERT_TRUE(child.expect("> rust-web-service"));
  child.send(keys::enter);
  EXPECT_TRUE(child.expect("RESULT<rust-web-service>")) << child.plain_output();
  EXPECT_EQ(child.wait(), 0);
}

TEST(SelectPrompt, EscapeAndCtrlCCancelAndRestoreTheTerminal) {
  for (const std::string_view key : {keys::escape, keys::ctrl_c}) {
    auto child = PtyProcess::start([] {
      const auto result = select(interactive_ui(), "Pick", {"a", "b"});
      report_terminal_restored();
      return report(result);
    });
    ASSERT_TRUE(child.expect("type to filter]"));
    child.send(key);
    EXPECT_TRUE(child.expect("COOKED<yes>"));
    EXPECT_TRUE(child.expect("ERROR<Operation cancelled (E0001)"));
    EXPECT_EQ(child.wait(), 0);
  }
}

TEST(TextPrompt, EmptyAnswerTakesTheDefaultAndHelpIsShown) {
  auto child = PtyProcess::start([] {
    return report(
        text(interactive_ui(), "Project name", "web", "Name of the generated repository"));
  });
  ASSERT_TRUE(child.expect("[Name of the generated repository]"));
  EXPECT_NE(child.plain_output().find("Project name (web)"), std::string::npos);
  child.send(keys::enter);
  EXPECT_TRUE(child.expect("RESULT<web>"));
  EXPECT_EQ(child.wait(), 0);
}

TEST(TextPrompt, TypedAnswerWithEditingWins) {
  auto child = PtyProcess::start(
      [] { return report(text(interactive_ui(), "Project name", "web", std::nullopt)); });
  ASSERT_TRUE(child.expect("Project name (web)"));
  child.send("my-apq");
  child.send(keys::backspace);
  child.send("p \xc3\xa9");
  child.send(keys::enter);
  EXPECT_TRUE(child.expect("RESULT<my-app \xc3\xa9>")) << child.plain_output();
  EXPECT_EQ(child.wait(), 0);
}

TEST(ConfirmPrompt, AcceptsYesAndNoWordsInAnyCaseAndDefaultsOnEmpty) {
  struct Case {
    std::string typed;
    bool default_answer;
    const char* expected;
  };
  const Case cases[] = {
      {"y", false, "RESULT<yes>"}, {"YES", false, "RESULT<yes>"}, {"Yes", false, "RESULT<yes>"},
      {"n", true, "RESULT<no>"},   {"No", true, "RESULT<no>"},    {"", false, "RESULT<no>"},
      {"", true, "RESULT<yes>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("typed '" + c.typed + "'");
    auto child = PtyProcess::start([&] {
      return report(
          confirm_default(interactive_ui(), "Continue?", c.default_answer, AssumeYes::no));
    });
    ASSERT_TRUE(child.expect(c.default_answer ? "(Y/n)" : "(y/N)"));
    child.send(c.typed);
    child.send(keys::enter);
    EXPECT_TRUE(child.expect(c.expected)) << child.plain_output();
    EXPECT_EQ(child.wait(), 0);
  }
}

TEST(ConfirmPrompt, InvalidAnswerAsksAgain) {
  auto child = PtyProcess::start(
      [] { return report(confirm(interactive_ui(), "Continue?", AssumeYes::no)); });
  ASSERT_TRUE(child.expect("Continue? (y/N)"));
  child.send("maybe");
  child.send(keys::enter);
  ASSERT_TRUE(child.expect("Invalid answer, try typing 'y' for yes or 'n' for no"));
  child.send("yes");
  child.send(keys::enter);
  EXPECT_TRUE(child.expect("RESULT<yes>")) << child.plain_output();
  EXPECT_EQ(child.wait(), 0);
}

TEST(ConfirmPrompt, EscapeCancels) {
  auto child = PtyProcess::start(
      [] { return report(confirm(interactive_ui(), "Continue?", AssumeYes::no)); });
  ASSERT_TRUE(child.expect("Continue? (y/N)"));
  child.send("y");
  child.send(keys::escape);
  EXPECT_TRUE(child.expect("ERROR<Operation cancelled (E0001)"));
  EXPECT_EQ(child.wait(), 0);
}

TEST(PromptRules, NonInteractiveSelectAndTextFailWithTheirDetails) {
  Ui ui;
  ui.interactive = false;
  const auto chosen = select(ui, "Select policy", {"a"});
  ASSERT_FALSE(chosen);
  EXPECT_EQ(errors::render(chosen.error()),
            "Interactive input required (E0002)\n  prompt: Select policy\n"
            "  reason: non-interactive mode\n");
  const auto typed = text(ui, "Project name", "web", std::nullopt);
  ASSERT_FALSE(typed);
  EXPECT_EQ(errors::render(typed.error()),
            "Interactive input required (E0002)\n  prompt: Project name\n");
}

TEST(PromptRules, EmptyOptionListFailsBeforeAnyTerminalIsNeeded) {
  const auto chosen = select(Ui{}, "Select spec", {});
  ASSERT_FALSE(chosen);
  EXPECT_EQ(errors::render(chosen.error()),
            "Interactive input required (E0002)\n  reason: no options available\n"
            "  prompt: Select spec\n");
}

TEST(PromptRules, ConfirmationsWithoutATerminalFollowYesAndDefaults) {
  Ui ui;
  ui.interactive = false;
  EXPECT_EQ(confirm(ui, "Continue?", AssumeYes::yes), true);
  EXPECT_EQ(confirm(ui, "Continue?", AssumeYes::no), false);
  EXPECT_EQ(confirm_default(ui, "Continue?", true, AssumeYes::no), true);
  EXPECT_EQ(confirm_default(ui, "Continue?", false, AssumeYes::yes), true);
  // --yes answers without asking even when prompts are allowed.
  EXPECT_EQ(confirm(Ui{}, "Continue?", AssumeYes::yes), true);
}

// Runs `body` in a child with no controlling terminal and standard input from /dev/null; returns
// what it printed to the pipe.
std::string without_terminal(const std::function<std::string()>& body) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, STDIN_FILENO);
    const std::string text = body();
    [[maybe_unused]] const auto n = ::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

TEST(PromptRules, InteractiveWithoutAnyTerminalIsPromptFailed) {
  const std::string expected = "Prompt failed (E10002)\n  error: The input device is not a TTY\n";
  EXPECT_EQ(without_terminal(
                [] { return errors::render(select(interactive_ui(), "Pick", {"a"}).error()); }),
            expected);
  EXPECT_EQ(
      without_terminal([] {
        return errors::render(text(interactive_ui(), "Name", std::nullopt, std::nullopt).error());
      }),
      expected);
  EXPECT_EQ(without_terminal([] {
              return errors::render(confirm(interactive_ui(), "Continue?", AssumeYes::no).error());
            }),
            expected);
}

TEST(PromptRules, ClosedTerminalIsAnIoError) {
  auto child = PtyProcess::start([] {
    // Closing the terminal hangs the session up; the prompt must see the failed read instead.
    std::signal(SIGHUP, SIG_IGN);
    const auto result = text(interactive_ui(), "Name", std::nullopt, std::nullopt);
    // The terminal is gone, so the outcome travels in the exit status.
    return result ? 1
                  : (result.error().kind() == ErrorKind::prompt_failed &&
                             result.error().detail("error")->starts_with("IO error: ")
                         ? 42
                         : 2);
  });
  ASSERT_TRUE(child.expect("? Name"));
  child.close_terminal();
  EXPECT_EQ(child.wait(), 42);
}

TEST(SelectPrompt, TextFromPacksIsShownEscaped) {
  static const std::string k_title = "\x1b]0;owned\x07";
  static const std::string k_option =
      "web\rFAKE\xc2\x9b"
      "2J\x9b";
  auto child = PtyProcess::start([] {
    const auto result =
        select(interactive_ui(), "Select spec " + k_title, {k_option, "cli\x1b[2J"});
    // The chosen option comes back as it was given; only its display is escaped.
    return result && *result == k_option ? 7 : 1;
  });
  ASSERT_TRUE(child.expect("type to filter]"));
  child.send(keys::enter);
  EXPECT_EQ(child.wait(), 7);
  const std::string& shown = child.output();
  EXPECT_NE(shown.find("Select spec \\x1b]0;owned\\x07"), std::string::npos) << shown;
  EXPECT_NE(shown.find("web\\rFAKE\\u009b2J\xef\xbf\xbd"), std::string::npos) << shown;
  EXPECT_NE(shown.find("cli\\x1b[2J"), std::string::npos) << shown;
  // The prompt's own cursor control uses CSI sequences and carriage returns only at line starts.
  EXPECT_EQ(shown.find_first_of(std::string_view("\x07\x9b", 2)), std::string::npos);
  EXPECT_EQ(shown.find("\x1b]"), std::string::npos);
  EXPECT_EQ(shown.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(shown.find("\rFAKE"), std::string::npos);
}

TEST(PromptSignals, EndingSignalsGiveTheTerminalBackAndExitWithTheSignalStatus) {
  for (const int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    auto child = PtyProcess::start([] {
      // Wait in the terminal's own mode until the test has looked at it.
      char go = 0;
      std::puts("READY");
      std::fflush(stdout);
      if (::read(STDIN_FILENO, &go, 1) != 1) return 1;
      (void)select(interactive_ui(), "Select spec", {"web", "cli"});
      return 0;
    });
    ASSERT_TRUE(child.expect("READY"));
    const std::string before = child.terminal_settings();
    child.send("\n");
    ASSERT_TRUE(child.expect("type to filter]"));
    EXPECT_NE(child.terminal_settings(), before);  // raw mode while the prompt is shown
    child.signal(signal_number);
    EXPECT_EQ(child.wait(), 128 + signal_number);
    EXPECT_EQ(child.terminal_settings(), before) << "signal " << signal_number;
    // Nothing after the prompt's frame but the cursor shown again.
    EXPECT_TRUE(child.output().ends_with("\x1b[?25h")) << child.output();
    EXPECT_TRUE(test::strip_escapes(child.output()).ends_with("type to filter]"));
  }
}

TEST(PromptSignals, AnIgnoredSignalStaysIgnoredWhileThePromptIsShown) {
  auto child = PtyProcess::start([] {
    std::signal(SIGTERM, SIG_IGN);
    const auto result = select(interactive_ui(), "Select spec", {"web", "cli"});
    return result && *result == "web" ? 7 : 1;
  });
  ASSERT_TRUE(child.expect("type to filter]"));
  child.signal(SIGTERM);
  child.send(keys::enter);
  EXPECT_EQ(child.wait(), 7);
}

}  // namespace
}  // namespace vorla::ui
