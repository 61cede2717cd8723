#include "generate/planned_files.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <system_error>

#include "generate/file_walk.hpp"
#include "util/unicode.hpp"

namespace vorla::generate {
namespace fs = std::filesystem;

namespace {

// A file set's destination without "." segments: "." or "./docs" must give the same output
// paths as "" or "docs", or the same file would be planned twice under two spellings and
// escape both the rank rule and the duplicate check.
std::string without_dot_segments(std::string_view destination) {
  std::string out;
  bool first = true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = destination.find('/', start);
    const std::string_view segment =
        destination.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (segment != ".") {
      if (!first) out.push_back('/');
      out.append(segment);
      first = false;
    }
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

using PlannedMap = std::map<std::string, PlannedFileInput>;

int rank_of(FileOrigin origin) {
  switch (origin) {
    case FileOrigin::policy_file_set:
      return 1;
    case FileOrigin::policy_file:
      return 2;
    case FileOrigin::profile_file_set:
      return 3;
    case FileOrigin::profile_file:
    case FileOrigin::license:
      return 4;
  }
  return 4;
}

std::string trimmed_condition(const std::optional<std::string>& when) {
  return when ? std::string(util::trim_unicode(*when)) : std::string();
}

Result<void> add_entry(PlannedMap& planned, PlannedFileInput entry) {
  const auto it = planned.find(entry.output_path);
  if (it == planned.end()) {
    std::string key = entry.output_path;
    planned.emplace(std::move(key), std::move(entry));
    return {};
  }
  const int existing_rank = rank_of(it->second.origin);
  const int new_rank = rank_of(entry.origin);
  if (existing_rank == new_rank && (new_rank == 2 || new_rank == 4)) {
    return fail(
        AppError(ErrorKind::duplicate_output_path)
            .with_detail("issue", "multiple explicit file entries resolve to the same output path")
            .with_detail("output_path", entry.output_path)
            .with_detail("existing_origin", origin_name(it->second.origin))
            .with_detail("existing_source", it->second.label)
            .with_detail("duplicate_origin", origin_name(entry.origin))
            .with_detail("duplicate_source", entry.label));
  }
  if (new_rank >= existing_rank) it->second = std::move(entry);
  return {};
}

Result<void> add_file_set(PlannedMap& planned, const policy::FileSetEntry& set, FileOrigin origin,
                          const fs::path& templates_dir, const ProjectInputs& inputs,
                          const policy::ResolvedVars& vars) {
  VORLA_TRY_ASSIGN(auto produced, expand_file_set(set, templates_dir, inputs, vars));
  const bool named = set.name && !util::is_blank(*set.name);
  const std::string set_label = named ? std::string(util::trim_unicode(*set.name)) : set.source;
  for (auto& entry : produced) {
    entry.origin = origin;
    entry.label = "file_set:" + set_label + " -> " + entry.source;
    VORLA_TRY(add_entry(planned, std::move(entry)));
  }
  return {};
}

Result<void> add_files(PlannedMap& planned, const std::vector<policy::FileEntry>& files,
                       FileOrigin origin, const ProjectInputs& inputs,
                       const policy::ResolvedVars& vars) {
  // Each group is produced completely before any of it enters the list.
  std::vector<PlannedFileInput> produced;
  for (const policy::FileEntry& file : files) {
    switch (policy::evaluate_when(file.when, inputs, vars)) {
      case policy::WhenResult::is_false:
        continue;
      case policy::WhenResult::unsupported:
        return fail(AppError(ErrorKind::spec_schema_invalid)
                        .with_detail("issue", "unsupported file.when expression")
                        .with_detail("when", trimmed_condition(file.when)));
      case policy::WhenResult::is_true:
        break;
    }
    if (util::is_blank(file.path)) {
      return fail(AppError(ErrorKind::output_path_invalid)
                      .with_detail("issue", "file entry path must not be empty"));
    }
    if (util::is_blank(file.template_path)) {
      return fail(AppError(ErrorKind::missing_template)
                      .with_detail("path", file.path)
                      .with_detail("issue", "file has an empty template path"));
    }
    if (file.mode) {
      return fail(AppError(ErrorKind::spec_schema_invalid)
                      .with_detail("path", file.path)
                      .with_detail("issue", "file mode planning is not implemented yet"));
    }
    PlannedFileInput entry;
    entry.kind = file.template_path.ends_with(".tpl") ? FileKind::template_file : FileKind::copy;
    entry.source = forward_slashes(file.template_path);
    entry.output_path = forward_slashes(file.path);
    entry.action = file.action.value_or(policy::FileAction::create_or_replace);
    entry.label = entry.source;
    entry.origin = origin;
    produced.push_back(std::move(entry));
  }
  for (auto& entry : produced) VORLA_TRY(add_entry(planned, std::move(entry)));
  return {};
}

}  // namespace

Result<std::vector<PlannedFileInput>> expand_file_set(const policy::FileSetEntry& set,
                                                      const fs::path& templates_dir,
                                                      const ProjectInputs& inputs,
                                                      const policy::ResolvedVars& vars) {
  switch (policy::evaluate_when(set.when, inputs, vars)) {
    case policy::WhenResult::is_false:
      return std::vector<PlannedFileInput>{};
    case policy::WhenResult::unsupported:
      return fail(AppError(ErrorKind::file_set_invalid)
                      .with_detail("issue", "unsupported file_set.when expression")
                      .with_detail("when", trimmed_condition(set.when)));
    case policy::WhenResult::is_true:
      break;
  }

  const fs::path joined = templates_dir / set.source;
  std::error_code ec;
  const fs::path canonical_templates = fs::canonical(templates_dir, ec);
  if (ec) {
    return fail(AppError(ErrorKind::file_set_invalid)
                    .with_detail("operation", "canonicalize templates_root")
                    .with_detail("path", templates_dir)
                    .with_detail("error", ec));
  }
  // A source holding a NUL names no file: the system would resolve only the part before it.
  const bool holds_nul = set.source.find('\0') != std::string::npos;
  const fs::path canonical_source = holds_nul ? fs::path() : fs::canonical(joined, ec);
  if (holds_nul || ec) {
    return fail(AppError(ErrorKind::file_set_invalid)
                    .with_detail("operation", "canonicalize source_root")
                    .with_detail("path", joined)
                    .with_detail("reason", "file set source does not exist"));
  }
  if (!path_is_within(canonical_source, canonical_templates)) {
    return fail(AppError(ErrorKind::file_set_invalid)
                    .with_detail("reason", "file set source escapes templates directory")
                    .with_detail("source", set.source));
  }

  VORLA_TRY_ASSIGN(auto relative_files, walk_regular_files(joined));
  const std::string destination = without_dot_segments(forward_slashes(set.destination));
  std::vector<PlannedFileInput> produced;
  for (const std::string& relative : relative_files) {
    if (!set.include.empty() &&
        std::none_of(set.include.begin(), set.include.end(),
                     [&](const std::string& p) { return match_pattern(p, relative); })) {
      continue;
    }
    if (std::any_of(set.exclude.begin(), set.exclude.end(),
                    [&](const std::string& p) { return match_pattern(p, relative); })) {
      continue;
    }
    const bool is_template = file_extension(relative) == "tpl";
    // Only a name with a stem loses ".tpl": a file called just ".tpl" keeps its name rather
    // than producing an output path that names its directory.
    const std::string_view output_rel =
        is_template ? std::string_view(relative).substr(0, relative.size() - 4)
                    : std::string_view(relative);
    PlannedFileInput entry;
    entry.kind = is_template ? FileKind::template_file : FileKind::copy;
    entry.source = forward_slashes(join_text(set.source, relative));
    entry.output_path = join_text(destination, forward_slashes(output_rel));
    entry.action = policy::FileAction::create_or_replace;
    produced.push_back(std::move(entry));
  }
  return produced;
}

Result<std::vector<PlannedFileInput>> plan_file_inputs(const policy::PackLayout& layout,
                                                       const policy::Policy& policy,
                                                       const policy::SpecsIndex& index,
                                                       const policy::ComposedProfile& profile,
                                                       const ProjectInputs& inputs,
                                                       const policy::ResolvedVars& vars) {
  PlannedMap planned;
  const fs::path& templates = layout.templates_dir;
  for (const auto& set : policy.defaults.file_sets) {
    VORLA_TRY(add_file_set(planned, set, FileOrigin::policy_file_set, templates, inputs, vars));
  }
  VORLA_TRY(add_files(planned, policy.defaults.files, FileOrigin::policy_file, inputs, vars));
  for (const auto& set : profile.file_sets) {
    VORLA_TRY(add_file_set(planned, set, FileOrigin::profile_file_set, templates, inputs, vars));
  }
  VORLA_TRY(add_files(planned, profile.files, FileOrigin::profile_file, inputs, vars));

  if (const auto it = vars.find("license"); it != vars.end()) {
    if (const auto* id = it->second.get<std::string>()) {
      if (const auto lic = index.licenses.find(*id); lic != index.licenses.end()) {
        PlannedFileInput entry;
        entry.kind =
            lic->second.template_path.ends_with(".tpl") ? FileKind::template_file : FileKind::copy;
        entry.source = lic->second.template_path;
        entry.output_path = "LICENSE";
        entry.action = policy::FileAction::create_or_replace;
        entry.label = "license:" + *id;
        entry.origin = FileOrigin::license;
        VORLA_TRY(add_entry(planned, std::move(entry)));
      }
    }
  }

  std::vector<PlannedFileInput> list;
  list.reserve(planned.size());
  for (auto& [path, entry] : planned) list.push_back(std::move(entry));
  return list;
}

}  // namespace vorla::generate
