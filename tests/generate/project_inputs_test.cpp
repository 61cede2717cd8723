#include "generate/project_inputs.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorla::generate {
namespace {

// Sets (or unsets) the author variables for one test and restores them afterwards.
class EnvGuard {
 public:
  EnvGuard() {
    for (const char* name : k_names) {
      const char* v = std::getenv(name);
      m_saved.emplace_back(v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(name);
    }
  }
  ~EnvGuard() {
    for (std::size_t i = 0; i < std::size(k_names); ++i) {
      if (m_saved[i]) {
        ::setenv(k_names[i], m_saved[i]->c_str(), 1);
      } else {
        ::unsetenv(k_names[i]);
      }
    }
  }
  void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

 private:
  static constexpr const char* k_names[] = {"VORLA_AUTHOR", "GIT_AUTHOR_NAME", "USER",
                                            "VORLA_COPYRIGHT_HOLDER"};
  std::vector<std::optional<std::string>> m_saved;
};

TEST(ProjectInputs, DerivesNameForms) {
  struct Case {
    std::string name, kebab, snake, pascal;
  };
  const std::vector<Case> cases = {
      {"My_App-2", "my-app-2", "my_app_2", "MyApp2"},
      {"hello world", "hello world", "hello world", "HelloWorld"},
      {"café-app", "café-app", "café_app", "CafApp"},
      // Full lower-casing: the dotted capital I becomes two characters.
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul", "i\xCC\x87stanbul", "Stanbul"},
      {"ÆGIR_x", "ægir-x", "ægir_x", "GIRX"},
      {"--a__b  9c", "--a--b  9c", "__a__b  9c", "AB9c"},
      {"aBC", "abc", "abc", "ABC"},
      {"", "", "", ""},
  };
  EnvGuard env;
  for (const auto& c : cases) {
    const auto inputs = build_project_inputs(c.name, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(inputs.at("name"), c.name);
    EXPECT_EQ(inputs.at("name_kebab"), c.kebab) << c.name;
    EXPECT_EQ(inputs.at("name_snake"), c.snake) << c.name;
    EXPECT_EQ(inputs.at("name_pascal"), c.pascal) << c.name;
  }
}

TEST(ProjectInputs, KeepsTheNameUntrimmedAndAddsOptionsOnlyWhenGiven) {
  EnvGuard env;
  const auto bare = build_project_inputs("  demo  ", std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(bare.at("name"), "  demo  ");
  EXPECT_FALSE(bare.contains("project_type"));
  EXPECT_FALSE(bare.contains("type"));
  EXPECT_FALSE(bare.contains("lang"));
  EXPECT_FALSE(bare.contains("framework"));

  const auto full = build_project_inputs("demo", "service", "rust", "axum");
  std::vector<std::string> keys;
  for (const auto& [k, v] : full) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"author", "copyright_holder", "framework", "lang",
                                            "name", "name_kebab", "name_pascal", "name_snake",
                                            "project_type", "type"}));
  EXPECT_EQ(full.at("project_type"), "service");
  EXPECT_EQ(full.at("type"), "service");
  EXPECT_EQ(full.at("lang"), "rust");
  EXPECT_EQ(full.at("framework"), "axum");
}

TEST(ProjectInputs, TakesAuthorFromTheFirstUsableVariable) {
  struct Case {
    std::optional<std::string> vorla_author, git_author, user, holder;
    std::string author, copyright_holder;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "Unknown Author", "Unknown Author"},
      {"   ", std::nullopt, "ann", std::nullopt, "ann", "ann"},
      {" Ada ", "Grace", "ann", std::nullopt, " Ada ", " Ada "},
      {std::nullopt, "Grace", "ann", std::nullopt, "Grace", "Grace"},
      // Unicode white space only (an ideographic space) is blank too.
      {"\xE3\x80\x80", "\t", "bob", "  ", "bob", "bob"},
      // Bytes that are not UTF-8 count as unset.
      {"\xFF\xFE", std::nullopt, "carol", "\xC3", "carol", "carol"},
      {std::nullopt, std::nullopt, std::nullopt, "ACME Ltd", "Unknown Author", "ACME Ltd"},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    if (c.vorla_author) env.set("VORLA_AUTHOR", *c.vorla_author);
    if (c.git_author) env.set("GIT_AUTHOR_NAME", *c.git_author);
    if (c.user) env.set("USER", *c.user);
    if (c.holder) env.set("VORLA_COPYRIGHT_HOLDER", *c.holder);
    const auto inputs = build_project_inputs("x", std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(inputs.at("author"), c.author);
    EXPECT_EQ(inputs.at("copyright_holder"), c.copyright_holder);
  }
}

}  // namespace
}  // namespace vorla::generate
