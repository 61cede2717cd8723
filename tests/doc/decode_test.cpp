#include "doc/decode.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "doc/text_file.hpp"

namespace vorla::doc {
namespace {

enum class Mode { restricted, restricted_env, unsafe };
inline constexpr WordTable<Mode, 4> k_mode_words{"enum Mode",
                                                 {{{"restricted", Mode::restricted},
                                                   {"safe", Mode::restricted},
                                                   {"restricted-env", Mode::restricted_env},
                                                   {"unsafe", Mode::unsafe}}}};
constexpr const auto& words_of(Mode) { return k_mode_words; }

struct Names {
  static constexpr std::string_view k_doc_type = "struct Names";
  std::vector<std::string> required;
  template <class V>
  void fields(V& v) {
    v.optional("required", required);
  }
  bool operator==(const Names&) const = default;
};

struct Exec {
  static constexpr std::string_view k_doc_type = "struct variant Cmd::Exec";
  static constexpr std::string_view k_tag_word = "exec";
  std::string run;
  template <class V>
  void fields(V& v) {
    v.required("run", run);
  }
  bool operator==(const Exec&) const = default;
};

struct Composite {
  static constexpr std::string_view k_doc_type = "struct variant Cmd::Composite";
  static constexpr std::string_view k_tag_word = "composite";
  std::vector<std::string> steps;
  template <class V>
  void fields(V& v) {
    v.required("steps", steps);
  }
  bool operator==(const Composite&) const = default;
};

struct Cmd {
  static constexpr std::string_view k_doc_type = "internally tagged enum Cmd";
  static constexpr std::string_view k_tag = "kind";
  std::variant<Exec, Composite> form;
  bool operator==(const Cmd&) const = default;
};

struct Doc {
  static constexpr std::string_view k_doc_type = "struct Doc";
  std::uint32_t version = 0;
  std::optional<std::string> name;
  bool flag = true;
  std::int64_t count = 7;
  double ratio = 0.5;
  Mode mode = Mode::unsafe;
  Names names;
  std::vector<Names> list;
  std::map<std::string, Cmd> commands;
  std::map<std::string, Value> vars;

  template <class V>
  void fields(V& v) {
    v.required("version", version);
    v.optional("name", name);
    v.optional("flag", flag);
    v.optional("count", count);
    v.optional("ratio", ratio);
    v.optional("mode", mode);
    v.optional("names", names);
    v.optional("list", list);
    v.optional("commands", commands);
    v.optional("vars", vars);
  }
};

// The last line of a decoding message: the schema phrase after the quoted source.
std::string phrase(const DecodeError& error) {
  const auto pos = error.message.rfind('\n');
  return pos == std::string::npos ? error.message : error.message.substr(pos + 1);
}

std::string first_line(const DecodeError& error) {
  return error.message.substr(0, error.message.find('\n'));
}

TEST(Decode, MessageQuotesTheLineWithACaretUnderTheValue) {
  const auto got = decode<Doc>("# header\nversion = \"x\"\n");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message,
            "TOML parse error at line 2, column 11\n"
            "  |\n"
            "2 | version = \"x\"\n"
            "  |           ^\n"
            "invalid type: string \"x\", expected u32");
}

TEST(Decode, SyntaxErrorsTakeTheSameShape) {
  const auto got = decode<Doc>("version = 1\nname = \n");
  ASSERT_FALSE(got);
  EXPECT_EQ(first_line(got.error()), "TOML parse error at line 2, column 8");
  EXPECT_NE(got.error().message.find("\n2 | name = \n"), std::string::npos);
  EXPECT_NE(got.error().message.find("\n  |        ^\n"), std::string::npos);
}

TEST(Decode, CaretCountsCharactersAndKeepsTabs) {
  const auto tab = decode<Doc>("version = 1\n\tvars = 1\n");
  ASSERT_FALSE(tab);
  EXPECT_EQ(tab.error().message,
            "TOML parse error at line 2, column 9\n"
            "  |\n"
            "2 | \tvars = 1\n"
            "  | \t       ^\n"
            "invalid type: integer `1`, expected a map");

  const auto wide = decode<Doc>("version = 1\nnames = { \"é\" = 0, required = 3 }\n");
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().message,
            "TOML parse error at line 2, column 31\n"
            "  |\n"
            "2 | names = { \"é\" = 0, required = 3 }\n"
            "  |                               ^\n"
            "invalid type: integer `3`, expected a sequence");
}

struct FailureRow {
  const char* document;
  const char* position;  // first line of the message
  const char* phrase;    // last line of the message
};

TEST(Decode, SchemaFailuresNameTheProblemAndItsPosition) {
  const FailureRow rows[] = {
      {"", "TOML parse error at line 1, column 1", "missing field `version`"},
      {"name = 'x'", "TOML parse error at line 1, column 1", "missing field `version`"},
      {"version = -1", "TOML parse error at line 1, column 11",
       "invalid value: integer `-1`, expected u32"},
      {"version = 4294967296", "TOML parse error at line 1, column 11",
       "invalid value: integer `4294967296`, expected u32"},
      {"version = 1.0", "TOML parse error at line 1, column 11",
       "invalid type: floating point `1.0`, expected u32"},
      {"version = true", "TOML parse error at line 1, column 11",
       "invalid type: boolean `true`, expected u32"},
      {"version = 1\nname = 2", "TOML parse error at line 2, column 8",
       "invalid type: integer `2`, expected a string"},
      {"version = 1\nflag = \"yes\"", "TOML parse error at line 2, column 8",
       "invalid type: string \"yes\", expected a boolean"},
      {"version = 1\ncount = 1.5", "TOML parse error at line 2, column 9",
       "invalid type: floating point `1.5`, expected i64"},
      {"version = 1\nratio = 'a\"b'", "TOML parse error at line 2, column 9",
       "invalid type: string \"a\\\"b\", expected f64"},
      {"version = 1\nmode = \"Safe\"", "TOML parse error at line 2, column 8",
       "unknown variant `Safe`, expected one of `restricted`, `safe`, `restricted-env`, "
       "`unsafe`"},
      {"version = 1\nmode = 3", "TOML parse error at line 2, column 8",
       "invalid type: integer `3`, expected enum Mode"},
      {"version = 1\nnames = 3", "TOML parse error at line 2, column 9",
       "invalid type: integer `3`, expected struct Names"},
      {"version = 1\nnames = { required = 'a' }", "TOML parse error at line 2, column 22",
       "invalid type: string \"a\", expected a sequence"},
      {"version = 1\n[names]\nrequired = ['a', 2]", "TOML parse error at line 3, column 18",
       "invalid type: integer `2`, expected a string"},
      {"version = 1\nlist = [{}, []]", "TOML parse error at line 2, column 13",
       "invalid type: sequence, expected struct Names"},
      {"version = 1\nvars = []", "TOML parse error at line 2, column 8",
       "invalid type: sequence, expected a map"},
      {"version = 1\ncommands.x = 'run'", "TOML parse error at line 2, column 14",
       "invalid type: string \"run\", expected internally tagged enum Cmd"},
      {"version = 1\n[commands.x]\nrun = 'a'", "TOML parse error at line 2, column 1",
       "missing field `kind`"},
      {"version = 1\ncommands.x = { kind = 1 }", "TOML parse error at line 2, column 23",
       "invalid type: integer `1`, expected variant identifier"},
      {"version = 1\ncommands.x = { kind = 'Exec', run = 'a' }",
       "TOML parse error at line 2, column 23",
       "unknown variant `Exec`, expected one of `exec`, `composite`"},
      {"version = 1\ncommands.x = { kind = 'exec', steps = ['a'] }",
       "TOML parse error at line 2, column 14", "missing field `run`"},
      {"version = 1\ncommands.x = { kind = 'composite', steps = 'a' }",
       "TOML parse error at line 2, column 44", "invalid type: string \"a\", expected a sequence"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.document);
    const auto got = decode<Doc>(row.document);
    ASSERT_FALSE(got);
    EXPECT_EQ(first_line(got.error()), row.position);
    EXPECT_EQ(phrase(got.error()), row.phrase);
  }
}

TEST(Decode, ReadsEveryFieldKindAndKeepsDefaultsForAbsentKeys) {
  const auto got = decode<Doc>(R"(
version = 4294967295
ratio = 2
mode = "safe"
unknown = { deeply = [1, 2] }

[names]
required = ["a", "b"]
stray = true

[[list]]
required = ["x"]
[[list]]
other = 1

[commands.build]
kind = "exec"
run = "make"
extra = 1
[commands.all]
kind = "composite"
steps = ["build"]

[vars]
text = "t"
nested = { a = 1, b = [1.5, true] }
when = 1979-05-27T07:32:00-08:00
)");
  ASSERT_TRUE(got) << got.error().message;
  const Doc& d = *got;
  EXPECT_EQ(d.version, 4294967295u);
  EXPECT_FALSE(d.name);
  EXPECT_TRUE(d.flag);
  EXPECT_EQ(d.count, 7);
  EXPECT_EQ(d.ratio, 2.0);
  EXPECT_EQ(d.mode, Mode::restricted);
  EXPECT_EQ(d.names.required, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(d.list.size(), 2u);
  EXPECT_EQ(d.list[0].required, std::vector<std::string>{"x"});
  EXPECT_TRUE(d.list[1].required.empty());
  EXPECT_EQ(d.commands.at("build"), Cmd{Exec{"make"}});
  EXPECT_EQ(d.commands.at("all"), Cmd{Composite{{"build"}}});
  EXPECT_EQ(d.vars.at("text"), Value("t"));
  EXPECT_EQ(d.vars.at("nested"), Value(Value::Table{{"a", 1}, {"b", Value::Array{1.5, true}}}));
  EXPECT_EQ(to_rfc3339(*d.vars.at("when").get<DateTime>()), "1979-05-27T07:32:00-08:00");
}

TEST(Decode, InlineAndHeaderTablesReadAlike) {
  const auto inline_form = decode<Doc>("version = 0\nnames = { required = ['a'] }\n");
  const auto header_form = decode<Doc>("version = 0\n[names]\nrequired = ['a']\n");
  ASSERT_TRUE(inline_form);
  ASSERT_TRUE(header_form);
  EXPECT_EQ(inline_form->names, header_form->names);
  EXPECT_EQ(inline_form->names.required, std::vector<std::string>{"a"});
}

TEST(Decode, CollectsUnknownKeysOfEveryTableWithTheirLinesWhenAsked) {
  const std::string text =
      "version = 1\n"       // 1
      "nmae = \"x\"\n"      // 2: top level, near `name`
      "[names]\n"           // 3
      "required = []\n"     // 4
      "requried = []\n"     // 5: nested table
      "[[list]]\n"          // 6
      "extra = 1\n"         // 7: an element of an array of tables
      "[commands.build]\n"  // 8
      "kind = \"exec\"\n"   // 9: the tag is known
      "run = \"make\"\n"    // 10
      "rn = \"x\"\n"        // 11: inside a tagged union
      "[vars]\n"            // 12
      "anything = 1\n"      // 13: variables take any name
      "[comands.test]\n";   // 14: an implicit table
  std::vector<UnknownKey> unknown;
  const auto collected = decode<Doc>(text, &unknown);
  ASSERT_TRUE(collected) << collected.error().message;
  std::vector<std::pair<std::string, std::uint32_t>> got;
  for (const auto& key : unknown) got.emplace_back(key.key, key.where.line);
  std::sort(got.begin(), got.end(),
            [](const auto& a, const auto& b) { return a.second < b.second; });
  const std::vector<std::pair<std::string, std::uint32_t>> expected{
      {"nmae", 2}, {"requried", 5}, {"extra", 7}, {"rn", 11}, {"comands", 14}};
  EXPECT_EQ(got, expected);

  const auto of = [&](std::string_view key) {
    return *std::find_if(unknown.begin(), unknown.end(),
                         [&](const UnknownKey& k) { return k.key == key; });
  };
  EXPECT_EQ(closest_key("nmae", of("nmae").known), "name");
  EXPECT_EQ(closest_key("rn", of("rn").known), "run");
  EXPECT_EQ(closest_key("comands", of("comands").known), "commands");
  EXPECT_EQ(of("requried").known, std::vector<std::string_view>{"required"});

  // The same document read without asking decodes identically.
  EXPECT_EQ(decode<Doc>(text)->commands, collected->commands);
}

TEST(Decode, CollectsUnknownKeysUpToTheFirstProblem) {
  std::vector<UnknownKey> unknown;
  EXPECT_FALSE(decode<Doc>("version = 1\nextra = 1\nflag = 3\nzzz = 2\n", &unknown));
  ASSERT_FALSE(unknown.empty());
  EXPECT_EQ(unknown.front().key, "extra");
}

TEST(ClosestKey, SuggestsOnlyNearKeys) {
  const std::vector<std::string_view> spec{"name", "description",           "project_type",
                                           "lang", "provides_capabilities", "extends"};
  struct Case {
    std::string_view key;
    std::optional<std::string_view> expected;
  };
  const Case cases[] = {
      {"extend", "extends"},           {"Name", "name"},
      {"langauge", std::nullopt},      {"lnag", "lang"},
      {"projecttype", "project_type"}, {"descripton", "description"},
      {"when", std::nullopt},          {"x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(closest_key(c.key, spec), c.expected) << c.key;
  EXPECT_EQ(closest_key("file_set", {"files", "file_sets"}), "file_sets");
}

TEST(Decode, NestingBeyondTheLimitFailsWithAMessage) {
  std::string deep = "version = 1\nvars.v = ";
  for (int i = 0; i < 200; ++i) deep += "{ a = ";
  deep += "1";
  for (int i = 0; i < 200; ++i) deep += " }";
  const auto got = decode<Doc>(deep);
  ASSERT_FALSE(got);
  EXPECT_EQ(first_line(got.error()).rfind("TOML parse error at line 2", 0), 0u);

  std::string dotted = "version = 1\nvars";
  for (int i = 0; i < 300; ++i) dotted += ".a";
  dotted += " = 1\n";
  const auto got_dotted = decode<Doc>(dotted);
  ASSERT_FALSE(got_dotted);
  EXPECT_EQ(phrase(got_dotted.error()), "values nested deeper than 128 levels");
}

TEST(Decode, KeysTooDeepForTheTomlReaderFailBeforeExhaustingTheStack) {
  // Long dotted keys and headers once exhausted the stack inside the TOML reader itself; deep
  // inline tables with dotted keys are bounded by the same check.
  std::string dotted = "version = 1\nvars";
  for (int i = 0; i < 200000; ++i) dotted += ".a";
  dotted += " = 1\n";
  std::string header = "version = 1\n[vars";
  for (int i = 0; i < 200000; ++i) header += ".a";
  header += "]\n";
  std::string inline_tables = "version = 1\nvars.v = ";
  for (int i = 0; i < 250; ++i) inline_tables += "{ a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a = [";
  for (const auto& text : {dotted, header, inline_tables}) {
    const auto got = decode<Doc>(text);
    ASSERT_FALSE(got);
    EXPECT_EQ(first_line(got.error()).rfind("TOML parse error at line 2, column ", 0), 0u)
        << first_line(got.error());
    EXPECT_EQ(phrase(got.error()), "values nested deeper than 128 levels");
  }

  // Dots in values, strings, quoted keys and comments nest nothing.
  std::string shallow = "version = 1\n# " + std::string(3000, '.') + "\nname = \"" +
                        std::string(3000, '.') + "\"\n[vars]\n\"" + std::string(3000, '.') +
                        "\" = '''\n" + std::string(3000, '.') + "'''\nfloats = [";
  for (int i = 0; i < 3000; ++i) shallow += "1.5, ";
  shallow += "]\n[[list]]\nrequired = [\"a.b\"]\n";
  const auto got = decode<Doc>(shallow);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->vars.at("floats").get<Value::Array>()->size(), 3000u);
  EXPECT_EQ(got->list.size(), 1u);
}

TEST(Decode, NonAsciiCharactersWhereTheReaderLooksForWhiteSpaceAreNotWhiteSpace) {
  // The reader's white-space table mishandles some of these characters (see fuzz/CMakeLists.txt);
  // they must read as ordinary text after a line-ending backslash and as an error after a value.
  const auto continued =
      decode<Doc>("version = 1\nname = \"\"\"a \\\n  \xc3\xa9\xe2\xba\x80\xef\xb8\xb0x\"\"\"\n");
  ASSERT_TRUE(continued) << continued.error().message;
  EXPECT_EQ(continued->name, "a \xc3\xa9\xe2\xba\x80\xef\xb8\xb0x");
  for (const std::string character : {"\xc3\xa9", "\xe2\xba\x80", "\xef\xb8\xb0"}) {
    const auto after_value = decode<Doc>("version = 1 " + character + "\n");
    ASSERT_FALSE(after_value);
    EXPECT_EQ(first_line(after_value.error()), "TOML parse error at line 1, column 13");
  }
}

TEST(Value, EqualityIsTomlEquality) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const DateTime offset{DateTime::Date{1979, 5, 27}, DateTime::Time{7, 32, 0, 0}, 0};
  DateTime shifted = offset;
  shifted.offset_minutes = 60;
  DateTime local = offset;
  local.offset_minutes.reset();
  struct Row {
    Value a;
    Value b;
    bool equal;
  };
  const Row rows[] = {
      {Value("a"), Value("a"), true},
      {Value("a"), Value("A"), false},
      {Value(1), Value(1), true},
      {Value(1), Value(1.0), false},
      {Value(1.0), Value(1.0), true},
      {Value(0.0), Value(-0.0), true},
      {Value(nan), Value(nan), false},
      {Value(true), Value("true"), false},
      {Value(offset), Value(offset), true},
      {Value(offset), Value(shifted), false},
      {Value(offset), Value(local), false},
      {Value(Value::Array{1, "x"}), Value(Value::Array{1, "x"}), true},
      {Value(Value::Array{1, "x"}), Value(Value::Array{"x", 1}), false},
      {Value(Value::Table{{"a", 1}, {"b", 2}}), Value(Value::Table{{"b", 2}, {"a", 1}}), true},
      {Value(Value::Table{{"a", 1}}), Value(Value::Table{{"a", 1}, {"b", 2}}), false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.a == row.b, row.equal)
        << describe_unexpected(row.a) << " vs " << describe_unexpected(row.b);
  }
}

TEST(Value, DateTimesPrintAsRfc3339) {
  const auto got = decode<Doc>(
      "version = 0\n[vars]\nd = 1979-05-27\nt = 00:32:00.999999\nl = 1979-05-27T07:32:00\n"
      "o = 1979-05-27T00:32:00.5+05:30\nz = 1979-05-27T07:32:00Z\n");
  ASSERT_TRUE(got) << got.error().message;
  const auto text = [&](const char* key) { return to_rfc3339(*got->vars.at(key).get<DateTime>()); };
  EXPECT_EQ(text("d"), "1979-05-27");
  EXPECT_EQ(text("t"), "00:32:00.999999");
  EXPECT_EQ(text("l"), "1979-05-27T07:32:00");
  EXPECT_EQ(text("o"), "1979-05-27T00:32:00.5+05:30");
  EXPECT_EQ(text("z"), "1979-05-27T07:32:00Z");
}

class TextFile : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = std::filesystem::temp_directory_path() /
            ("vorla-doc-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }
  std::filesystem::path m_dir;
};

TEST_F(TextFile, DistinguishesMissingFromUnreadableAndInvalidUtf8) {
  const auto missing = read_text_file(m_dir / "absent.toml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ReadFailure::Kind::not_found);
  EXPECT_EQ(missing.error().error, "No such file or directory (os error 2)");

  const auto directory = read_text_file(m_dir);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().kind, ReadFailure::Kind::other);
  EXPECT_EQ(directory.error().error, "Is a directory (os error 21)");

  std::ofstream(m_dir / "latin1.toml") << "name = \"caf\xE9\"\n";
  const auto latin1 = read_text_file(m_dir / "latin1.toml");
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error().kind, ReadFailure::Kind::other);
  EXPECT_EQ(latin1.error().error, "stream did not contain valid UTF-8");

  std::ofstream(m_dir / "ok.toml") << "name = \"café\"\n";
  EXPECT_EQ(read_text_file(m_dir / "ok.toml"), "name = \"café\"\n");
}

// Documents from registries and packs: regular files only (links followed unless refused), at
// most 1 MiB; nothing that could block, never end or exhaust memory is read.
TEST_F(TextFile, DocumentsMustBeBoundedRegularFiles) {
  std::ofstream(m_dir / "doc.toml") << "a = 1\n";
  std::filesystem::create_symlink("doc.toml", m_dir / "link.toml");
  std::filesystem::create_symlink("/dev/zero", m_dir / "zero.toml");
  ASSERT_EQ(::mkfifo((m_dir / "fifo.toml").c_str(), 0600), 0);
  std::ofstream(m_dir / "big.toml") << std::string(k_max_document_bytes + 1, '#');
  std::ofstream(m_dir / "limit.toml") << std::string(k_max_document_bytes, '#');

  struct Case {
    const char* file;
    Links links;
    ReadFailure::Kind kind;  // `other` with an empty error: read fine
    const char* error;
  };
  const Case cases[] = {
      {"doc.toml", Links::refuse, ReadFailure::Kind::other, ""},
      {"link.toml", Links::follow, ReadFailure::Kind::other, ""},
      {"limit.toml", Links::follow, ReadFailure::Kind::other, ""},
      {"link.toml", Links::refuse, ReadFailure::Kind::refused,
       "a symbolic link, not a regular file"},
      {"zero.toml", Links::follow, ReadFailure::Kind::refused, "not a regular file"},
      {"fifo.toml", Links::follow, ReadFailure::Kind::refused, "not a regular file"},
      {"big.toml", Links::follow, ReadFailure::Kind::refused, "larger than 1048576 bytes"},
      {".", Links::follow, ReadFailure::Kind::other, "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto read = read_document(m_dir / c.file, c.links);
    if (*c.error == '\0') {
      EXPECT_TRUE(read.has_value()) << read.error().error;
      continue;
    }
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, c.kind);
    EXPECT_EQ(read.error().error, c.error);
  }
}

TEST_F(TextFile, TheUsersOwnFilesAreReadWithABound) {
  const auto endless = read_text_file("/dev/zero");
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().kind, ReadFailure::Kind::refused);
  EXPECT_EQ(endless.error().error, "larger than 16777216 bytes");
}

}  // namespace
}  // namespace vorla::doc
