/*
 * Table-driven tests of the UTF-8 and text helpers: validation, scalar counting, repair, encoding,
 * display width, truncation, trimming and padding, control escaping and full case mapping. Each
 * row pairs an input with its expected result. The input is streamed into the failure message so a
 * failing row can be found.
 */
#include "util/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/text.hpp"

namespace vorla::util {
namespace {

TEST(Utf8, ValidityRejectsOverlongsSurrogatesAndOutOfRangeValues) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80", true},
      {"\xc0\xaf", false},          // overlong "/"
      {"\xe0\x80\xaf", false},      // overlong, three bytes
      {"\xed\xa0\x80", false},      // surrogate U+D800
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xe2\x82", false},          // cut short
      {"\x80", false},              // stray continuation byte
      {"\xff", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(Utf8, CountsScalarsWithEachMalformedByteAsOne) {
  EXPECT_EQ(scalar_count(""), 0u);
  EXPECT_EQ(scalar_count("abc"), 3u);
  EXPECT_EQ(scalar_count("caf\xc3\xa9"), 4u);
  EXPECT_EQ(scalar_count("\xf0\x9f\x98\x80x"), 2u);
  // The literal is split because "\xfe" followed by "b" would otherwise read as a single hex
  // escape. The count is 1 + 1 + 1 + 1 = 4, with each bad byte counting as one.
  EXPECT_EQ(scalar_count("a\xff\xfe"
                         "b"),
            4u);
}

TEST(Utf8, ReplacesEachMalformedByteForDisplay) {
  EXPECT_EQ(to_valid_utf8("ok \xc3\xa9"), "ok \xc3\xa9");
  // The cut-short sequence \xe2\x82 gives two replacements, one for each byte.
  EXPECT_EQ(to_valid_utf8("a\xff\xe2\x82"), "a\uFFFD\uFFFD\uFFFD");
}

TEST(Utf8, EncodesEveryLength) {
  for (const char32_t c : {U'a', U'\u00e9', U'\u65e5', U'\U0001F600'}) {
    std::string text;
    append_utf8(text, c);
    // Decoding at offset 0 must give back the same scalar and consume exactly the bytes that were
    // appended.
    const Utf8Step step = decode_utf8(text, 0);
    EXPECT_TRUE(step.valid);
    EXPECT_EQ(step.scalar, c);
    EXPECT_EQ(step.length, text.size());
  }
}

TEST(DisplayWidth, CountsWideCharactersTwiceAndMarksNotAtAll) {
  struct Case {
    std::string text;
    std::size_t width;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xe6\x97\xa5\xe6\x9c\xac", 4},  // 日本: wide
      {"\xef\xbc\xa1", 2},              // Ａ: fullwidth
      {"e\xcc\x81", 1},                 // e + combining acute
      {"caf\xc3\xa9", 4},               // precomposed é
      {"\xea\xb0\x80", 2},              // 가: Hangul syllable
      {"a\xe2\x80\x8b"
       "b",
       2},                      // zero-width space
      {"\xf0\x9f\x98\x80", 2},  // emoji
      {"\xe2\x94\x80", 1},      // box drawing stays narrow
  };
  for (const Case& c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.text;
}

TEST(Truncate, CutsByScalarsAndEndsWithAnEllipsis) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  // Truncation keeps max - 1 scalars and adds an ellipsis, for example "abcdef" with max 4 gives
  // "abc" plus the ellipsis. A text that already fits is returned unchanged, and max 0 still
  // yields the ellipsis unless the text is empty.
  const Case cases[] = {
      {"abcdef", 4, "abc\u2026"},
      {"abc", 3, "abc"},
      {"abc", 1, "\u2026"},
      {"abc", 0, "\u2026"},
      {"", 0, ""},
      {"a", 1, "a"},
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 2, "\xe6\x97\xa5\u2026"},  // scalars, not bytes
      {"caf\xc3\xa9", 4, "caf\xc3\xa9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(truncate_scalars(c.text, c.max), c.expected) << c.text << " to " << c.max;
  }
}

TEST(TextHelpers, CaseFoldTrimAndPad) {
  // Only ASCII letters are lowered; the bytes of É are left as they are.
  EXPECT_EQ(ascii_lower("YeS \xc3\x89"), "yes \xc3\x89");
  EXPECT_TRUE(iequals_ascii("YES", "yes"));
  EXPECT_FALSE(iequals_ascii("yes", "ye"));
  EXPECT_EQ(trim(" \t value \r\n"), "value");
  EXPECT_EQ(trim("   "), "");
  // Padding counts scalars, so é counts as one and gets two spaces to reach 3. Text already longer
  // than the width is not cut.
  EXPECT_EQ(pad_scalars("\xc3\xa9", 3), "\xc3\xa9  ");
  EXPECT_EQ(pad_scalars("long", 2), "long");
}

TEST(TextHelpers, EscapeControlsShowsEveryControlVisiblyAndOnlyOnce) {
  struct Case {
    std::string text, escaped, keeping_line_feeds;
  };
  const Case cases[] = {
      {"plain text / \\ kept", "plain text / \\ kept", "plain text / \\ kept"},
      {std::string("a\0b", 3), "a\\x00b", "a\\x00b"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07", "\\x1b]0;title\\x07"},
      {"one\ntwo\tx\r", "one\\ntwo\\tx\\r", "one\ntwo\tx\\r"},
      {"del\x7f", "del\\u007f", "del\\u007f"},
      {"csi\xc2\x9b"
       "2J caf\xc3\xa9",
       "csi\\u009b2J caf\xc3\xa9", "csi\\u009b2J caf\xc3\xa9"},
      {"bad\xff\xc2", "bad\xef\xbf\xbd\xef\xbf\xbd", "bad\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_controls(c.text), c.escaped) << c.text;
    // line_feed_and_tab keeps \n and \t raw but still escapes \r.
    EXPECT_EQ(escape_controls(c.text, KeptControls::line_feed_and_tab), c.keeping_line_feeds);
    // Escaped text passes through unchanged, so two layers never escape twice.
    EXPECT_EQ(escape_controls(c.escaped), c.escaped);
    EXPECT_EQ(escape_controls(c.keeping_line_feeds, KeptControls::line_feed_and_tab),
              c.keeping_line_feeds);
  }
}

TEST(CaseMapping, FullMappingWithAnAsciiShortcut) {
  struct Case {
    std::string text, lower, upper;
  };
  // ß uppercases to two letters, "SS". İ lowercases to i plus a combining dot above, and
  // uppercasing leaves it unchanged.
  const std::vector<Case> cases = {
      {"My-Project_2", "my-project_2", "MY-PROJECT_2"},
      {"", "", ""},
      {"Stra\xc3\x9f"
       "e",
       "stra\xc3\x9f"
       "e",
       "STRASSE"},
      {"\xc3\x80"
       "B",
       "\xc3\xa0"
       "b",
       "\xc3\x80"
       "B"},
      {"\xc4\xb0", "i\xcc\x87", "\xc4\xb0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lower_full(c.text), c.lower) << c.text;
    EXPECT_EQ(to_upper_full(c.text), c.upper) << c.text;
  }
}

}  // namespace
}  // namespace vorla::util
