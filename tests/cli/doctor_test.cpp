// `doctor` and `doctor fix` against stub programs: each test puts sh scripts named git, mise,
// sudo, apt, curl, gpg, ... first on a private PATH; every stub appends its command line to a log,
// so the tests can check exactly what was run. No test reaches the real sudo or package manager.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/doctor/doctor.hpp"
#include "cli/doctor/install.hpp"
#include "cli/doctor/tools.hpp"
#include "support/pty.hpp"
#include "support/temp_home.hpp"
#include "util/process.hpp"

namespace vorla {
namespace {

namespace fs = std::filesystem;
using cli::doctor::Environment;
using cli::doctor::OptionalSelection;
using cli::doctor::Reinstall;
using cli::doctor::ToolCheck;
using cli::doctor::ToolKind;
using test::ScratchDir;

const fs::path k_vorla = VORLA_BINARY;
const std::string k_release_key(cli::doctor::k_mise_installer.fingerprint);
const std::string k_not_found = "No such file or directory (os error 2)";

// A private PATH holding only stub programs, a log of their command lines ("name|arg|arg"), and
// a temporary folder the installer is pointed at.
class Toolbox {
 public:
  Toolbox() {
    fs::create_directories(bin());
    fs::create_directories(tmp());
  }

  fs::path bin() const { return m_dir / "bin"; }
  fs::path tmp() const { return m_dir / "tmp"; }
  fs::path root() const { return m_dir.path(); }
  fs::path log() const { return m_dir / "calls.log"; }

  // A program that records its command line and then runs `body` (a sh script; $STUB_LOG is the
  // log). Stubs run /bin/sh by absolute path, so they need nothing from PATH.
  void stub(std::string_view name, std::string_view body = "") const {
    const fs::path file = bin() / name;
    test::write_file(file, std::string("#!/bin/sh\n{ printf '%s' '") + std::string(name) +
                               "'; for a in \"$@\"; do printf '|%s' \"$a\"; done; echo; } "
                               ">> \"$STUB_LOG\"\n" +
                               std::string(body) + "\n");
    fs::permissions(file, fs::perms::owner_all);
  }

  // The system's own program under this name, for the few things stubs cannot do with builtins.
  void link(std::string_view name) const {
    for (const char* dir : {"/usr/bin", "/bin"}) {
      const fs::path real = fs::path(dir) / name;
      if (fs::exists(real)) {
        fs::create_symlink(real, bin() / name);
        return;
      }
    }
    ADD_FAILURE() << "no " << name << " on this system";
  }

  // A `sh` that records its command line and hands over to the real shell.
  void logging_shell() const { stub("sh", "exec /bin/sh \"$@\""); }

  // `git --version` and `mise --version` succeed.
  void both_tools() const {
    stub("git", "echo 'git version 2.43.0'");
    stub("mise", "echo '2024.12.6 linux-x64'");
  }

  Environment environment() const {
    static constexpr std::string_view k_replaced[] = {"PATH", "TMPDIR", "STUB_LOG", "GNUPGHOME"};
    Environment env = util::environment_without(util::current_environment(), k_replaced);
    env.push_back("PATH=" + bin().string());
    env.push_back("TMPDIR=" + tmp().string());
    env.push_back("STUB_LOG=" + log().string());
    return env;
  }

  // Options for running the built executable with this PATH.
  test::RunOptions run_options() const {
    return {{},
            {{"PATH", bin().string()}, {"TMPDIR", tmp().string()}, {"STUB_LOG", log().string()}}};
  }

  // The logged command lines, with the installer's private folder shown as {tmp}.
  std::vector<std::string> calls() const {
    const std::string prefix = (tmp() / "vorla-mise-").string();
    std::vector<std::string> lines;
    std::istringstream in(test::read_file_text(log()));
    for (std::string line; std::getline(in, line);) {
      for (auto pos = line.find(prefix); pos != std::string::npos; pos = line.find(prefix)) {
        line.replace(pos, prefix.size() + 6, "{tmp}");
      }
      lines.push_back(line);
    }
    return lines;
  }

  bool tmp_is_empty() const { return fs::is_empty(tmp()); }

 private:
  ScratchDir m_dir;
};

// A Ui writing unstyled human-mode lines into strings.
struct Captured {
  std::ostringstream out;
  std::ostringstream err;
  ui::Ui ui() {
    return ui::Ui{.interactive = false,
                  .mode = ui::Mode::human,
                  .level = ui::Level::normal,
                  .output = {&out, &err, ui::Styling::off}};
  }
};

const std::vector<std::string> k_probes = {
    "sh|-c|command -v apt",    "sh|-c|command -v dnf",    "sh|-c|command -v yum",
    "sh|-c|command -v pacman", "sh|-c|command -v zypper",
};

std::vector<std::string> first_probes(std::size_t count) {
  return {k_probes.begin(), k_probes.begin() + static_cast<std::ptrdiff_t>(count)};
}

// ---------------------------------------------------------------------------------------------
// check_tools

TEST(CheckTools, ReportsEachOutcomeWithItsDetail) {
  struct Case {
    std::string name;
    std::string git_body;  // empty: no git at all
    ToolCheck git;
  };
  const std::vector<Case> cases = {
      {"version",
       "printf 'git version 2.43.0\\n\\n'",
       {"git", ToolKind::git, false, true, "git version 2.43.0"}},
      {"failure with message",
       "echo '  fatal: broken install  ' >&2; echo out; exit 3",
       {"git", ToolKind::git, false, false, "fatal: broken install"}},
      {"silent failure", "exit 1", {"git", ToolKind::git, false, false, "git command failed"}},
      {"killed", "kill -9 $$", {"git", ToolKind::git, false, false, "git command failed"}},
      {"invalid UTF-8", "printf 'v\\377\\n'", {"git", ToolKind::git, false, true, "v\xEF\xBF\xBD"}},
      {"missing",
       "",
       {"git", ToolKind::git, false, false, "not available on PATH: " + k_not_found}},
  };
  for (const Case& c : cases) {
    Toolbox box;
    if (!c.git_body.empty()) box.stub("git", c.git_body);
    const auto checks = cli::doctor::check_tools(box.environment());
    ASSERT_EQ(checks.size(), 2u) << c.name;
    EXPECT_EQ(checks[0], c.git) << c.name;
    EXPECT_EQ(checks[1], (ToolCheck{"mise", ToolKind::mise, true, false,
                                    "not available on PATH: " + k_not_found}))
        << c.name;
    if (!c.git_body.empty()) {
      EXPECT_EQ(box.calls(), std::vector<std::string>{"git|--version"}) << c.name;
    }
  }
}

TEST(CheckTools, RunsTheToolWithStdinClosedAndReportsAFileItCannotExecute) {
  Toolbox box;
  // A tool waiting for input must see end of file at once rather than hang.
  box.stub("git", "if read -r line; then echo 'read something'; else echo 'stdin closed'; fi");
  test::write_file(box.bin() / "mise", "#!/bin/sh\necho never\n");
  fs::permissions(box.bin() / "mise", fs::perms::owner_read | fs::perms::owner_write);

  const auto checks = cli::doctor::check_tools(box.environment());
  EXPECT_EQ(checks[0].detail, "stdin closed");
  EXPECT_FALSE(checks[1].ok);
  EXPECT_EQ(checks[1].detail, "not available on PATH: Permission denied (os error 13)");
}

// ---------------------------------------------------------------------------------------------
// run_doctor

TEST(RunDoctor, AllToolsPresentPassesEveryCheck) {
  Toolbox box;
  box.both_tools();
  Captured cap;
  EXPECT_TRUE(cli::doctor::run_doctor(cap.ui(), box.environment()));
  EXPECT_EQ(cap.out.str(),
            "Doctor\n\nStatus\n\nRequired tools\n\n✔ git: git version 2.43.0\n\n"
            "Optional tools\n\n✔ mise: 2024.12.6 linux-x64\n\n"
            "Doctor complete\nchecks: 2\nfailed: 0\n\n✔ All checks passed\n");
  EXPECT_EQ(cap.err.str(), "");
}

TEST(RunDoctor, MissingMiseOnlyWarns) {
  Toolbox box;
  box.stub("git", "echo 'git version 2.43.0'");
  Captured cap;
  EXPECT_TRUE(cli::doctor::run_doctor(cap.ui(), box.environment()));
  EXPECT_EQ(cap.out.str(),
            "Doctor\n\nStatus\n\nRequired tools\n\n✔ git: git version 2.43.0\n\n"
            "Optional tools\n\n\nDoctor complete\nchecks: 2\nfailed: 1\n\n");
  EXPECT_EQ(cap.err.str(), "! mise: not available on PATH: " + k_not_found +
                               "\n! Required checks passed, but some optional tools are "
                               "unavailable\n");
}

TEST(RunDoctor, MissingGitFailsWithGitMissingAfterTheReport) {
  for (const bool with_mise : {false, true}) {
    Toolbox box;
    if (with_mise) box.stub("mise", "echo 2024.12.6");
    Captured cap;
    const auto result = cli::doctor::run_doctor(cap.ui(), box.environment());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::git_missing);
    EXPECT_EQ(result.error().details(),
              (std::vector<std::pair<std::string, std::string>>{{"tool", "git"}}));
    const std::string optional_line = with_mise ? "✔ mise: 2024.12.6\n" : "";
    EXPECT_EQ(cap.out.str(),
              "Doctor\n\nStatus\n\nRequired tools\n\n\nOptional tools\n\n" + optional_line +
                  "\nDoctor complete\nchecks: 2\nfailed: " + (with_mise ? "1" : "2") + "\n\n");
    const std::string git_line = "x git: not available on PATH: " + k_not_found + "\n";
    EXPECT_EQ(
        cap.err.str(),
        with_mise ? git_line : git_line + "! mise: not available on PATH: " + k_not_found + "\n");
  }
}

// ---------------------------------------------------------------------------------------------
// run_doctor_fix

TEST(FixCandidates, SelectionFollowsTheOptionalOptionAndForce) {
  const ToolCheck git_ok{"git", ToolKind::git, false, true, "git version 2"};
  const ToolCheck git_bad{"git", ToolKind::git, false, false, "missing"};
  const ToolCheck mise_ok{"mise", ToolKind::mise, true, true, "2024"};
  const ToolCheck mise_bad{"mise", ToolKind::mise, true, false, "missing"};
  using Names = std::vector<std::string>;
  struct Case {
    std::string name;
    std::vector<ToolCheck> checks;
    OptionalSelection optional;
    Reinstall reinstall;
    std::vector<std::string> expected;
  };
  const auto M = Reinstall::missing_only;
  const auto F = Reinstall::even_present;
  const std::vector<Case> cases = {
      {"required only, git missing", {git_bad, mise_bad}, std::nullopt, M, {"git"}},
      {"required only, git present", {git_ok, mise_bad}, std::nullopt, M, {}},
      {"all tools", {git_bad, mise_bad}, Names{}, M, {"git", "mise"}},
      {"all tools, only mise missing", {git_ok, mise_bad}, Names{}, M, {"mise"}},
      {"named optional", {git_bad, mise_bad}, Names{"mise"}, M, {"mise"}},
      {"required name is ignored", {git_bad, mise_bad}, Names{"git"}, M, {}},
      {"unknown name", {git_bad, mise_bad}, Names{"node", "MISE"}, M, {}},
      {"named and present", {git_bad, mise_ok}, Names{"mise"}, M, {}},
      {"force, required", {git_ok, mise_ok}, std::nullopt, F, {"git"}},
      {"force, all", {git_ok, mise_bad}, Names{}, F, {"git", "mise"}},
      {"force, named", {git_ok, mise_ok}, Names{"mise", "mise"}, F, {"mise"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    for (const auto& check : cli::doctor::fix_candidates(c.checks, c.optional, c.reinstall)) {
      names.push_back(check.name);
    }
    EXPECT_EQ(names, c.expected) << c.name;
  }
}

TEST(RunDoctorFix, NothingToFixNamesWhatWasSelected) {
  struct Case {
    OptionalSelection optional;
    bool mise_present;
    std::string message;
  };
  const std::vector<Case> cases = {
      // mise is missing here, but it is not asked for.
      {std::nullopt, false, "Nothing to fix; all required tools are already present"},
      {std::vector<std::string>{}, true, "Nothing to fix; all tools are already present"},
      {std::vector<std::string>{"mise"}, true,
       "Nothing to fix; selected optional tools are already present"},
  };
  for (const Case& c : cases) {
    Toolbox box;
    box.logging_shell();
    box.stub("git", "echo 'git version 2.43.0'");
    if (c.mise_present) box.stub("mise", "echo 2024.12.6");
    Captured cap;
    EXPECT_TRUE(cli::doctor::run_doctor_fix(cap.ui(), c.optional, Reinstall::missing_only,
                                            box.environment()));
    EXPECT_EQ(cap.out.str(), "Doctor\n\n✔ " + c.message + "\n");
    EXPECT_EQ(cap.err.str(), "");
    // Only the version checks ran; nothing was probed or installed.
    std::vector<std::string> expected = {"git|--version"};
    if (c.mise_present) expected.push_back("mise|--version");
    EXPECT_EQ(box.calls(), expected);
  }
}

TEST(RunDoctorFix, InstallsEverySelectedToolInOrderAndSucceedsDespiteFailures) {
  Toolbox box;
  box.logging_shell();  // no package manager and no curl
  Captured cap;
  EXPECT_TRUE(cli::doctor::run_doctor_fix(cap.ui(), std::vector<std::string>{},
                                          Reinstall::missing_only, box.environment()));
  EXPECT_EQ(cap.out.str(), "Doctor\n\nInstalling git...\nInstalling mise...\n");
  EXPECT_EQ(cap.err.str(),
            "x Failed to install git: no supported package manager found\n"
            "x Failed to install mise: failed to run curl: " +
                k_not_found + "\n");
  EXPECT_EQ(box.calls(), k_probes);
}

TEST(RunDoctorFix, NamedOptionalToolInstallsOnlyThatTool) {
  Toolbox box;
  box.logging_shell();
  box.stub("apt");
  box.stub("sudo");
  box.stub("curl", "echo 'curl: (6) Could not resolve host: mise.jdx.dev' >&2; exit 6");
  Captured cap;
  EXPECT_TRUE(cli::doctor::run_doctor_fix(cap.ui(), std::vector<std::string>{"mise"},
                                          Reinstall::missing_only, box.environment()));
  EXPECT_EQ(cap.out.str(), "Doctor\n\nInstalling mise...\n");
  EXPECT_EQ(cap.err.str(),
            "x Failed to install mise: could not download https://mise.jdx.dev/install.sh.sig: "
            "curl: (6) Could not resolve host: mise.jdx.dev\n");
  EXPECT_EQ(box.calls(),
            (std::vector<std::string>{"curl|--proto|=https|--tlsv1.2|-fsSL|-o|{tmp}/install.sh.sig|"
                                      "https://mise.jdx.dev/install.sh.sig"}));
  EXPECT_TRUE(box.tmp_is_empty());
}

TEST(RunDoctorFix, ForceReinstallsAToolThatIsPresent) {
  Toolbox box;
  box.logging_shell();
  box.stub("git", "echo 'git version 2.43.0'");
  box.stub("mise", "echo 2024.12.6");
  box.stub("dnf");
  box.stub("sudo");
  Captured cap;
  EXPECT_TRUE(cli::doctor::run_doctor_fix(cap.ui(), std::nullopt, Reinstall::even_present,
                                          box.environment()));
  EXPECT_EQ(cap.out.str(), "Doctor\n\nInstalling git...\n✔ Installed git\n");
  EXPECT_EQ(cap.err.str(), "");
  std::vector<std::string> expected = {"git|--version", "mise|--version"};
  for (const auto& probe : first_probes(2)) expected.push_back(probe);
  expected.push_back("sudo|dnf|install|-y|git");
  EXPECT_EQ(box.calls(), expected);
}

// ---------------------------------------------------------------------------------------------
// install_with_package_manager

TEST(InstallWithPackageManager, ProbesInOrderAndRunsSudoWithTheFirstFound) {
  struct Case {
    std::vector<std::string> present;
    std::size_t probes;
    std::string sudo_line;
  };
  const std::vector<Case> cases = {
      {{"apt", "dnf"}, 1, "sudo|apt|install|-y|git"},
      {{"dnf", "yum"}, 2, "sudo|dnf|install|-y|git"},
      {{"yum"}, 3, "sudo|yum|install|-y|git"},
      {{"pacman", "zypper"}, 4, "sudo|pacman|-S|--noconfirm|git"},
      {{"zypper"}, 5, "sudo|zypper|install|-y|git"},
  };
  for (const Case& c : cases) {
    Toolbox box;
    box.logging_shell();
    box.stub("sudo");
    for (const auto& name : c.present) box.stub(name);
    const auto result = cli::doctor::install_with_package_manager(box.environment());
    EXPECT_TRUE(result) << c.sudo_line << ": " << (result ? "" : result.error());
    auto expected = first_probes(c.probes);
    expected.push_back(c.sudo_line);
    // The package manager itself is only run by (the stub) sudo, never directly.
    EXPECT_EQ(box.calls(), expected);
  }
}

TEST(InstallWithPackageManager, FailureTexts) {
  struct Case {
    std::string name;
    bool shell;
    bool apt;
    std::string sudo_body;  // empty: no sudo
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no package manager", true, false, "exit 0", "no supported package manager found"},
      {"no shell to probe with", false, true, "exit 0", "no supported package manager found"},
      {"no sudo", true, true, "", "failed to run sudo: " + k_not_found},
      {"sudo fails", true, true, "exit 1", "sudo failed"},
      {"sudo killed", true, true, "kill -9 $$", "sudo failed"},
  };
  for (const Case& c : cases) {
    Toolbox box;
    if (c.shell) box.logging_shell();
    if (c.apt) box.stub("apt");
    if (!c.sudo_body.empty()) box.stub("sudo", c.sudo_body);
    const auto result = cli::doctor::install_with_package_manager(box.environment());
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
}

TEST(InstallWithPackageManager, SudoRunsOnTheTerminalAndCanAskForAPassword) {
  Toolbox box;
  box.logging_shell();
  box.stub("apt");
  box.stub("sudo",
           "printf '[sudo] password: '; read -r answer\n"
           "[ -t 0 ] && [ -t 1 ] && [ -t 2 ] && echo \"on the terminal, answer $answer\" "
           ">> \"$STUB_LOG\"");
  const Environment env = box.environment();
  auto child = test::PtyProcess::start(
      [&env] { return cli::doctor::install_with_package_manager(env) ? 0 : 1; });
  ASSERT_TRUE(child.expect("[sudo] password: "));
  child.send("hunter2\r");
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(box.calls(),
            (std::vector<std::string>{"sh|-c|command -v apt", "sudo|apt|install|-y|git",
                                      "on the terminal, answer hunter2"}));
}

// ---------------------------------------------------------------------------------------------
// install_mise with a scripted gpg

constexpr std::string_view k_good_status =
    "[GNUPG:] NEWSIG\n"
    "[GNUPG:] KEY_CONSIDERED 24853EC9F655CE80B48E6C3A8B81C9D17413A06D 0\n"
    "[GNUPG:] SIG_ID 2dT1Vb3h9Wz 2024-12-06 1733500000\n"
    "[GNUPG:] GOODSIG 8B81C9D17413A06D mise release key\n"
    "[GNUPG:] VALIDSIG 24853EC9F655CE80B48E6C3A8B81C9D17413A06D 2024-12-06 1733500000 0 4 0 1 10 "
    "00 24853EC9F655CE80B48E6C3A8B81C9D17413A06D\n"
    "[GNUPG:] TRUST_UNDEFINED 0 pgp\n";

// curl writes a signed file; gpg logs its keyring's permissions on --recv-keys (then exits with
// `recv_exit`), and on --decrypt writes an installer that logs "installer ran", prints `status`
// and exits with `decrypt_exit`.
void scripted_installer(const Toolbox& box, std::string_view status, int decrypt_exit,
                        int recv_exit = 0) {
  box.logging_shell();
  box.link("cat");
  box.link("stat");
  box.stub("curl", R"(while [ $# -gt 0 ]; do case "$1" in -o) out="$2"; shift;; esac; shift; done
echo 'signed installer' > "$out")");
  box.stub(
      "gpg",
      std::string(R"(mode=
while [ $# -gt 0 ]; do
  case "$1" in
    --output) out="$2"; shift;;
    --recv-keys) mode=recv;;
    --decrypt) mode=decrypt;;
  esac
  shift
done
if [ "$mode" = recv ]; then
  stat -c '%a %n' "$GNUPGHOME" "${GNUPGHOME%/gnupg}" >> "$STUB_LOG"
  [ )") + std::to_string(recv_exit) +
          R"( -eq 0 ] || printf 'gpg: keybox created\ngpg: keyserver receive failed: No data\n' >&2
  exit )" +
          std::to_string(recv_exit) +
          R"(
fi
echo 'echo installer ran >> "$STUB_LOG"' > "$out"
cat <<'EOF'
)" + std::string(status) +
          R"(EOF
echo 'gpg: some human-readable chatter' >&2
exit )" + std::to_string(decrypt_exit));
  box.stub("gpgconf");
}

const std::vector<std::string> k_download_and_recv = {
    "curl|--proto|=https|--tlsv1.2|-fsSL|-o|{tmp}/install.sh.sig|"
    "https://mise.jdx.dev/install.sh.sig",
    "gpg|--batch|--no-tty|--keyserver|hkps://keys.openpgp.org|--recv-keys|" + k_release_key,
    "700 {tmp}/gnupg",
    "700 {tmp}",
};
const std::string k_decrypt_line =
    "gpg|--batch|--no-tty|--status-fd|1|--output|{tmp}/install.sh|--decrypt|{tmp}/install.sh.sig";

TEST(InstallMise, GoodSignatureByTheReleaseKeyRunsTheExtractedScript) {
  Toolbox box;
  scripted_installer(box, k_good_status, 0);
  const auto result = cli::doctor::install_mise(box.environment());
  EXPECT_TRUE(result) << (result ? "" : result.error());
  auto expected = k_download_and_recv;
  expected.insert(expected.end(),
                  {k_decrypt_line, "gpgconf|--kill|all", "sh|{tmp}/install.sh", "installer ran"});
  EXPECT_EQ(box.calls(), expected);
  EXPECT_TRUE(box.tmp_is_empty());
}

TEST(InstallMise, NothingRunsUnlessTheReleaseKeySignedIt) {
  struct Case {
    std::string name;
    std::string status;
    int exit_code;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"bad signature", "[GNUPG:] NEWSIG\n[GNUPG:] BADSIG 8B81C9D17413A06D mise release key\n", 1,
       "signature check failed: bad signature"},
      {"foreign key not in the keyring",
       "[GNUPG:] NEWSIG\n[GNUPG:] ERRSIG 0123456789ABCDEF 22 10 00 1733500000 9 -\n"
       "[GNUPG:] NO_PUBKEY 0123456789ABCDEF\n",
       2, "signature check failed: signed by an unknown key 0123456789ABCDEF"},
      {"foreign key that verifies",
       "[GNUPG:] NEWSIG\n[GNUPG:] GOODSIG 0123456789ABCDEF someone\n"
       "[GNUPG:] VALIDSIG AAAABBBBCCCCDDDDEEEEFFFF0123456789ABCDEF 2024-12-06 1733500000 0 4 0 22 "
       "10 00 AAAABBBBCCCCDDDDEEEEFFFF0123456789ABCDEF\n",
       0,
       "signature check failed: signed by key AAAABBBBCCCCDDDDEEEEFFFF0123456789ABCDEF, not by "
       "the release key " +
           k_release_key},
      {"not signed at all", "", 2, "signature check failed: no valid signature"},
      {"good signature but gpg fails", std::string(k_good_status), 2,
       "gpg could not extract the installer: gpg: some human-readable chatter"},
  };
  for (const Case& c : cases) {
    Toolbox box;
    scripted_installer(box, c.status, c.exit_code);
    const auto result = cli::doctor::install_mise(box.environment());
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    auto expected = k_download_and_recv;
    expected.insert(expected.end(), {k_decrypt_line, "gpgconf|--kill|all"});
    EXPECT_EQ(box.calls(), expected) << c.name;
    EXPECT_TRUE(box.tmp_is_empty()) << c.name;
  }
}

TEST(InstallMise, MissingProgramsAndFailedStepsAreReported) {
  {
    Toolbox box;
    scripted_installer(box, k_good_status, 0);
    fs::remove(box.bin() / "gpg");
    const auto result = cli::doctor::install_mise(box.environment());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "failed to run gpg: " + k_not_found);
    EXPECT_EQ(box.calls(),
              (std::vector<std::string>{k_download_and_recv[0], "gpgconf|--kill|all"}));
    EXPECT_TRUE(box.tmp_is_empty());
  }
  {
    Toolbox box;
    scripted_installer(box, k_good_status, 0);
    fs::remove(box.bin() / "curl");
    const auto result = cli::doctor::install_mise(box.environment());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "failed to run curl: " + k_not_found);
    EXPECT_EQ(box.calls(), std::vector<std::string>{});
  }
  {
    Toolbox box;
    scripted_installer(box, k_good_status, 0, 2);
    const auto result = cli::doctor::install_mise(box.environment());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "could not receive the mise release key " + k_release_key +
                                  ": gpg: keyserver receive failed: No data");
    auto expected = k_download_and_recv;
    expected.push_back("gpgconf|--kill|all");
    EXPECT_EQ(box.calls(), expected);
    EXPECT_TRUE(box.tmp_is_empty());
  }
  {
    Toolbox box;
    scripted_installer(box, k_good_status, 0);
    box.stub("sh", "exit 1");
    const auto result = cli::doctor::install_mise(box.environment());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "sh failed");
    EXPECT_EQ(box.calls().back(), "sh|{tmp}/install.sh");
  }
}

TEST(SignatureProblem, AcceptsOnlyAGoodValidSignatureByTheKey) {
  const std::string fpr = k_release_key;
  const std::string valid_by =
      "[GNUPG:] VALIDSIG " + fpr + " 2024-12-06 1733500000 0 4 0 1 10 00 " + fpr + "\n";
  const std::string good = "[GNUPG:] GOODSIG 8B81C9D17413A06D mise\n";
  const std::string subkey_valid =
      "[GNUPG:] VALIDSIG 1111222233334444555566667777888899990000 2024-12-06 1733500000 0 4 0 1 "
      "10 00 " +
      fpr + "\n";
  const std::string legacy_valid =  // no primary key field
      "[GNUPG:] VALIDSIG " + fpr + " 2024-12-06 1733500000 0 4 0 1 10 00\n";
  struct Case {
    std::string name;
    std::string status;
    std::optional<std::string> problem;
  };
  const std::vector<Case> cases = {
      {"good", good + valid_by, std::nullopt},
      {"good, CRLF lines", "[GNUPG:] GOODSIG X mise\r\n" + valid_by, std::nullopt},
      {"signed by a subkey of the key", good + subkey_valid, std::nullopt},
      {"without primary key field", good + legacy_valid, std::nullopt},
      {"valid but not good", valid_by, "no valid signature"},
      {"good but not valid", good, "no valid signature"},
      {"nothing", "", "no valid signature"},
      {"status words without the gpg prefix", "GOODSIG X\nVALIDSIG " + fpr + "\n",
       "no valid signature"},
      {"lower-case fingerprint is another text",
       good + "[GNUPG:] VALIDSIG 24853ec9f655ce80b48e6c3a8b81c9d17413a06d\n",
       "signed by key 24853ec9f655ce80b48e6c3a8b81c9d17413a06d, not by the release key " + fpr},
      {"bad", "[GNUPG:] BADSIG 8B81C9D17413A06D mise\n", "bad signature"},
      {"bad among good", good + valid_by + "[GNUPG:] BADSIG 0123 x\n", "bad signature"},
      {"revoked key", "[GNUPG:] REVKEYSIG 8B81 mise\n" + valid_by, "signed by a revoked key"},
      {"expired key", "[GNUPG:] EXPKEYSIG 8B81 mise\n" + valid_by, "signed by an expired key"},
      {"expired signature", "[GNUPG:] EXPSIG 8B81 mise\n" + valid_by, "the signature has expired"},
      {"unknown key with fingerprint",
       "[GNUPG:] ERRSIG 0123456789ABCDEF 22 10 00 1733500000 9 "
       "AAAABBBBCCCCDDDDEEEEFFFF0123456789ABCDEF\n",
       "signed by an unknown key AAAABBBBCCCCDDDDEEEEFFFF0123456789ABCDEF"},
      {"unsupported algorithm", "[GNUPG:] ERRSIG 0123456789ABCDEF 99 10 00 1733500000 4 -\n",
       "the signature could not be checked"},
      {"good plus a foreign signature",
       good + valid_by + good + "[GNUPG:] VALIDSIG AAAA 2024-12-06 1733500000 0 4 0 1 10 00 AAAA\n",
       "signed by key AAAA, not by the release key " + fpr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cli::doctor::signature_problem(c.status, fpr), c.problem) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// install_mise with the real gpg: a key made for the test stands in for the release key, and the
// keyserver is replaced by an import of that key.

class RealGpg : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/gpg") || !fs::exists("/usr/bin/gpgconf")) {
      GTEST_SKIP() << "gpg is not installed";
    }
    fs::create_directories(m_keys / "home");
    fs::permissions(m_keys / "home", fs::perms::owner_all);
    m_release = make_key("Release <release@example.org>");
    m_stranger = make_key("Stranger <stranger@example.org>");
    test::write_file(m_keys / "script.sh", "echo installer ran >> \"$STUB_LOG\"\n");
  }

  void TearDown() override {
    (void)util::run_process({.program = "/usr/bin/gpgconf",
                             .args = {"--kill", "all"},
                             .working_dir = std::nullopt,
                             .environment = key_env()});
  }

  Environment key_env() const {
    static constexpr std::string_view k_replaced[] = {"GNUPGHOME"};
    Environment env = util::environment_without(util::current_environment(), k_replaced);
    env.push_back("GNUPGHOME=" + (m_keys / "home").string());
    return env;
  }

  std::string gpg(std::vector<std::string> args) const {
    args.insert(args.begin(),
                {"--batch", "--no-tty", "--pinentry-mode", "loopback", "--passphrase", ""});
    const auto result = util::run_process({.program = "/usr/bin/gpg",
                                           .args = args,
                                           .working_dir = std::nullopt,
                                           .environment = key_env()});
    EXPECT_TRUE(result && result->success())
        << (result ? util::decode_output(result->stderr_bytes) : "gpg did not start");
    return result ? result->stdout_bytes : std::string();
  }

  // A new signing key; returns its fingerprint.
  std::string make_key(const std::string& uid) const {
    gpg({"--quick-generate-key", uid, "ed25519", "sign", "never"});
    const std::string listing = gpg({"--with-colons", "--fingerprint", uid});
    const auto fpr = listing.find("\nfpr:");
    if (fpr == std::string::npos) return {};
    const auto start = listing.find_first_not_of(':', fpr + 5);
    return listing.substr(start, listing.find(':', start) - start);
  }

  // The signed installer as `signer` makes it.
  fs::path sign(const std::string& signer, const std::string& name) const {
    const fs::path out = m_keys / name;
    gpg({"--local-user", signer, "--output", out.string(), "--clearsign",
         (m_keys / "script.sh").string()});
    return out;
  }

  // curl hands out `signed_file`; gpg's --recv-keys imports `published` instead of asking a
  // keyserver; everything else is the real gpg.
  void prepare(const Toolbox& box, const fs::path& signed_file, const std::string& published) {
    const fs::path key_file = m_keys / (published + ".asc");
    test::write_file(key_file, gpg({"--armor", "--export", published}));
    box.logging_shell();
    box.link("cat");
    box.link("gpgconf");
    box.link("gpg-agent");
    box.link("dirmngr");
    box.stub("curl",
             "while [ $# -gt 0 ]; do case \"$1\" in -o) out=\"$2\"; shift;; esac; shift; "
             "done\ncat '" +
                 signed_file.string() + "' > \"$out\"");
    box.stub("gpg", "case \" $* \" in *' --recv-keys '*) exec /usr/bin/gpg --batch --import '" +
                        key_file.string() + "';; esac\nexec /usr/bin/gpg \"$@\"");
  }

  cli::doctor::InstallResult install(const Toolbox& box) const {
    cli::doctor::MiseInstaller installer;
    installer.fingerprint = m_release;
    return cli::doctor::install_mise(box.environment(), installer);
  }

  ScratchDir m_dir;
  fs::path m_keys = m_dir / "keys";
  std::string m_release;
  std::string m_stranger;
};

TEST_F(RealGpg, GoodSignatureRunsTheInstaller) {
  Toolbox box;
  prepare(box, sign(m_release, "good.sig"), m_release);
  const auto result = install(box);
  EXPECT_TRUE(result) << (result ? "" : result.error());
  EXPECT_EQ(box.calls().back(), "installer ran");
  EXPECT_TRUE(box.tmp_is_empty());
}

TEST_F(RealGpg, TamperedOrForeignSignaturesRunNothing) {
  const fs::path good = sign(m_release, "good.sig");
  std::string tampered_text = test::read_file_text(good);
  const auto pos = tampered_text.find("installer ran");
  ASSERT_NE(pos, std::string::npos);
  tampered_text.replace(pos, 9, "evil code");
  const fs::path tampered = m_keys / "tampered.sig";
  test::write_file(tampered, tampered_text);
  const fs::path foreign = sign(m_stranger, "foreign.sig");

  struct Case {
    std::string name;
    fs::path file;
    std::string published;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"tampered", tampered, m_release, "signature check failed: bad signature"},
      {"foreign, unknown", foreign, m_release,
       "signature check failed: signed by an unknown key " + m_stranger},
      {"foreign, served as the release key", foreign, m_stranger,
       "signature check failed: signed by key " + m_stranger + ", not by the release key " +
           m_release},
  };
  for (const Case& c : cases) {
    Toolbox box;
    prepare(box, c.file, c.published);
    const auto result = install(box);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error_start) << c.name;
    for (const auto& line : box.calls()) EXPECT_NE(line, "installer ran") << c.name;
    EXPECT_TRUE(box.tmp_is_empty()) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// The command through the built executable

TEST(DoctorCommand, MissingGitExitsWithTheToolingStatus) {
  Toolbox box;
  box.stub("mise", "echo 2024.12.6");
  test::TempHome home;
  const auto result = home.run(k_vorla, {"doctor", "--ci"}, box.run_options());
  EXPECT_EQ(result.exit_code, 30);
  EXPECT_EQ(result.out,
            "Doctor\n\nStatus\n\nRequired tools\n\n\nOptional tools\n\nmise: 2024.12.6\n\n"
            "Doctor complete\nchecks: 2\nfailed: 1\n\n");
  EXPECT_EQ(result.err, "git: not available on PATH: " + k_not_found +
                            "\ngit is missing (E9001)\n  tool: git\n");
}

TEST(DoctorCommand, FixReportsFailuresAndStillExitsZero) {
  Toolbox box;
  box.logging_shell();
  test::TempHome home;
  const auto result = home.run(k_vorla, {"doctor", "fix", "--optional"}, box.run_options());
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "Doctor\n\nInstalling git...\nInstalling mise...\n");
  EXPECT_EQ(result.err,
            "x Failed to install git: no supported package manager found\n"
            "x Failed to install mise: failed to run curl: " +
                k_not_found + "\n");
}

TEST(DoctorCommand, FixForceReinstallsAndIsDocumented) {
  Toolbox box;
  box.logging_shell();
  box.both_tools();
  box.stub("zypper");
  box.stub("sudo");
  test::TempHome home;
  const auto result = home.run(k_vorla, {"doctor", "fix", "--force", "-q"}, box.run_options());
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "✔ Installed git\n");
  EXPECT_EQ(box.calls().back(), "sudo|zypper|install|-y|git");

  const auto help = home.run(k_vorla, {"doctor", "fix", "--help"}, box.run_options());
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Reinstall the selected tools even when they are present"),
            std::string::npos)
      << help.out;
}

// --dry-run: the checks run, nothing else does; the output says what would be installed and how.
TEST(DoctorCommand, FixDryRunSaysWhatItWouldInstallAndRunsNothing) {
  Toolbox box;
  for (const char* program : {"sh", "sudo", "curl", "gpg", "dnf", "yum"}) box.stub(program);
  test::TempHome home;
  const auto result =
      home.run(k_vorla, {"doctor", "fix", "--dry-run", "--optional"}, box.run_options());
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out,
            "Doctor\n\nDry run\nWould install git\ncommand: sudo dnf install -y git\n"
            "Would install mise\ninstaller: https://mise.jdx.dev/install.sh.sig\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(box.calls(), std::vector<std::string>{});

  // No package manager: said so, still nothing run, still a success.
  fs::remove(box.bin() / "dnf");
  fs::remove(box.bin() / "yum");
  const auto none = home.run(k_vorla, {"--dry-run", "doctor", "fix"}, box.run_options());
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.out, "Doctor\n\nDry run\nWould install git\n");
  EXPECT_EQ(none.err, "! Cannot install git: no supported package manager found\n");

  // Nothing missing: the usual line after "Dry run".
  box.both_tools();
  const auto nothing = home.run(k_vorla, {"doctor", "fix", "--dry-run"}, box.run_options());
  EXPECT_EQ(nothing.out,
            "Doctor\n\nDry run\n✔ Nothing to fix; all required tools are already present\n");
  // Only the version checks ran.
  EXPECT_EQ(box.calls(), (std::vector<std::string>{"git|--version", "mise|--version"}));
}

}  // namespace
}  // namespace vorla
