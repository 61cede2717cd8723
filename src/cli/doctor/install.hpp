#pragma once

// Installing missing tools: git through the system's package manager, mise through its signed
// install script.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cli/doctor/tools.hpp"

namespace vorla::cli::doctor {

/// Success, or the reason the installation failed, in words.
using InstallResult = std::expected<void, std::string>;

/// Where the mise installer comes from and who must have signed it. The file is an OpenPGP
/// signed message whose content is the install script; nothing in it runs unless the signature
/// is good and made by the key with this fingerprint.
struct MiseInstaller {
  /// The signed installer, fetched over HTTPS only.
  std::string_view url = "https://mise.jdx.dev/install.sh.sig";
  /// Full fingerprint of the mise release key (key id 0x7413A06D).
  std::string_view fingerprint = "24853EC9F655CE80B48E6C3A8B81C9D17413A06D";
  /// Key server the release key is received from by its fingerprint.
  std::string_view keyserver = "hkps://keys.openpgp.org";
};

/// The published mise installer and release key.
inline constexpr MiseInstaller k_mise_installer{};

/// The first of apt, dnf, yum, pacman and zypper that `sh -c "command -v NAME"` finds, or
/// nullopt when none is found (a probe that cannot start counts as not found).
std::optional<std::string_view> detect_package_manager(const Environment& environment);

/// The command line that would install git ("sudo apt install -y git"), with the package manager
/// found by a search of the environment's PATH instead of the shell probes, so that nothing runs;
/// "no supported package manager found" when none is there.
std::expected<std::string, std::string> planned_package_manager_command(
    const Environment& environment);

/// Installs git with `sudo` and the detected package manager, attached to the terminal; fails
/// with "no supported package manager found", "failed to run sudo: {error}" or "sudo failed".
InstallResult install_with_package_manager(const Environment& environment);

/// Downloads the signed installer into a private temporary directory (under the environment's
/// TMPDIR, else /tmp), verifies it in a throwaway keyring against the release key, and runs the
/// extracted script with `sh` attached to the terminal; any failure (missing curl or gpg,
/// download, key, signature, script) is returned as the reason, and nothing runs unless the
/// signature check passed.
InstallResult install_mise(const Environment& environment,
                           const MiseInstaller& installer = k_mise_installer);

/// Judges gpg's status lines ("[GNUPG:] ..."): nullopt when they report a good, valid signature
/// made by `fingerprint` (the signing key or its primary key) and nothing bad; else why not.
std::optional<std::string> signature_problem(std::string_view status, std::string_view fingerprint);

}  // namespace vorla::cli::doctor
