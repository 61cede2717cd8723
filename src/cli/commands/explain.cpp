#include "cli/commands/explain.hpp"

namespace vorla::cli {

// Refuses until the command is built, so that no command line appears to succeed.
Result<void> run_explain(RunContext& /*ctx*/, const ExplainArgs& /*args*/) {
  return fail(AppError(ErrorKind::invalid_argument)
                  .with_detail("reason", "`vorla explain` is not available in this build yet"));
}

}  // namespace vorla::cli
