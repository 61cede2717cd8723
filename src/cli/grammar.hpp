#pragma once

// The one definition of vorla's command-line grammar: a CLI11 App with every command, sub-command
// and option, and the storage slots it parses into. The parser runs it; the build-time generator
// of the manual page and the shell completions walks the same tree.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/commands/cache.hpp"
#include "cli/commands/config.hpp"
#include "cli/commands/doctor.hpp"
#include "cli/commands/explain.hpp"
#include "cli/commands/init.hpp"
#include "cli/commands/placeholders.hpp"
#include "cli/commands/policy.hpp"
#include "cli/commands/registry.hpp"
#include "cli/run_context.hpp"

namespace vorla::cli {

/// Program name, version and about text as shown by help and `--version`.
inline constexpr std::string_view k_program_name = "vorla";
inline constexpr std::string_view k_program_version = "0.1.0";
inline constexpr std::string_view k_program_about = "Policy-driven repository generation";

/// One of the ten commands with its arguments.
using Command = std::variant<ConfigArgs, CacheArgs, DoctorArgs, RegistryArgs, PolicyArgs,
                             ExplainArgs, InitArgs, SetupArgs, UpdateArgs, UpgradeArgs>;

/// What a value of an option or positional argument names, for shell completion.
enum class ValueKind {
  text,        ///< free text: nothing to offer
  file,        ///< a file path
  directory,   ///< a folder path
  registry,    ///< a registry id of the user's cache
  policy,      ///< a policy pack name of the user's cache
  command,     ///< a command word of the grammar (help topics)
  tool,        ///< a tool name `doctor fix` knows
  config_key,  ///< a key `config get` reads
  assignment,  ///< `KEY=VALUE` for `config set`
};

/// The grammar tree and every storage slot it writes into; built whole by the constructor.
struct Grammar {
  Grammar();
  Grammar(const Grammar&) = delete;
  Grammar& operator=(const Grammar&) = delete;

  /// What the value of an option or positional names (text for anything not listed).
  ValueKind value_kind(const CLI::Option* option) const;

  /// The global options as parsed; call after a successful parse.
  GlobalArgs global_args() const;
  /// The chosen command with its arguments; call after a successful parse.
  Command parsed_command() const;

  CLI::App app{std::string(k_program_about), std::string(k_program_name)};
  std::map<const CLI::Option*, ValueKind> value_kinds;

  std::int64_t verbose = 0;
  std::int64_t quiet = 0;
  GlobalArgs globals;
  std::string config_text;
  std::string cwd_text = ".";
  std::string registry_text;
  std::string policy_text;
  CLI::Option* config_opt = nullptr;
  CLI::Option* registry_opt = nullptr;
  CLI::Option* policy_opt = nullptr;

  CLI::App* config = nullptr;
  CLI::App* config_path = nullptr;
  CLI::App* config_list = nullptr;
  CLI::App* config_get = nullptr;
  CLI::App* config_set = nullptr;
  std::string config_key;
  std::string config_assignment;

  CLI::App* cache = nullptr;
  CLI::App* cache_path = nullptr;
  CLI::App* cache_list = nullptr;
  CLI::App* cache_clear = nullptr;

  CLI::App* doctor = nullptr;
  CLI::App* doctor_fix = nullptr;
  std::optional<std::vector<std::string>> optional_tools;
  std::size_t optional_occurrences = 0;
  bool fix_force = false;

  CLI::App* registry = nullptr;
  CLI::App* registry_list = nullptr;
  CLI::App* registry_refresh = nullptr;
  CLI::App* registry_add = nullptr;
  CLI::App* registry_remove = nullptr;
  std::string registry_source;
  std::string registry_name;

  CLI::App* policy = nullptr;
  CLI::App* policy_resolve = nullptr;
  CLI::App* policy_list = nullptr;

  CLI::App* explain = nullptr;

  CLI::App* init = nullptr;
  std::string init_path;
  std::string project_name;
  std::string spec;
  std::string project_type;
  std::string project_lang;
  std::string framework;
  std::string pack_dir;
  std::vector<std::string> var_texts;
  std::string vars_file;
  CLI::Option* init_path_opt = nullptr;
  CLI::Option* project_name_opt = nullptr;
  CLI::Option* spec_opt = nullptr;
  CLI::Option* project_type_opt = nullptr;
  CLI::Option* project_lang_opt = nullptr;
  CLI::Option* framework_opt = nullptr;
  CLI::Option* pack_dir_opt = nullptr;
  CLI::Option* vars_file_opt = nullptr;

  CLI::App* setup = nullptr;
  CLI::App* update = nullptr;
  CLI::App* upgrade = nullptr;

  CLI::App* help = nullptr;
  std::vector<std::string> help_topics;

 private:
  void add_globals();
  void add_commands();
  CLI::Option* value(CLI::App& target, const std::string& names, std::string& slot,
                     const std::string& value_name, ValueKind kind = ValueKind::text);
  CLI::Option* positional(CLI::App& target, const std::string& name, std::string& slot,
                          ValueKind kind);
};

}  // namespace vorla::cli
