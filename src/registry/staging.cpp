#include "registry/staging.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "errors/error.hpp"
#include "registry/cache_paths.hpp"

namespace vorla::registry {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_run_prefix = "run-";
constexpr std::string_view k_aside_prefix = "previous-";

// The start time of a process (field 22 of /proc/PID/stat), or nothing when it cannot be read.
std::optional<unsigned long long> start_time(long pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  // The command name (field 2) is in parentheses and may hold blanks and parentheses itself.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  for (int index = 3; index <= 22; ++index) {
    if (!(fields >> field)) return std::nullopt;
  }
  unsigned long long value = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

bool occupied(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

std::optional<unsigned long long> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Moves registry folders that a dead run had set aside back into place when nothing took it.
void restore_set_aside(const settings::AppPaths& paths, const fs::path& run_dir) {
  std::error_code ec;
  for (fs::directory_iterator it(run_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(k_aside_prefix)) continue;
    const auto root =
        checked_registry_dir(paths, std::string_view(name).substr(k_aside_prefix.size()));
    if (!root || occupied(*root)) continue;
    std::error_code ignored;
    fs::create_directories(paths.registries_dir, ignored);
    fs::rename(it->path(), *root, ignored);
  }
}

AppError promote_failure(const fs::path& staging, const fs::path& root, int error) {
  return AppError(ErrorKind::io_failure)
      .with_detail("operation", "promote staged registry")
      .with_detail("from", staging)
      .with_detail("to", root)
      .with_detail("error", errors::os_error_text(error));
}

void notify(const std::function<void(PromotionStep)>& observe, PromotionStep step) {
  if (observe) observe(step);
}

}  // namespace

RunId run_of(long pid) { return {pid, start_time(pid).value_or(0)}; }

RunId current_run() { return run_of(static_cast<long>(::getpid())); }

Liveness run_liveness(const RunId& run) {
  if (run.pid <= 0) return Liveness::unknown;
  if (::kill(static_cast<pid_t>(run.pid), 0) != 0 && errno == ESRCH) return Liveness::dead;
  if (run.start == 0) return Liveness::unknown;
  const auto start = start_time(run.pid);
  if (!start) {
    // Gone between the two looks, or hidden from us: only a vanished process is known dead.
    return ::kill(static_cast<pid_t>(run.pid), 0) != 0 && errno == ESRCH ? Liveness::dead
                                                                         : Liveness::unknown;
  }
  return *start == run.start ? Liveness::alive : Liveness::dead;
}

std::string run_folder_name(const RunId& run) {
  return fmt::format("{}{}-{}", k_run_prefix, run.pid, run.start);
}

std::optional<RunId> parse_run_folder_name(std::string_view name) {
  if (!name.starts_with(k_run_prefix)) return std::nullopt;
  name.remove_prefix(k_run_prefix.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto pid = decimal(name.substr(0, dash));
  const auto start = decimal(name.substr(dash + 1));
  if (!pid || !start || *pid == 0 || *pid > 0x7fffffffULL) return std::nullopt;
  return RunId{static_cast<long>(*pid), *start};
}

fs::path run_staging_dir(const settings::AppPaths& paths) {
  return settings::staging_dir(paths) / run_folder_name(current_run());
}

void remove_stale_staging(const settings::AppPaths& paths) {
  const RunId self = current_run();
  std::error_code ec;
  for (fs::directory_iterator it(settings::staging_dir(paths), ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto run = parse_run_folder_name(it->path().filename().native());
    if (!run || *run == self || run_liveness(*run) != Liveness::dead) continue;
    std::error_code ignored;
    if (!it->is_directory(ignored) || it->is_symlink(ignored)) continue;
    restore_set_aside(paths, it->path());
    fs::remove_all(it->path(), ignored);
  }
}

std::string aside_folder_name(std::string_view registry_id) {
  return std::string(k_aside_prefix) + std::string(registry_id);
}

Result<void> promote_staging(const fs::path& staging, const fs::path& root, const fs::path& aside,
                             Exchange exchange, const std::function<void(PromotionStep)>& observe) {
  std::error_code ignored;
  if (!occupied(root)) {
    if (::rename(staging.c_str(), root.c_str()) != 0) {
      return fail(promote_failure(staging, root, errno));
    }
    notify(observe, PromotionStep::promoted);
    return {};
  }
  if (exchange == Exchange::atomic) {
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) == 0) {
      notify(observe, PromotionStep::exchanged);
      fs::remove_all(staging, ignored);  // the old tree; a leftover goes with the run's folder
      return {};
    }
    // Only a file system (or kernel) that cannot exchange falls back to the two renames.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      return fail(promote_failure(staging, root, errno));
    }
  }
  fs::remove_all(aside, ignored);
  if (::rename(root.c_str(), aside.c_str()) != 0) {
    return fail(AppError(ErrorKind::io_failure)
                    .with_detail("operation", "remove existing registry root")
                    .with_detail("path", root)
                    .with_detail("error", errors::os_error_text(errno)));
  }
  notify(observe, PromotionStep::set_aside);
  if (::rename(staging.c_str(), root.c_str()) != 0) {
    const int error = errno;
    ::rename(aside.c_str(), root.c_str());
    return fail(promote_failure(staging, root, error));
  }
  notify(observe, PromotionStep::promoted);
  fs::remove_all(aside, ignored);
  return {};
}

}  // namespace vorla::registry
