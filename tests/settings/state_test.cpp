#include "settings/state.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "support/file_size_limit.hpp"
#include "support/git_fixture.hpp"

namespace vorla::settings {
namespace {

namespace fs = std::filesystem;
using test::FileSizeLimit;
using test::read_file_text;
using test::ScratchDir;
using test::write_file;

State sample_state() {
  State state;
  CachedRegistryState& acme = state.registries["acme.tools"];
  acme.org = "acme";
  acme.name = "tools";
  acme.source = "/srv/git/acme/tools";
  acme.resolved_ref = "0123456789abcdef0123456789abcdef01234567";
  acme.added_at = "1700000000";
  acme.last_sync_at = "1700000500";
  acme.packs["web"] = CachedPackState{PackType::embedded, std::nullopt, std::nullopt,
                                      std::nullopt,       "1700000000", "1700000500"};
  acme.packs["ext"] = CachedPackState{PackType::external,
                                      "https://example.com/ext.git",
                                      "v1",
                                      "89abcdef0123456789abcdef0123456789abcdef",
                                      "1700000000",
                                      "1700000500"};
  CachedRegistryState& bare = state.registries["a.bare"];
  bare.source = "https://example.com/\"quoted\"\n\xC3\xA9";
  return state;
}

// Keys of records in table order, maps in key order, nulls kept, {} for empty maps, no final
// line feed.
constexpr std::string_view k_sample_json = R"({
  "registries": {
    "a.bare": {
      "org": null,
      "name": null,
      "source": "https://example.com/\"quoted\"\n)"
                                           "\xC3\xA9"
                                           R"(",
      "ref": null,
      "resolved_ref": null,
      "added_at": null,
      "last_sync_at": null,
      "packs": {}
    },
    "acme.tools": {
      "org": "acme",
      "name": "tools",
      "source": "/srv/git/acme/tools",
      "ref": null,
      "resolved_ref": "0123456789abcdef0123456789abcdef01234567",
      "added_at": "1700000000",
      "last_sync_at": "1700000500",
      "packs": {
        "ext": {
          "pack_type": "external",
          "source": "https://example.com/ext.git",
          "ref": "v1",
          "resolved_ref": "89abcdef0123456789abcdef0123456789abcdef",
          "added_at": "1700000000",
          "last_sync_at": "1700000500"
        },
        "web": {
          "pack_type": "embedded",
          "source": null,
          "ref": null,
          "resolved_ref": null,
          "added_at": "1700000000",
          "last_sync_at": "1700000500"
        }
      }
    }
  }
})";

TEST(StateJson, WritesTheExactPrettyDocumentAndRoundTripsIt) {
  ScratchDir dir;
  const fs::path file = dir / "cache/vorla/state/state.json";
  ASSERT_TRUE(save_state(file, sample_state()));
  const std::string written = read_file_text(file);
  EXPECT_EQ(written, k_sample_json);

  const auto loaded = load_state(file);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, sample_state());
  ASSERT_TRUE(save_state(file, *loaded));
  EXPECT_EQ(read_file_text(file), written);
}

TEST(StateJson, EmptyStateIsThreeLines) {
  const auto text = state_to_json(State{});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\n  \"registries\": {}\n}");
}

TEST(StateJson, TextThatIsNotUtf8CannotBeWritten) {
  State state;
  state.registries["x.y"].source = "bad\xff";
  const auto text = state_to_json(state);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind(), ErrorKind::state_invalid);
  ASSERT_NE(text.error().detail("error"), nullptr);
}

TEST(LoadState, MissingFileIsEmptyAndCreatesNothing) {
  ScratchDir dir;
  const auto state = load_state(dir / "state/state.json");
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->registries.empty());
  EXPECT_FALSE(fs::exists(dir / "state"));
}

TEST(LoadState, AbsentAndNullOptionalsAreUnsetAndUnknownKeysIgnored) {
  ScratchDir dir;
  write_file(dir / "state.json", R"({
    "version": 3,
    "registries": {
      "r.one": {"source": "/a", "org": null, "extra": [1, 2]},
      "r.two": {"source": "/b", "resolved_ref": null, "ref": "main",
                "packs": {"p": {"pack_type": "embedded", "colour": "red"}}}
    }
  })");
  const auto state = load_state(dir / "state.json");
  ASSERT_TRUE(state);
  State expected;
  expected.registries["r.one"].source = "/a";
  expected.registries["r.two"].source = "/b";
  expected.registries["r.two"].ref = "main";
  expected.registries["r.two"].packs["p"] = CachedPackState{};
  EXPECT_EQ(*state, expected);
}

TEST(LoadState, InvalidDocumentsAreStateInvalidNamingFileAndCause) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"registries": {"a.b": {"org": "a"}}})", "missing field `source` at /registries/a.b"},
      {R"({"registries": {"a.b": {"source": "/s", "packs": {"p": {"pack_type": "git"}}}}})",
       "unknown variant `git`, expected `embedded` or `external` at "
       "/registries/a.b/packs/p/pack_type"},
      {R"({"registries": {"a.b": {"source": "/s", "packs": {"p": {}}}}})",
       "missing field `pack_type` at /registries/a.b/packs/p"},
      {R"({"registries": {"a/b": {"source": 7}}})",
       "invalid type: number, expected a string at /registries/a~1b/source"},
      {R"({"registries": []})", "invalid type: array, expected a map at /registries"},
      {R"([])", "invalid type: array, expected a state document at /"},
      {R"({"registries": {"a.b": {"source": "/s", "last_sync_at": 12}}})",
       "invalid type: number, expected a string at /registries/a.b/last_sync_at"},
      {"{\"registries\": {",
       "parse error at line 1, column 17: syntax error while parsing object "
       "key - unexpected end of input; expected string literal"},
  };
  ScratchDir dir;
  const fs::path file = dir / "state.json";
  for (const auto& c : cases) {
    write_file(file, c.text);
    const auto state = load_state(file);
    ASSERT_FALSE(state) << c.text;
    EXPECT_EQ(
        state.error(),
        AppError(ErrorKind::state_invalid).with_detail("path", file).with_detail("error", c.error))
        << c.text;
  }
}

TEST(LoadState, UnreadableFileIsStateInvalid) {
  ScratchDir dir;
  fs::create_directories(dir / "state.json");
  const auto state = load_state(dir / "state.json");
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), AppError(ErrorKind::state_invalid)
                               .with_detail("path", dir / "state.json")
                               .with_detail("error", "Is a directory (os error 21)"));
}

TEST(SaveState, FailuresLeaveThePreviousFileIntact) {
  ScratchDir dir;
  const fs::path file = dir / "state/state.json";
  ASSERT_TRUE(save_state(file, State{}));
  const std::string previous = read_file_text(file);

  Result<void> result;
  {
    FileSizeLimit limit(8);
    result = save_state(file, sample_state());
  }
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), AppError(ErrorKind::io_failure)
                                .with_detail("path", file)
                                .with_detail("error", "File too large (os error 27)"));
  EXPECT_EQ(read_file_text(file), previous);
}

TEST(SaveState, DirectoryThatCannotBeCreatedIsIoFailureNamingIt) {
  ScratchDir dir;
  write_file(dir / "cache", "not a directory");
  const auto result = save_state(dir / "cache/state/state.json", State{});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), AppError(ErrorKind::io_failure)
                                .with_detail("path", dir / "cache/state")
                                .with_detail("error", "Not a directory (os error 20)"));
}

TEST(RegistryIdForSource, PrefersCachedIdInIdOrderThenHeuristic) {
  State state;
  state.registries["zeta.main"].source = "/srv/shared";
  state.registries["alpha.main"].source = "/srv/shared";
  state.registries["acme.tools"].source = "/srv/git/acme/tools";

  EXPECT_EQ(cached_id_for_source(state, "/srv/shared"), "alpha.main");
  EXPECT_EQ(cached_id_for_source(state, "/srv/shared/"), std::nullopt);
  EXPECT_EQ(registry_id_for_source(state, "/srv/git/acme/tools"), "acme.tools");
  EXPECT_EQ(registry_id_for_source(state, "/srv/git/other/repo.git"), "other.repo");
  EXPECT_EQ(registry_id_for_source(state, "/"), std::nullopt);
}

TEST(EpochSecondsText, IsTheCurrentTimeInDecimalSeconds) {
  // The same clock as the code under test: time() reads a coarser clock that can lag a second
  // behind at a second boundary.
  const auto now_seconds = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const long long before = now_seconds();
  const std::string text = epoch_seconds_text();
  const long long after = now_seconds();
  ASSERT_FALSE(text.empty());
  for (const char c : text) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c))) << text;
  const long long value = std::stoll(text);
  EXPECT_GE(value, before);
  EXPECT_LE(value, after);
}

}  // namespace
}  // namespace vorla::settings
