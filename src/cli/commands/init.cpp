#include "cli/commands/init.hpp"

namespace vorla::cli {

// Refuses until the command is built, so that no command line appears to succeed.
Result<void> run_init(RunContext& /*ctx*/, const InitArgs& /*args*/) {
  return fail(AppError(ErrorKind::invalid_argument)
                  .with_detail("reason", "`vorla init` is not available in this build yet"));
}

}  // namespace vorla::cli
