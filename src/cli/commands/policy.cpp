#include "cli/commands/policy.hpp"

namespace vorla::cli {

// Refuses until the command is built, so that no command line appears to succeed.
Result<void> run_policy(RunContext& /*ctx*/, const PolicyArgs& /*args*/) {
  return fail(AppError(ErrorKind::invalid_argument)
                  .with_detail("reason", "`vorla policy` is not available in this build yet"));
}

}  // namespace vorla::cli
