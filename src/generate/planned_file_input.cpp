#include "generate/planned_file_input.hpp"

namespace vorla::generate {

std::string_view origin_name(FileOrigin origin) {
  switch (origin) {
    case FileOrigin::policy_file_set:
      return "policy.file_set";
    case FileOrigin::policy_file:
      return "policy.file";
    case FileOrigin::profile_file_set:
      return "profile.file_set";
    case FileOrigin::profile_file:
    case FileOrigin::license:
      return "profile.file";
  }
  return "profile.file";
}

}  // namespace vorla::generate
