#include "settings/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include "util/files.hpp"

namespace vorla::settings {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_app_dir = "vorla";
// Used when the system suggests no size for password-database lookups.
constexpr std::size_t k_default_passwd_buffer = 512;
// Entries larger than this are not plausible; stop growing the buffer there.
constexpr std::size_t k_max_passwd_buffer = std::size_t{1} << 20;

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<fs::path> passwd_home() {
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::size_t size = suggested > 0 ? static_cast<std::size_t>(suggested) : k_default_passwd_buffer;
  for (;;) {
    std::vector<char> buffer(size);
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && size < k_max_passwd_buffer) {
      size *= 2;
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
      return std::nullopt;
    }
    return fs::path(found->pw_dir);
  }
}

// An XDG base counts only when it is absolute; anything else falls back to the home default.
fs::path xdg_base(const std::optional<std::string>& value, const fs::path& fallback) {
  if (value && !value->empty() && value->front() == '/') return fs::path(*value);
  return fallback;
}

}  // namespace

std::optional<fs::path> home_directory() {
  if (auto home = env_value("HOME"); home && !home->empty()) return fs::path(*home);
  return passwd_home();
}

fs::path config_dir_of(const fs::path& config_file) {
  std::string text = config_file.native();
  while (!text.empty() && text.back() == '/') text.pop_back();
  // The empty path and the root have no parent.
  if (text.empty()) return fs::path(".");
  const auto slash = text.rfind('/');
  if (slash == std::string::npos) return fs::path();
  std::string parent = text.substr(0, slash);
  while (!parent.empty() && parent.back() == '/') parent.pop_back();
  if (parent.empty()) return fs::path("/");
  return fs::path(parent);
}

Result<AppPaths> resolve_app_paths(const PathInputs& inputs,
                                   const std::optional<fs::path>& config_path) {
  if (!inputs.home) {
    return fail(AppError(ErrorKind::config_invalid)
                    .with_detail("reason", "failed to resolve project directories"));
  }
  const fs::path config_base = xdg_base(inputs.xdg_config_home, *inputs.home / ".config");
  const fs::path cache_base = xdg_base(inputs.xdg_cache_home, *inputs.home / ".cache");

  AppPaths paths;
  paths.config_dir = config_base / k_app_dir;
  paths.cache_dir = cache_base / k_app_dir;
  paths.config_file = paths.config_dir / "config.toml";
  paths.state_dir = paths.cache_dir / "state";
  paths.state_file = paths.state_dir / "state.json";
  paths.registries_dir = paths.cache_dir / "registries";
  if (config_path) {
    paths.config_file = *config_path;
    paths.config_dir = config_dir_of(*config_path);
  }
  return paths;
}

Result<AppPaths> resolve_app_paths(const std::optional<fs::path>& config_path) {
  PathInputs inputs;
  inputs.home = home_directory();
  inputs.xdg_config_home = env_value("XDG_CONFIG_HOME");
  inputs.xdg_cache_home = env_value("XDG_CACHE_HOME");
  return resolve_app_paths(inputs, config_path);
}

fs::path registry_cache_dir(const AppPaths& paths, std::string_view registry_id) {
  return paths.registries_dir / registry_id;
}

fs::path staging_dir(const AppPaths& paths) { return paths.cache_dir / "tmp"; }

namespace {

Result<bool> remove_tree_if_present(const fs::path& dir) {
  if (!util::path_exists(dir)) return false;
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) {
    return fail(AppError(ErrorKind::io_failure).with_detail("path", dir).with_detail("error", ec));
  }
  return true;
}

}  // namespace

Result<bool> remove_registry_cache_dir(const AppPaths& paths, std::string_view registry_id) {
  return remove_tree_if_present(registry_cache_dir(paths, registry_id));
}

Result<void> remove_registries_dir(const AppPaths& paths) {
  VORLA_TRY(remove_tree_if_present(paths.registries_dir));
  return {};
}

}  // namespace vorla::settings
