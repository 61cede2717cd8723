#pragma once

// A user's world in a temporary folder for tests that drive the built executable: a home
// directory, a working directory, and an environment that points the program at them only.

#include <filesystem>
#include <string>
#include <vector>

#include "support/git_fixture.hpp"
#include "support/run_binary.hpp"

namespace vorla::test {

/// A temporary home (`home/`) and working directory (`work/`) for one test.
class TempHome {
 public:
  /// Creates both directories; nothing else exists until the program writes it.
  TempHome() {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(work());
  }

  /// The scratch folder holding everything of this test.
  const std::filesystem::path& root() const { return m_dir.path(); }
  /// The home directory handed to the program.
  std::filesystem::path home() const { return m_dir / "home"; }
  /// The working directory the program starts in.
  std::filesystem::path work() const { return m_dir / "work"; }
  /// The default configuration file under this home.
  std::filesystem::path config_file() const { return home() / ".config/vorla/config.toml"; }
  /// The default cache state file under this home.
  std::filesystem::path state_file() const { return home() / ".cache/vorla/state/state.json"; }

  /// Options that run a program in `work()` with HOME set to `home()`, no XDG overrides and no
  /// forced colour; `extra` entries override these.
  RunOptions options(const RunOptions& extra = {}) const {
    RunOptions options;
    options.cwd = extra.cwd.empty() ? work() : extra.cwd;
    options.env = {{"HOME", home().string()},
                   {"XDG_CONFIG_HOME", std::nullopt},
                   {"XDG_CACHE_HOME", std::nullopt},
                   {"CLICOLOR_FORCE", std::nullopt}};
    for (const auto& [name, value] : extra.env) options.env[name] = value;
    return options;
  }

  /// Runs a program with this home's options.
  RunResult run(const std::filesystem::path& program, const std::vector<std::string>& args,
                const RunOptions& extra = {}) const {
    return run_binary(program, args, options(extra));
  }

 private:
  ScratchDir m_dir;
};

}  // namespace vorla::test
