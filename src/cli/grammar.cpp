#include "cli/grammar.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "cli/help_format.hpp"
#include "util/unicode.hpp"

namespace vorla::cli {
namespace {

constexpr std::string_view k_bare_occurrence{"\0", 1};

// Text values must be valid UTF-8; paths are taken as the system gives them.
const CLI::Validator& utf8_text() {
  static const CLI::Validator validator(
      [](std::string& value) -> std::string {
        return util::is_valid_utf8(value) ? std::string() : std::string("invalid UTF-8 in value");
      },
      "", "UTF-8");
  return validator;
}

// `--var NAME=VALUE`: an "=" and a name that is not blank.
const CLI::Validator& var_assignment() {
  static const CLI::Validator validator(
      [](std::string& value) -> std::string {
        if (value.find('=') == std::string::npos) return "expected NAME=VALUE";
        if (!policy::parse_var_assignment(value)) return "the variable name must not be empty";
        return {};
      },
      "", "NAME=VALUE");
  return validator;
}

std::uint8_t saturate(std::int64_t count) {
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(count, 0, 255));
}

// Flags take no value; every option except the counted ones may be given once.
CLI::Option* flag(CLI::App& target, const std::string& names, bool& slot) {
  return target.add_flag(names, slot)
      ->disable_flag_override()
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
      ->group(k_global_group);
}

// A command or sub-command: global options given after it reach the top level.
CLI::App* command(CLI::App& parent, const std::string& name, const std::string& about) {
  CLI::App* sub = parent.add_subcommand(name, about);
  sub->fallthrough();
  sub->set_help_flag("-h,--help", "Print help");
  // The version flag exists at the top level only; without a local decoy, fallthrough would
  // hand a later --version to the top level and print the version.
  sub->add_flag_callback("-V,--version",
                         [] { throw CLI::ExtrasError(std::vector<std::string>{"--version"}); })
      ->group("");
  return sub;
}

std::optional<std::string> given(const CLI::Option* opt, const std::string& slot) {
  if (opt->count() == 0) return std::nullopt;
  return slot;
}

}  // namespace

Grammar::Grammar() {
  app.formatter(std::make_shared<HelpFormatter>());
  app.require_subcommand(1);
  app.set_help_flag("-h,--help", "Print help");
  app.set_version_flag("-V,--version", fmt::format("{} {}", k_program_name, k_program_version),
                       "Print version");
  add_globals();
  add_commands();
}

ValueKind Grammar::value_kind(const CLI::Option* option) const {
  const auto found = value_kinds.find(option);
  return found == value_kinds.end() ? ValueKind::text : found->second;
}

CLI::Option* Grammar::value(CLI::App& target, const std::string& names, std::string& slot,
                            const std::string& value_name, ValueKind kind) {
  CLI::Option* option = target.add_option(names, slot)
                            ->type_name(value_name)
                            ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  value_kinds[option] = kind;
  return option;
}

CLI::Option* Grammar::positional(CLI::App& target, const std::string& name, std::string& slot,
                                 ValueKind kind) {
  CLI::Option* option = target.add_option(name, slot);
  value_kinds[option] = kind;
  return option;
}

void Grammar::add_globals() {
  flag(app, "--dry-run", globals.dry_run);
  app.add_flag("-v,--verbose", verbose)->disable_flag_override()->group(k_global_group);
  app.add_flag("-q,--quiet", quiet)->disable_flag_override()->group(k_global_group);
  flag(app, "--json", globals.json);
  config_opt =
      value(app, "--config", config_text, "CONFIG", ValueKind::file)->group(k_global_group);
  value(app, "-C,--cwd", cwd_text, "CWD", ValueKind::directory)->group(k_global_group);
  flag(app, "--ci", globals.ci);
  flag(app, "--non-interactive", globals.non_interactive);
  flag(app, "-y,--yes", globals.yes);
  registry_opt = value(app, "--registry", registry_text, "REGISTRY", ValueKind::registry)
                     ->check(utf8_text())
                     ->group(k_global_group);
  policy_opt = value(app, "--policy", policy_text, "POLICY", ValueKind::policy)
                   ->check(utf8_text())
                   ->group(k_global_group);
}

void Grammar::add_commands() {
  config = command(app, "config", "Read and manage vorla config");
  config->require_subcommand(0, 1);
  config_path = command(*config, "path", "");
  config_list = command(*config, "list", "");
  config_get = command(*config, "get", "");
  positional(*config_get, "KEY", config_key, ValueKind::config_key)->required()->check(utf8_text());
  config_set = command(*config, "set", "");
  positional(*config_set, "ASSIGNMENT", config_assignment, ValueKind::assignment)
      ->required()
      ->check(utf8_text());

  cache = command(app, "cache", "Cache management");
  cache->require_subcommand(0, 1);
  cache_path = command(*cache, "path", "");
  cache_list = command(*cache, "list", "");
  cache_clear = command(*cache, "clear", "");

  doctor = command(app, "doctor", "Tooling and environment checks");
  doctor->require_subcommand(0, 1);
  doctor_fix = command(*doctor, "fix", "Attempt to install missing tools");
  // `--optional` alone must differ from its absence, and the parser stores a bare occurrence
  // as the option's default text: a NUL byte, which no real argument can contain.
  CLI::Option* optional =
      doctor_fix
          ->add_option(
              "--optional",
              [this](const CLI::results_t& values) {
                // Runs once per occurrence, so a repeat is seen here.
                if (++optional_occurrences > 1) {
                  throw CLI::ArgumentMismatch::AtMost("--optional", 1, optional_occurrences);
                }
                optional_tools.emplace();
                for (const auto& v : values) {
                  if (v != k_bare_occurrence) optional_tools->push_back(v);
                }
                return true;
              },
              "")
          ->type_name("TOOL")
          ->expected(0, CLI::detail::expected_max_vector_size)
          ->allow_extra_args()
          ->trigger_on_parse()
          ->default_str(std::string(k_bare_occurrence))
          ->check(utf8_text());
  value_kinds[optional] = ValueKind::tool;
  doctor_fix
      ->add_flag("--force", fix_force, "Reinstall the selected tools even when they are present")
      ->disable_flag_override()
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);

  registry = command(app, "registry", "Registry management");
  registry->require_subcommand(0, 1);
  registry_list = command(*registry, "list", "");
  registry_refresh = command(*registry, "refresh", "");
  registry_add = command(*registry, "add", "");
  positional(*registry_add, "SOURCE", registry_source, ValueKind::directory)
      ->required()
      ->check(utf8_text());
  registry_remove = command(*registry, "remove", "");
  positional(*registry_remove, "REGISTRY", registry_name, ValueKind::registry)
      ->required()
      ->check(utf8_text());

  policy = command(app, "policy", "Policy inspection");
  policy->require_subcommand(0, 1);
  policy_resolve = command(*policy, "resolve",
                           "Show how vorla will resolve registry/policy selectors from flags + "
                           "config");
  policy_list =
      command(*policy, "list", "List cached registries and the policy packs they contain");

  explain = command(app, "explain", "Explain effective resolution");

  init = command(app, "init", "Generate a repository from a policy pack");
  init_path_opt = positional(*init, "PATH", init_path, ValueKind::directory)
                      ->description(
                          "Destination directory. Use \".\" to generate into the current "
                          "directory");
  project_name_opt =
      value(*init, "-n,--project-name", project_name, "PROJECT_NAME")->check(utf8_text());
  spec_opt = value(*init, "-s,--spec", spec, "SPEC")->check(utf8_text());
  project_type_opt = value(*init, "-t,--type", project_type, "PROJECT_TYPE")->check(utf8_text());
  project_lang_opt = value(*init, "-l,--lang", project_lang, "PROJECT_LANG")->check(utf8_text());
  framework_opt = value(*init, "-f,--framework", framework, "FRAMEWORK")->check(utf8_text());
  // A folder path, taken as the system gives it; a missing folder is the layout check's to
  // report, so nothing is checked here.
  pack_dir_opt = value(*init, "--pack-dir", pack_dir, "DIR", ValueKind::directory);
  pack_dir_opt->description(
      "Generate from the pack folder DIR as it is on disk, uncommitted edits included (no "
      "registry, no cache)");
  init->add_option("--var", var_texts,
                   "Set the variable NAME to VALUE, read as the type the pack gives it "
                   "(repeatable; later ones win)")
      ->type_name("NAME=VALUE")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(utf8_text())
      ->check(var_assignment());
  vars_file_opt = value(*init, "--vars-file", vars_file, "PATH", ValueKind::file);
  vars_file_opt->description(
      "Read variables from a TOML file (JSON when the name ends in .json); --var values "
      "replace them");

  setup = command(app, "setup", "Bootstrap repository tooling");
  update = command(app, "update", "Update registries and cached policy packs");
  upgrade = command(app, "upgrade", "Upgrade vorla components");

  help = command(app, "help", "Print this message or the help of the given command");
  CLI::Option* topics = help->add_option("COMMAND", help_topics)->type_name("COMMAND");
  value_kinds[topics] = ValueKind::command;
}

GlobalArgs Grammar::global_args() const {
  GlobalArgs out = globals;
  out.verbose = saturate(verbose);
  out.quiet = saturate(quiet);
  if (config_opt->count() > 0) out.config = std::filesystem::path(config_text);
  out.cwd = std::filesystem::path(cwd_text);
  out.registry = given(registry_opt, registry_text);
  out.policy = given(policy_opt, policy_text);
  return out;
}

Command Grammar::parsed_command() const {
  if (config->parsed()) {
    ConfigArgs args;
    if (config_path->parsed()) args.command = ConfigPathArgs{};
    if (config_list->parsed()) args.command = ConfigListArgs{};
    if (config_get->parsed()) args.command = ConfigGetArgs{config_key};
    if (config_set->parsed()) args.command = ConfigSetArgs{config_assignment};
    return args;
  }
  if (cache->parsed()) {
    CacheArgs args;
    if (cache_path->parsed()) args.command = CachePathArgs{};
    if (cache_list->parsed()) args.command = CacheListArgs{};
    if (cache_clear->parsed()) args.command = CacheClearArgs{};
    return args;
  }
  if (doctor->parsed()) {
    DoctorArgs args;
    if (doctor_fix->parsed()) {
      FixArgs fix;
      fix.optional = optional_tools;
      fix.force = fix_force;
      args.fix = fix;
    }
    return args;
  }
  if (registry->parsed()) {
    RegistryArgs args;
    if (registry_list->parsed()) args.command = RegistryListArgs{};
    if (registry_refresh->parsed()) args.command = RegistryRefreshArgs{};
    if (registry_add->parsed()) args.command = RegistryAddArgs{registry_source};
    if (registry_remove->parsed()) args.command = RegistryRemoveArgs{registry_name};
    return args;
  }
  if (policy->parsed()) {
    PolicyArgs args;
    if (policy_resolve->parsed()) args.command = PolicyResolveArgs{};
    if (policy_list->parsed()) args.command = PolicyListArgs{};
    return args;
  }
  if (explain->parsed()) return ExplainArgs{};
  if (init->parsed()) {
    InitArgs args;
    if (init_path_opt->count() > 0) args.path = std::filesystem::path(init_path);
    args.project_name = given(project_name_opt, project_name);
    args.spec = given(spec_opt, spec);
    args.project_type = given(project_type_opt, project_type);
    args.project_lang = given(project_lang_opt, project_lang);
    args.framework = given(framework_opt, framework);
    if (pack_dir_opt->count() > 0) args.pack_dir = std::filesystem::path(pack_dir);
    for (const auto& text : var_texts) {
      // The grammar's check has already refused texts that do not split.
      if (auto assignment = policy::parse_var_assignment(text)) {
        args.vars.push_back(std::move(*assignment));
      }
    }
    if (vars_file_opt->count() > 0) args.vars_file = std::filesystem::path(vars_file);
    return args;
  }
  if (setup->parsed()) return SetupArgs{};
  if (update->parsed()) return UpdateArgs{};
  return UpgradeArgs{};
}

}  // namespace vorla::cli
