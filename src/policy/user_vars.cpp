#include "policy/user_vars.hpp"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "doc/decode.hpp"
#include "doc/json.hpp"
#include "doc/text_file.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace vorla::policy {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_var_option = "--var";
constexpr std::string_view k_file_option = "--vars-file";
// How many equally close names a hint lists at most.
constexpr std::size_t k_hinted_names = 3;

std::optional<TextType> schema_text_type(VarKind kind) {
  switch (kind) {
    case VarKind::boolean:
      return TextType::boolean;
    case VarKind::integer:
      return TextType::integer;
    case VarKind::floating:
      return TextType::floating;
    case VarKind::string:
    case VarKind::enumeration:
      return TextType::text;
  }
  return std::nullopt;
}

// The known names nearest to `name` by edit distance, ties in name order.
std::string closest_names_hint(std::string_view name, const std::set<std::string>& known) {
  if (known.empty()) return "the spec defines no variables";
  std::vector<std::pair<std::size_t, std::string_view>> ranked;
  for (const auto& candidate : known) {
    ranked.emplace_back(util::edit_distance(name, candidate), candidate);
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string names;
  for (std::size_t i = 0; i < ranked.size() && i < k_hinted_names; ++i) {
    if (ranked[i].first != ranked.front().first) break;
    if (!names.empty()) names += ", ";
    names += ranked[i].second;
  }
  return fmt::format("closest known variables: {}", names);
}

Result<void> check_known(std::string_view option, std::string_view name,
                         const std::set<std::string>& known) {
  if (known.contains(std::string(name))) return {};
  return fail(AppError(ErrorKind::invalid_argument)
                  .with_detail("option", option)
                  .with_detail("name", name)
                  .with_detail("reason", "the spec has no variable of this name")
                  .with_detail("hint", closest_names_hint(name, known)));
}

}  // namespace

std::optional<VarAssignment> parse_var_assignment(std::string_view text) {
  const auto split = text.find('=');
  if (split == std::string_view::npos) return std::nullopt;
  const std::string_view name = util::trim_unicode(text.substr(0, split));
  if (name.empty()) return std::nullopt;
  return VarAssignment{std::string(name), std::string(text.substr(split + 1))};
}

TextType text_type_of(const Policy& policy, const ComposedProfile& profile, std::string_view name) {
  if (const auto schema = policy.vars_schema.find(std::string(name));
      schema != policy.vars_schema.end()) {
    if (const auto type = schema_text_type(schema->second.type)) return *type;
  }
  if (const auto composed = profile.vars.find(std::string(name)); composed != profile.vars.end()) {
    const doc::Value& value = composed->second;
    if (value.get<bool>() != nullptr) return TextType::boolean;
    if (value.get<std::int64_t>() != nullptr) return TextType::integer;
    if (value.get<double>() != nullptr) return TextType::floating;
  }
  return TextType::text;
}

std::string_view text_type_name(TextType type) {
  switch (type) {
    case TextType::boolean:
      return "bool";
    case TextType::integer:
      return "integer";
    case TextType::floating:
      return "float";
    case TextType::text:
      break;
  }
  return "string";
}

std::optional<doc::Value> read_var_text(std::string_view text, TextType type) {
  switch (type) {
    case TextType::boolean:
      if (text == "true") return doc::Value(true);
      if (text == "false") return doc::Value(false);
      return std::nullopt;
    case TextType::integer:
      if (const auto number = util::parse_decimal_integer(text)) return doc::Value(*number);
      return std::nullopt;
    case TextType::floating:
      if (const auto number = util::parse_decimal_number(text)) return doc::Value(*number);
      return std::nullopt;
    case TextType::text:
      break;
  }
  return doc::Value(std::string(text));
}

Result<doc::Value::Table> load_vars_file(const fs::path& path) {
  const auto failed = [&](std::string_view error) {
    return fail(AppError(ErrorKind::invalid_argument)
                    .with_detail("option", k_file_option)
                    .with_detail("path", path)
                    .with_detail("error", error));
  };
  const auto text = doc::read_text_file(path);
  if (!text) return failed(text.error().error);
  const bool json = path.filename().string().ends_with(".json");
  auto parsed = json ? doc::parse_json_object(*text) : doc::parse_toml(*text);
  if (!parsed) return failed(parsed.error().message);
  return std::move(*parsed->get<doc::Value::Table>());
}

Result<UserVars> type_user_vars(const Policy& policy, const ComposedProfile& profile,
                                const doc::Value::Table& file_vars,
                                std::span<const VarAssignment> assignments) {
  std::set<std::string> known;
  for (const auto& [name, schema] : policy.vars_schema) known.insert(name);
  for (const auto& [name, value] : profile.vars) known.insert(name);

  UserVars user;
  for (const auto& [name, value] : file_vars) {
    VORLA_TRY(check_known(k_file_option, name, known));
    user.push_back({name, value});
  }
  for (const auto& assignment : assignments) {
    VORLA_TRY(check_known(k_var_option, assignment.name, known));
    const TextType type = text_type_of(policy, profile, assignment.name);
    auto value = read_var_text(assignment.value, type);
    if (!value) {
      return fail(AppError(ErrorKind::invalid_argument)
                      .with_detail("option", k_var_option)
                      .with_detail("name", assignment.name)
                      .with_detail("value", assignment.value)
                      .with_detail("reason", fmt::format("expected {}", text_type_name(type))));
    }
    user.push_back({assignment.name, std::move(*value)});
  }
  return user;
}

}  // namespace vorla::policy
