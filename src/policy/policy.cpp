#include "policy/policy.hpp"

#include "doc/decode.hpp"
#include "doc/text_file.hpp"

namespace vorla::policy {

Result<Policy> load_policy(const PackLayout& layout) {
  auto text = doc::read_document(layout.policy_file);
  if (!text) {
    return fail(AppError(ErrorKind::policy_unreadable)
                    .with_detail("path", layout.policy_file)
                    .with_detail("error", text.error().error));
  }
  auto policy = doc::decode<Policy>(*text);
  if (!policy) {
    return fail(AppError(ErrorKind::policy_invalid)
                    .with_detail("path", layout.policy_file)
                    .with_detail("error", policy.error().message));
  }
  return std::move(*policy);
}

}  // namespace vorla::policy
