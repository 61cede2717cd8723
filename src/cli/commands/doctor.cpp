#include "cli/commands/doctor.hpp"

namespace vorla::cli {

// Refuses until the command is built, so that no command line appears to succeed.
Result<void> run_doctor(RunContext& /*ctx*/, const DoctorArgs& /*args*/) {
  return fail(AppError(ErrorKind::invalid_argument)
                  .with_detail("reason", "`vorla doctor` is not available in this build yet"));
}

}  // namespace vorla::cli
