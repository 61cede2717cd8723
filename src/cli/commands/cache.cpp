#include "cli/commands/cache.hpp"

namespace vorla::cli {

// Refuses until the command is built, so that no command line appears to succeed.
Result<void> run_cache(RunContext& /*ctx*/, const CacheArgs& /*args*/) {
  return fail(AppError(ErrorKind::invalid_argument)
                  .with_detail("reason", "`vorla cache` is not available in this build yet"));
}

}  // namespace vorla::cli
