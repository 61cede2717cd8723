#pragma once

#include <optional>
#include <variant>

#include "cli/run_context.hpp"
#include "errors/result.hpp"

namespace vorla::cli {

/// `cache path`.
struct CachePathArgs {};
/// `cache list`.
struct CacheListArgs {};
/// `cache clear`.
struct CacheClearArgs {};

/// `cache` with its optional sub-command.
struct CacheArgs {
  std::optional<std::variant<CachePathArgs, CacheListArgs, CacheClearArgs>> command;
};

/// Shows or clears the registry cache.
Result<void> run_cache(RunContext& ctx, const CacheArgs& args);

}  // namespace vorla::cli
