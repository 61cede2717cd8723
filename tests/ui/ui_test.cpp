#include "ui/ui.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "util/unicode.hpp"

namespace vorla::ui {
namespace {

// A Ui writing into two strings, with styling fixed so the tests do not depend on the terminal.
struct Captured {
  std::ostringstream out;
  std::ostringstream err;

  Ui make(UiFlags flags, Styling styling = Styling::on) {
    return make_ui(flags, Output{&out, &err, styling});
  }
};

TEST(UiConstruction, ModeInteractivityAndLevelFollowTheFlags) {
  struct Case {
    UiFlags flags;
    Mode mode;
    bool interactive;
    Level level;
  };
  const Case cases[] = {
      {{}, Mode::human, true, Level::normal},
      {{.ci = true}, Mode::plain, false, Level::normal},
      {{.ci = true, .json = true}, Mode::json, false, Level::normal},
      {{.json = true}, Mode::json, true, Level::normal},
      {{.non_interactive = true}, Mode::human, false, Level::normal},
      {{.verbose = 1, .quiet = 1}, Mode::human, true, Level::normal},
      {{.quiet = 1}, Mode::human, true, Level::quiet},
      {{.quiet = 2}, Mode::human, true, Level::silent},
      {{.quiet = 3}, Mode::human, true, Level::silent},
      {{.verbose = 1}, Mode::human, true, Level::verbose},
      {{.verbose = 2, .quiet = 1}, Mode::human, true, Level::verbose},
      {{.verbose = 2}, Mode::human, true, Level::debug},
      {{.verbose = 255}, Mode::human, true, Level::debug},
      {{.quiet = 255}, Mode::human, true, Level::silent},
  };
  for (const Case& c : cases) {
    const Ui ui = make_ui(c.flags);
    EXPECT_EQ(ui.mode, c.mode);
    EXPECT_EQ(ui.interactive, c.interactive);
    EXPECT_EQ(ui.level, c.level) << int(c.flags.verbose) << " " << int(c.flags.quiet);
  }
}

TEST(UiPrinting, HumanFormsCarryStylesAndMarkers) {
  Captured cap;
  const Ui ui = cap.make({.verbose = 2});
  ui.heading("Title");
  ui.info("Note");
  ui.key_value("cwd", std::filesystem::path("."));
  ui.bullet("item");
  ui.record("pack", {{"source", "git"}, {"ref", "main"}});
  ui.blank_line();
  ui.success("done");
  ui.step("stepping");
  ui.trace("tracing");
  ui.raw("{\"x\": 1}");
  ui.warning("careful");
  ui.failure_line("broken");
  EXPECT_EQ(cap.out.str(),
            "\x1b[1mTitle\x1b[0m\n"
            "\x1b[36mNote\x1b[0m\n"
            "\x1b[2mcwd\x1b[0m: .\n"
            "- item\n"
            "- pack\n"
            "  \x1b[2msource\x1b[0m: git\n"
            "  \x1b[2mref\x1b[0m: main\n"
            "\n"
            "\x1b[32m\u2714\x1b[0m done\n"
            "\x1b[2m\u203a\x1b[0m stepping\n"
            "\x1b[2m\u00b7\x1b[0m tracing\n"
            "{\"x\": 1}\n");
  EXPECT_EQ(cap.err.str(), "\x1b[33m!\x1b[0m careful\n\x1b[31mx\x1b[0m broken\n");
}

TEST(UiPrinting, HumanFormsWithoutStylingKeepTheMarkers) {
  Captured cap;
  const Ui ui = cap.make({}, Styling::off);
  ui.heading("Title");
  ui.key_value("k", "v");
  ui.success("done");
  ui.warning("careful");
  EXPECT_EQ(cap.out.str(), "Title\nk: v\n\u2714 done\n");
  EXPECT_EQ(cap.err.str(), "! careful\n");
}

TEST(UiPrinting, PlainFormsAreUnstyledEvenWhenStylingIsOn) {
  Captured cap;
  const Ui ui = cap.make({.ci = true, .verbose = 2});
  ui.heading("Title");
  ui.info("Note");
  ui.key_value("key", "value");
  ui.record("pack", {{"source", "git"}});
  ui.success("done");
  ui.step("stepping");
  ui.trace("tracing");
  ui.warning("careful");
  ui.failure_line("broken");
  EXPECT_EQ(cap.out.str(),
            "Title\nNote\nkey: value\n- pack\n  source: git\ndone\nstepping\ntracing\n");
  EXPECT_EQ(cap.err.str(), "careful\nbroken\n");
}

TEST(UiPrinting, ThresholdsDecideWhatEachLevelShows) {
  struct Case {
    UiFlags flags;
    const char* out;
    const char* err;
  };
  // Each Ui prints heading, success, step, trace and warning; raw survives everything.
  const Case cases[] = {
      {{.ci = true, .quiet = 2}, "raw\n", ""},
      {{.ci = true, .quiet = 1}, "done\nraw\n", "careful\n"},
      {{.ci = true}, "Title\ndone\nraw\n", "careful\n"},
      {{.ci = true, .verbose = 1}, "Title\ndone\nstepping\nraw\n", "careful\n"},
      {{.ci = true, .verbose = 2}, "Title\ndone\nstepping\ntracing\nraw\n", "careful\n"},
      {{.ci = true, .json = true, .verbose = 2}, "raw\n", ""},
  };
  for (const Case& c : cases) {
    Captured cap;
    const Ui ui = cap.make(c.flags);
    ui.heading("Title");
    ui.success("done");
    ui.step("stepping");
    ui.trace("tracing");
    ui.warning("careful");
    ui.raw("raw");
    EXPECT_EQ(cap.out.str(), c.out);
    EXPECT_EQ(cap.err.str(), c.err);
  }
}

TEST(UiPrinting, JsonModeSilencesEverythingButRaw) {
  Captured cap;
  const Ui ui = cap.make({.json = true});
  ui.heading("h");
  ui.info("i");
  ui.key_value("k", "v");
  ui.bullet("b");
  ui.record("r", {{"k", "v"}});
  ui.table({"A"}, {{"1"}});
  ui.blank_line();
  ui.success("s");
  ui.warning("w");
  ui.failure_line("f");
  ui.raw("/some/path");
  EXPECT_EQ(cap.out.str(), "/some/path\n");
  EXPECT_EQ(cap.err.str(), "");
}

TEST(UiPrinting, PathValuesShowTheirDisplayForm) {
  Captured cap;
  const Ui ui = cap.make({.ci = true});
  ui.key_value("path", std::filesystem::path("/tmp/bad\xff"));
  EXPECT_EQ(cap.out.str(), "path: /tmp/bad\xef\xbf\xbd\n");
}

TEST(PlainTable, PadsToByteWidthsTwoBlanksApartKeepingTrailingBlanks) {
  EXPECT_EQ(plain_table({"Registry", "Source"}, {{"a", "b"}}),
            "Registry  Source\n"
            "a         b     \n");
  EXPECT_EQ(plain_table({}, {{"a"}}), "");
  // Rows may be short, empty or longer than the header line.
  EXPECT_EQ(plain_table({"A", "B"}, {{"long"}, {}, {"x", "y", "extra"}}),
            "A     B\n"
            "long\n"
            "\n"
            "x     y  extra\n");
  // Widths count bytes while the fill counts characters: é is two bytes wide.
  EXPECT_EQ(plain_table({"N"}, {{"\xc3\xa9"}}), "N \n\xc3\xa9 \n");
}

TEST(BoxedTable, DrawsALightGridSizedByDisplayWidth) {
  EXPECT_EQ(boxed_table({"Registry", "Source"}, {{"a", "b"}, {"\xe6\x97\xa5\xe6\x9c\xac"}}),
            "┌──────────┬────────┐\n"
            "│ Registry │ Source │\n"
            "├──────────┼────────┤\n"
            "│ a        │ b      │\n"
            "├──────────┼────────┤\n"
            "│ 日本     │        │\n"
            "└──────────┴────────┘\n");
  EXPECT_EQ(boxed_table({"Only"}, {}),
            "┌──────┐\n"
            "│ Only │\n"
            "└──────┘\n");
}

TEST(UiTable, ChoosesTheFormByModeAndPrintsNoStylesInside) {
  Captured human;
  human.make({}).table({"A"}, {{"1"}});
  EXPECT_EQ(human.out.str(), boxed_table({"A"}, {{"1"}}));
  Captured plain;
  plain.make({.ci = true}).table({"A"}, {{"1"}});
  EXPECT_EQ(plain.out.str(), "A\n1\n");
}

TEST(Styling, DecisionFollowsTerminalAndEnvironment) {
  using O = std::optional<std::string_view>;
  const O unset;
  struct Case {
    bool tty;
    O no_color, term, clicolor, force;
    bool styled;
  };
  const Case cases[] = {
      {true, unset, "xterm", unset, unset, true},
      {false, unset, "xterm", unset, unset, false},
      {true, "1", "xterm", unset, unset, false},
      {true, "", "xterm", unset, unset, false},  // set, even if empty
      {true, unset, unset, unset, unset, false},
      {true, unset, "dumb", unset, unset, false},
      {true, unset, "xterm", "0", unset, false},
      {true, unset, "xterm", "1", unset, true},
      {false, unset, unset, unset, "1", true},
      {false, "1", "dumb", "0", "yes", true},
      {false, unset, "xterm", unset, "0", false},
      {true, unset, "xterm", unset, "0", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decide_styling(c.tty, c.no_color, c.term, c.clicolor, c.force), c.styled)
        << c.tty << " " << c.no_color.value_or("-") << " " << c.term.value_or("-") << " "
        << c.clicolor.value_or("-") << " " << c.force.value_or("-");
  }
}

TEST(WidthClass, DependsOnColumnsInHumanModeOnly) {
  EXPECT_EQ(width_class_for_columns(200), WidthClass::wide);
  EXPECT_EQ(width_class_for_columns(120), WidthClass::wide);
  EXPECT_EQ(width_class_for_columns(119), WidthClass::medium);
  EXPECT_EQ(width_class_for_columns(100), WidthClass::medium);
  EXPECT_EQ(width_class_for_columns(99), WidthClass::narrow);
  EXPECT_EQ(width_class_for_columns(std::nullopt), WidthClass::narrow);
  EXPECT_EQ(make_ui({.ci = true}).width_class(), WidthClass::wide);
  EXPECT_EQ(make_ui({.json = true}).width_class(), WidthClass::wide);
}

TEST(FormatTimestamp, ShowsEpochSecondsInUtcInHumanModeOnly) {
  const Ui human = make_ui({});
  const Ui plain = make_ui({.ci = true});
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"0", "1970-01-01 00:00:00 UTC"},
      {"1710000000", "2024-03-09 16:00:00 UTC"},
      {"1709993100", "2024-03-09 14:05:00 UTC"},
      {"+86400", "1970-01-02 00:00:00 UTC"},
      {"-1", "1969-12-31 23:59:59 UTC"},
      {"951782400", "2000-02-29 00:00:00 UTC"},
      {"253402300799", "9999-12-31 23:59:59 UTC"},
      {"9223372036854775807", "1970-01-01 00:00:00 UTC"},   // beyond the calendar
      {"-9223372036854775808", "1970-01-01 00:00:00 UTC"},  // beyond the calendar
      {"9223372036854775808", "9223372036854775808"},       // does not fit in 64 bits
      {"12ab", "12ab"},
      {"", ""},
      {"+", "+"},
      {" 1", " 1"},
      {"1.5", "1.5"},
      {"never", "never"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(human.format_timestamp(c.text), c.shown) << c.text;
    EXPECT_EQ(plain.format_timestamp(c.text), c.text);
  }
}

TEST(Truncate, IsTheUiFormOfScalarTruncation) {
  const Ui ui = make_ui({});
  EXPECT_EQ(ui.truncate("abcdef", 4), "abc\u2026");
  EXPECT_EQ(ui.truncate("abc", 3), "abc");
  EXPECT_EQ(ui.truncate("abc", 1), "\u2026");
}

// Texts a pack or registry could hand the renderer: a window title, a screen clear, an overwritten
// line, a C1 control sequence introducer, a hyperlink, and bytes that are not UTF-8.
const std::vector<std::string> k_hostile_texts = {"\x1b]0;owned\x07",
                                                  "\x1b[2J\x1b[H",
                                                  "ok\rFAKE",
                                                  "\xc2\x9b"
                                                  "31mred",
                                                  "\x9b"
                                                  "31m",
                                                  "\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\",
                                                  "a\x7f\x08",
                                                  "tab\tand\nline"};

// Whether the output holds a byte that could drive the terminal.
bool has_terminal_control(std::string_view text) {
  return text.find_first_of(std::string_view("\x1b\x07\x0d\x9b", 4)) != std::string_view::npos;
}

TEST(UiPrinting, TextFromOutsideReachesNoTerminalControlInAnyMode) {
  for (const Mode mode : {Mode::human, Mode::plain, Mode::json}) {
    for (const std::string& text : k_hostile_texts) {
      Captured cap;
      Ui ui = cap.make({.verbose = 2}, Styling::off);
      ui.mode = mode;
      ui.heading(text);
      ui.info(text);
      ui.key_value(text, text);
      ui.bullet(text);
      ui.record(text, {{text, text}});
      ui.table({"Name", text}, {{text, "x"}});
      ui.success("Created " + text);
      ui.step(text);
      ui.trace(text);
      ui.raw(text);
      ui.warning(text);
      ui.failure_line(text);
      EXPECT_FALSE(has_terminal_control(cap.out.str())) << cap.out.str();
      EXPECT_FALSE(has_terminal_control(cap.err.str())) << cap.err.str();
      EXPECT_TRUE(util::is_valid_utf8(cap.out.str() + cap.err.str()));
    }
  }
}

TEST(UiPrinting, ControlsAreShownEscapedInsideTheRenderersOwnStyling) {
  Captured cap;
  const Ui ui = cap.make({});
  ui.heading("\x1b]0;t\x07x");
  ui.success("Created a\rb\xc2\x9b");
  ui.raw("line one\n\tline two");
  ui.table({"K"}, {{"a\nb"}});
  EXPECT_EQ(cap.out.str(),
            "\x1b[1m\\x1b]0;t\\x07x\x1b[0m\n"
            "\x1b[32m\u2714\x1b[0m Created a\\rb\\u009b\n"
            "line one\n\tline two\n"
            "\u250c\u2500\u2500\u2500\u2500\u2500\u2500\u2510\n"
            "\u2502 K    \u2502\n"
            "\u251c\u2500\u2500\u2500\u2500\u2500\u2500\u2524\n"
            "\u2502 a\\nb \u2502\n"
            "\u2514\u2500\u2500\u2500\u2500\u2500\u2500\u2518\n");
}

}  // namespace
}  // namespace vorla::ui
