// Runs every case of tests/jinja/corpus/*.json through the engine, configured the way the
// template renderer configures it, and compares output or error kind, and the message where
// the case gives one.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "jinja/jinja.hpp"
#include "support/jinja_json.hpp"

namespace {

using nlohmann::ordered_json;

// One corpus entry; file keeps the JSON file's stem for failure messages, and expect holds output
// or error, with message optional.
struct Case {
  std::string file;
  std::string name;
  std::string template_name;
  std::string source;
  ordered_json context;
  ordered_json expect;
};

// Escaping follows the template name: html, htm or xml after one .j2/.jinja2/.jinja is dropped.
bool autoescape_for(std::string_view name) {
  // Only the first matching suffix is dropped: page.html.j2 becomes page.html and escapes, while
  // page.html.j2.j2 becomes page.html.j2 and does not.
  for (std::string_view suffix : {".j2", ".jinja2", ".jinja"}) {
    if (name.ends_with(suffix)) {
      name.remove_suffix(suffix.size());
      break;
    }
  }
  // The extension comes from the last path part only: dir.html/readme has no dot there and gives
  // false.
  auto slash = name.rfind('/');
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  auto dot = base.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view ext = base.substr(dot + 1);
  return ext == "html" || ext == "htm" || ext == "xml";
}

// Reads every .json file in the corpus directory; each holds an array of cases, and at() throws if
// a case lacks one of the five keys.
std::vector<Case> load_corpus() {
  std::vector<Case> cases;
  std::filesystem::path dir = std::filesystem::path(VORLA_SOURCE_DIR) / "tests/jinja/corpus";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  // directory_iterator order is unspecified; sorting keeps the case order the same across runs.
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    for (const auto& c : ordered_json::parse(text.str())) {
      cases.push_back(Case{path.stem().string(), c.at("name").get<std::string>(),
                           c.at("template_name").get<std::string>(),
                           c.at("source").get<std::string>(), c.at("context"), c.at("expect")});
    }
  }
  return cases;
}

const std::vector<Case>& corpus() {
  // Loaded once and shared by the instantiation and the presence check.
  static const std::vector<Case> cases = load_corpus();
  return cases;
}

class Conformance : public ::testing::TestWithParam<Case> {};

TEST_P(Conformance, MatchesExpectation) {
  const Case& c = GetParam();
  jinja::Options options;
  options.trim_blocks = true;
  options.lstrip_blocks = true;
  options.keep_trailing_newline = true;
  options.strict_undefined = true;
  options.autoescape = autoescape_for;
  jinja::Environment env(options);

  // Output and error are joined into one string with their kind in front, so a case that expects
  // output but gets an error fails in one comparison that shows both.
  std::string outcome;
  std::string message;
  auto tmpl = env.compile(c.template_name, c.source);
  if (!tmpl) {
    outcome = "error " + tmpl.error().kind_name();
    message = tmpl.error().message;
  } else {
    auto text = tmpl->render(vorla::test::json_to_value(c.context));
    if (text) {
      outcome = "output " + *text;
    } else {
      outcome = "error " + text.error().kind_name();
      message = text.error().message;
    }
  }
  // A case that gives output is checked for it; otherwise its error kind is expected.
  std::string expected = c.expect.contains("output")
                             ? "output " + c.expect["output"].get<std::string>()
                             : "error " + c.expect["error"].get<std::string>();
  EXPECT_EQ(outcome, expected) << c.file << ": " << c.source << "\nmessage: " << message;
  // The message is compared only when the case gives one.
  if (c.expect.contains("message")) {
    EXPECT_EQ(message, c.expect["message"].get<std::string>()) << c.file << ": " << c.source;
  }
}

// Each test is named after its case, so case names must be unique across the corpus and use only
// characters gtest allows in test names.
INSTANTIATE_TEST_SUITE_P(Corpus, Conformance, ::testing::ValuesIn(corpus()),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           return param.param.name;
                         });

TEST(ConformanceCorpus, IsPresent) {
  // A missing corpus would make the suite above pass vacuously.
  EXPECT_FALSE(corpus().empty());
}

}  // namespace
