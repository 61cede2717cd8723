#include "cli/doctor/install.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "errors/error.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace vorla::cli::doctor {
namespace {

namespace fs = std::filesystem;

// A package manager and what `sudo` runs to install git with it.
struct PackageManager {
  std::string_view name;
  std::array<std::string_view, 4> install_git;
};

// Probed in this order; the first one found wins.
constexpr std::array<PackageManager, 5> k_package_managers = {{
    {"apt", {"apt", "install", "-y", "git"}},
    {"dnf", {"dnf", "install", "-y", "git"}},
    {"yum", {"yum", "install", "-y", "git"}},
    {"pacman", {"pacman", "-S", "--noconfirm", "git"}},
    {"zypper", {"zypper", "install", "-y", "git"}},
}};

std::unexpected<std::string> failure(std::string reason) {
  return std::unexpected(std::move(reason));
}

std::string spawn_failure(std::string_view program, const util::SpawnError& error) {
  return fmt::format("failed to run {}: {}", program, errors::os_error_text(error.errno_value));
}

// `what`, followed by the child's own explanation when it wrote one: the last line it wrote to
// standard error, since gpg tells of every step before the one that failed.
std::string with_child_message(std::string_view what, const util::ProcessResult& result) {
  const std::string message = util::decode_output(result.stderr_bytes);
  std::string_view last = util::trim(message);
  if (const auto newline = last.rfind('\n'); newline != std::string_view::npos) {
    last = util::trim(last.substr(newline + 1));
  }
  if (last.empty()) return std::string(what);
  return fmt::format("{}: {}", what, last);
}

// Runs a helper program quietly; only a start failure is an error here.
std::expected<util::ProcessResult, std::string> run_captured(std::string_view program,
                                                             std::vector<std::string> args,
                                                             const Environment& environment) {
  auto result = util::run_process({.program = std::string(program),
                                   .args = std::move(args),
                                   .working_dir = std::nullopt,
                                   .environment = environment});
  if (!result) return failure(spawn_failure(program, result.error()));
  return std::move(*result);
}

// Runs a program on the user's terminal so that it can ask for a password and show progress.
InstallResult run_attached(std::string_view program, std::vector<std::string> args,
                           const Environment& environment) {
  const auto result = util::run_process({.program = std::string(program),
                                         .args = std::move(args),
                                         .working_dir = std::nullopt,
                                         .environment = environment,
                                         .stdin_mode = util::StdinMode::inherit,
                                         .stdout_mode = util::StreamMode::inherit,
                                         .stderr_mode = util::StreamMode::inherit});
  if (!result) return failure(spawn_failure(program, result.error()));
  if (!result->success()) return failure(fmt::format("{} failed", program));
  return {};
}

// A directory only this user can enter, removed with its content when it goes out of scope.
// Private, so that nobody can swap the verified script before it runs.
class PrivateDir {
 public:
  static std::expected<PrivateDir, std::string> create(const fs::path& base) {
    std::string templ = (base / "vorla-mise-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) {
      return failure("could not create a private temporary directory: " +
                     errors::os_error_text(errno));
    }
    return PrivateDir(fs::path(templ));
  }

  PrivateDir(PrivateDir&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}
  PrivateDir& operator=(PrivateDir&&) = delete;
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;
  ~PrivateDir() {
    if (m_path.empty()) return;
    std::error_code ec;
    fs::remove_all(m_path, ec);
  }

  const fs::path& path() const { return m_path; }

 private:
  explicit PrivateDir(fs::path path) : m_path(std::move(path)) {}
  fs::path m_path;
};

// The temporary folder the environment names in TMPDIR, as the system's own tools choose it.
fs::path temp_base(const Environment& environment) {
  for (const std::string& entry : environment) {
    if (!entry.starts_with("TMPDIR=")) continue;
    const fs::path dir = entry.substr(7);
    if (dir.is_absolute()) return dir;
  }
  return "/tmp";
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  while (!line.empty()) {
    const auto start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const auto end = line.find(' ');
    out.push_back(line.substr(0, end));
    if (end == std::string_view::npos) break;
    line.remove_prefix(end);
  }
  return out;
}

// Receives the release key into the throwaway keyring and extracts the script from the signed
// file; the script is only usable when this returns success.
InstallResult verify_installer(const MiseInstaller& installer, const fs::path& signed_file,
                               const fs::path& script, const Environment& gpg_environment) {
  auto received =
      run_captured("gpg",
                   {"--batch", "--no-tty", "--keyserver", std::string(installer.keyserver),
                    "--recv-keys", std::string(installer.fingerprint)},
                   gpg_environment);
  if (!received) return failure(std::move(received).error());
  if (!received->success()) {
    return failure(with_child_message(
        fmt::format("could not receive the mise release key {}", installer.fingerprint),
        *received));
  }

  auto verified = run_captured("gpg",
                               {"--batch", "--no-tty", "--status-fd", "1", "--output",
                                script.string(), "--decrypt", signed_file.string()},
                               gpg_environment);
  if (!verified) return failure(std::move(verified).error());
  const std::string status = util::decode_output(verified->stdout_bytes);
  if (auto problem = signature_problem(status, installer.fingerprint)) {
    return failure("signature check failed: " + *problem);
  }
  if (!verified->success()) {
    return failure(with_child_message("gpg could not extract the installer", *verified));
  }
  return {};
}

const PackageManager* find_package_manager(const Environment& environment) {
  for (const PackageManager& manager : k_package_managers) {
    const auto probe =
        util::run_process({.program = "sh",
                           .args = {"-c", fmt::format("command -v {}", manager.name)},
                           .working_dir = std::nullopt,
                           .environment = environment});
    if (probe && probe->success()) return &manager;
  }
  return nullptr;
}

// gpg leaves its helper daemons running for the keyring; they must not outlive it.
void stop_gpg_daemons(const Environment& gpg_environment) {
  (void)util::run_process({.program = "gpgconf",
                           .args = {"--kill", "all"},
                           .working_dir = std::nullopt,
                           .environment = gpg_environment});
}

}  // namespace

std::optional<std::string_view> detect_package_manager(const Environment& environment) {
  const PackageManager* manager = find_package_manager(environment);
  if (manager == nullptr) return std::nullopt;
  return manager->name;
}

std::expected<std::string, std::string> planned_package_manager_command(
    const Environment& environment) {
  for (const PackageManager& manager : k_package_managers) {
    if (!util::find_program(manager.name, environment)) continue;
    return fmt::format("sudo {}", fmt::join(manager.install_git, " "));
  }
  return failure("no supported package manager found");
}

InstallResult install_with_package_manager(const Environment& environment) {
  const PackageManager* manager = find_package_manager(environment);
  if (manager == nullptr) return failure("no supported package manager found");
  return run_attached("sudo", {manager->install_git.begin(), manager->install_git.end()},
                      environment);
}

InstallResult install_mise(const Environment& environment, const MiseInstaller& installer) {
  auto dir = PrivateDir::create(temp_base(environment));
  if (!dir) return failure(std::move(dir).error());
  const fs::path signed_file = dir->path() / "install.sh.sig";
  const fs::path script = dir->path() / "install.sh";
  const fs::path keyring = dir->path() / "gnupg";

  auto download = run_captured("curl",
                               {"--proto", "=https", "--tlsv1.2", "-fsSL", "-o",
                                signed_file.string(), std::string(installer.url)},
                               environment);
  if (!download) return failure(std::move(download).error());
  if (!download->success()) {
    return failure(
        with_child_message(fmt::format("could not download {}", installer.url), *download));
  }

  // gpg warns about a home directory that others could enter; keep it as private as its parent.
  if (::mkdir(keyring.c_str(), 0700) != 0) {
    return failure("could not create a private keyring: " + errors::os_error_text(errno));
  }
  static constexpr std::array<std::string_view, 1> k_gnupg_home = {"GNUPGHOME"};
  Environment gpg_environment = util::environment_without(environment, k_gnupg_home);
  gpg_environment.push_back("GNUPGHOME=" + keyring.string());

  const InstallResult verified = verify_installer(installer, signed_file, script, gpg_environment);
  stop_gpg_daemons(gpg_environment);
  if (!verified) return verified;

  return run_attached("sh", {script.string()}, environment);
}

std::optional<std::string> signature_problem(std::string_view status,
                                             std::string_view fingerprint) {
  static constexpr std::string_view k_prefix = "[GNUPG:] ";
  bool good = false;
  bool by_expected_key = false;
  std::optional<std::string> other_signer;
  while (!status.empty()) {
    const auto end = status.find('\n');
    std::string_view line = status.substr(0, end);
    status.remove_prefix(end == std::string_view::npos ? status.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with(k_prefix)) continue;
    const auto w = words(line.substr(k_prefix.size()));
    if (w.empty()) continue;
    const std::string_view keyword = w[0];
    if (keyword == "BADSIG") return "bad signature";
    if (keyword == "REVKEYSIG") return "signed by a revoked key";
    if (keyword == "EXPKEYSIG") return "signed by an expired key";
    if (keyword == "EXPSIG") return "the signature has expired";
    if (keyword == "ERRSIG") {
      // ERRSIG <keyid> <pkalgo> <hashalgo> <class> <time> <rc> [<fpr>]; rc 9: no public key.
      std::string_view signer = w.size() > 1 ? w[1] : "?";
      if (w.size() > 7 && w[7] != "-") signer = w[7];
      if (w.size() > 6 && w[6] == "9") return fmt::format("signed by an unknown key {}", signer);
      return "the signature could not be checked";
    }
    if (keyword == "GOODSIG") good = true;
    if (keyword == "VALIDSIG" && w.size() > 1) {
      // VALIDSIG <fpr> <date> <time> <expire> <version> <reserved> <pkalgo> <hash> <class>
      // [<primary fpr>]: a subkey signature names its primary key last.
      const std::string_view signer = w[1];
      const std::string_view primary = w.size() > 10 ? w[10] : signer;
      if (signer == fingerprint || primary == fingerprint) {
        by_expected_key = true;
      } else {
        other_signer = std::string(primary);
      }
    }
  }
  if (other_signer) {
    return fmt::format("signed by key {}, not by the release key {}", *other_signer, fingerprint);
  }
  if (!good || !by_expected_key) return "no valid signature";
  return std::nullopt;
}

}  // namespace vorla::cli::doctor
