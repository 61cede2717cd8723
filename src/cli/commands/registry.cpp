#include "cli/commands/registry.hpp"

namespace vorla::cli {

// Refuses until the command is built, so that no command line appears to succeed.
Result<void> run_registry(RunContext& /*ctx*/, const RegistryArgs& /*args*/) {
  return fail(AppError(ErrorKind::invalid_argument)
                  .with_detail("reason", "`vorla registry` is not available in this build yet"));
}

}  // namespace vorla::cli
