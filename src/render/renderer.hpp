#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "errors/result.hpp"
#include "jinja/jinja.hpp"

namespace vorla::render {

/// The one value every template sees (a map of the eleven context names), together with the
/// runtime settings the renderer reads from its `policy.template.runtime` entry.
class RenderContext {
 public:
  /// Wraps a context map, reading `policy.template.runtime.mode` and `.helpers.allow` from it;
  /// a context without them renders in restricted mode with no helpers.
  explicit RenderContext(jinja::Value data);

  /// The map handed to templates.
  const jinja::Value& data() const noexcept { return m_data; }
  /// Whether the policy asked for the unsafe runtime mode.
  bool unsafe_mode() const noexcept { return m_unsafe_mode; }
  /// The helper names the policy allows, in policy order, unchecked.
  const std::vector<std::string>& allowed_helpers() const noexcept { return m_helpers; }
  /// Identifies this context and its copies (the data cannot change after construction).
  std::uint64_t id() const noexcept { return m_id; }

 private:
  jinja::Value m_data;
  std::uint64_t m_id = 0;
  bool m_unsafe_mode = false;
  std::vector<std::string> m_helpers;
};

/// What the renders of one renderer may use: the engine's limits for each compile and render,
/// and the steps all renders may take together. The defaults suit untrusted packs while
/// leaving real templates far from every limit; tests set smaller ones.
struct RenderLimits {
  /// Source size, tree size, steps and memory of each template and output path.
  jinja::Limits engine;
  /// Loop iterations and calls of all renders together (one `init` run).
  std::uint64_t run_steps = 100'000'000;
};

/// Renders text through the template engine configured for generated projects: trim and
/// left-strip blocks, keep the trailing newline, strict undefined values, escaping by name.
/// A source rendered again under the same name with the same context is not parsed again (its
/// last output is kept for the life of the renderer); every result is as if rendered afresh.
/// Several threads may render through one renderer at once; they share its step budget.
class TemplateRenderer {
 public:
  /// A renderer with the default limits.
  TemplateRenderer();
  /// A renderer with the given limits.
  explicit TemplateRenderer(RenderLimits limits);
  ~TemplateRenderer();
  TemplateRenderer(const TemplateRenderer&) = delete;
  TemplateRenderer& operator=(const TemplateRenderer&) = delete;

  /// Renders `source` under `name` with the context. Fails with "Template unsafe mode is
  /// disabled" for the unsafe mode, "Template runtime violation" for a bad helper list, a
  /// syntax error (`operation` add_template) or a render failure (`operation` render).
  Result<std::string> render(std::string_view name, std::string_view source,
                             const RenderContext& context);

  /// Reads a regular file whole as UTF-8 and renders it with its path as the name. Fails with
  /// "Missing template" (`path`, then `error` or `reason`) when it cannot be read.
  Result<std::string> render_template_file(const std::filesystem::path& path,
                                           const RenderContext& context);

  /// The failure of the whole run once its renders together went beyond the step budget:
  /// "Template runtime violation" naming no template, since which render met the limit
  /// depends on how threads were scheduled. Renders failing meanwhile fail with it too.
  std::optional<AppError> run_failure() const;

 private:
  struct Cache;
  std::unique_ptr<Cache> m_cache;
};

/// The template name under which output paths are rendered; their failures quote the path.
inline constexpr std::string_view k_output_path_template = "<output-path>";

/// Whether printed values are HTML-escaped for a template name: after removing one trailing
/// ".j2", ".jinja2" or ".jinja", the last extension is "html", "htm" or "xml".
bool autoescape_for(std::string_view name);

/// Reads a regular file whole as UTF-8 text without blocking on FIFOs or devices. Fails with
/// "Missing template": `path` and `error`, or `path` and `reason` for a non-regular file; a
/// file larger than `max_bytes` is not read and fails with "Template runtime violation"
/// (`operation` add_template, `template`, `error`).
Result<std::string> read_template_source(const std::filesystem::path& path,
                                         std::size_t max_bytes = static_cast<std::size_t>(-1));

/// The process environment as a name-to-value map; entries whose name or value is not valid
/// UTF-8 are left out.
std::map<std::string, std::string> read_process_environment();

}  // namespace vorla::render
