#include "policy/specs.hpp"

#include <system_error>

#include "doc/decode.hpp"
#include "doc/text_file.hpp"

namespace vorla::policy {
namespace fs = std::filesystem;

namespace {

bool lies_within(const fs::path& inner, const fs::path& outer) {
  auto it = inner.begin();
  for (const auto& part : outer) {
    if (it == inner.end() || *it != part) return false;
    ++it;
  }
  return true;
}

// A spec ref is a name chosen by the pack's author. Reading a file outside the pack on its behalf
// (a credentials file, say, whose content then flows into the generated project) must not be
// possible, so the ref has to stay inside the pack once links and ".." are resolved.
std::optional<std::string> ref_escape_reason(const PackLayout& layout, std::string_view ref,
                                             const fs::path& file) {
  if (ref.find('\0') != std::string_view::npos) return "spec ref contains a NUL character";
  if (fs::path(ref).is_absolute()) {
    return "spec ref is an absolute path; refs are relative to the specs directory";
  }
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(layout.root, ec);
  if (ec) return "pack root cannot be resolved: " + ec.message();
  const fs::path resolved = fs::weakly_canonical(file, ec);
  if (ec) return "spec ref cannot be resolved: " + ec.message();
  if (!lies_within(resolved, root)) return "spec ref resolves outside the policy pack";
  return std::nullopt;
}

}  // namespace

Result<SpecsIndex> load_specs_index(const PackLayout& layout) {
  const auto& path = layout.specs_index_file;
  auto text = doc::read_document(path);
  if (!text) {
    if (text.error().kind == doc::ReadFailure::Kind::not_found) {
      return fail(AppError(ErrorKind::policy_pack_missing_specs_index).with_detail("path", path));
    }
    return fail(AppError(ErrorKind::policy_pack_invalid)
                    .with_detail("path", path)
                    .with_detail("issue", "failed to read specs index")
                    .with_detail("error", text.error().error));
  }
  auto index = doc::decode<SpecsIndex>(*text);
  if (!index) {
    return fail(AppError(ErrorKind::policy_pack_invalid)
                    .with_detail("path", path)
                    .with_detail("issue", "invalid specs index")
                    .with_detail("error", index.error().message));
  }
  return std::move(*index);
}

fs::path spec_document_path(const PackLayout& layout, std::string_view ref) {
  return layout.specs_dir / (std::string(ref) + ".toml");
}

Result<std::string> read_profile_text(const PackLayout& layout, std::string_view ref) {
  const fs::path path = spec_document_path(layout, ref);
  if (auto reason = ref_escape_reason(layout, ref, path)) {
    return fail(
        AppError(ErrorKind::spec_invalid).with_detail("path", path).with_detail("reason", *reason));
  }
  auto text = doc::read_document(path);
  if (!text) {
    if (text.error().kind == doc::ReadFailure::Kind::not_found) {
      return fail(AppError(ErrorKind::spec_missing).with_detail("path", path));
    }
    return fail(AppError(ErrorKind::spec_unreadable)
                    .with_detail("path", path)
                    .with_detail("error", text.error().error));
  }
  return std::move(*text);
}

Result<Profile> load_profile(const PackLayout& layout, std::string_view ref) {
  VORLA_TRY_ASSIGN(const std::string text, read_profile_text(layout, ref));
  auto profile = doc::decode<Profile>(text);
  if (!profile) {
    return fail(AppError(ErrorKind::spec_invalid)
                    .with_detail("path", spec_document_path(layout, ref))
                    .with_detail("error", profile.error().message));
  }
  return std::move(*profile);
}

const IndexedSpec* find_spec(const SpecsIndex& index, std::string_view name) {
  if (const auto it = index.specs.find(std::string(name)); it != index.specs.end()) {
    return &it->second;
  }
  for (const auto& [key, spec] : index.specs) {
    for (const auto& alias : spec.aliases) {
      if (alias == name) return &spec;
    }
  }
  return nullptr;
}

}  // namespace vorla::policy
