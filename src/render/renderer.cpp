#include "render/renderer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "render/helpers.hpp"
#include "util/unicode.hpp"

extern char** environ;

namespace vorla::render {
namespace {

constexpr std::string_view k_violation_helper_dup = "duplicate template helper in policy";
constexpr std::string_view k_violation_helper_unknown =
    "unsupported template helper requested by policy";

const jinja::Value* find_path(const jinja::Value& root,
                              std::initializer_list<std::string_view> keys) {
  const jinja::Value* at = &root;
  for (const auto key : keys) {
    if (!at->is_map()) return nullptr;
    at = at->as_map().find(key);
    if (at == nullptr) return nullptr;
  }
  return at;
}

bool may_hold_template_syntax(std::string_view source) {
  // Carriage returns are left to the engine in case it normalises line endings.
  return source.find_first_of("{\r") != std::string_view::npos;
}

AppError violation(std::string_view operation, std::string_view name, std::string_view message) {
  return AppError(ErrorKind::template_runtime_violation)
      .with_detail("operation", operation)
      .with_detail("template", name)
      .with_detail("error", message);
}

}  // namespace

RenderContext::RenderContext(jinja::Value data) : m_data(std::move(data)) {
  static std::atomic<std::uint64_t> next_id{1};
  m_id = next_id.fetch_add(1, std::memory_order_relaxed);
  if (const auto* mode = find_path(m_data, {"policy", "template", "runtime", "mode"})) {
    m_unsafe_mode = mode->is_string() && mode->as_string() == "unsafe";
  }
  if (const auto* allow =
          find_path(m_data, {"policy", "template", "runtime", "helpers", "allow"})) {
    for (const auto& item : allow->as_list()) m_helpers.push_back(item.to_string());
  }
}

bool autoescape_for(std::string_view name) {
  for (const std::string_view suffix : {".j2", ".jinja2", ".jinja"}) {
    if (name.ends_with(suffix)) {
      name.remove_suffix(suffix.size());
      break;
    }
  }
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot + 1);
  return ext == "html" || ext == "htm" || ext == "xml";
}

struct TemplateRenderer::Cache {
  explicit Cache(RenderLimits given) : limits(std::move(given)) {
    limits.engine.step_pool = std::make_shared<jinja::StepPool>(limits.run_steps);
  }

  RenderLimits limits;
  // One engine per helper list, the only setting that differs between policies.
  std::map<std::vector<std::string>, std::unique_ptr<jinja::Environment>> environments;
  // The engine chosen for a context, published whole so that readers need no lock; every
  // choice made is kept alive until the renderer goes.
  struct Choice {
    std::uint64_t context_id = 0;
    const jinja::Environment* environment = nullptr;
  };
  std::vector<std::unique_ptr<const Choice>> choices;
  std::atomic<const Choice*> last_choice{nullptr};
  std::mutex environments_mutex;

  // The last output of each template, keyed by engine and name, with the source text and the
  // context it was rendered with. A plan is built twice with one context, and rendering is
  // deterministic, so the second build reuses every output without parsing again; compiled
  // trees are not kept, since they take far more memory than the text. Split in shards with a
  // lock each, so that threads rendering different templates rarely wait for each other.
  // A template being rendered is claimed: a thread asking for it meanwhile waits for that
  // output rather than rendering it a second time, so each template costs the run's step
  // budget the same whichever way threads are scheduled.
  struct Output {
    std::shared_ptr<const std::string> source;
    std::uint64_t context_id = 0;
    std::string text;
  };
  struct Shard {
    std::mutex mutex;
    std::condition_variable released;
    std::unordered_map<std::string, Output> outputs;
    std::unordered_set<std::string> claimed;
  };
  static constexpr std::size_t k_shards = 16;
  std::array<Shard, k_shards> shards;

  Shard& shard_for(const std::string& key) {
    return shards[std::hash<std::string>{}(key) % k_shards];
  }

  // Checks the runtime mode and helper list of the context and returns the engine for it.
  Result<const jinja::Environment*> environment_for(const RenderContext& context) {
    // A context never changes, so the answer for the last one is kept: a plan asks once per
    // file and path.
    if (const Choice* last = last_choice.load(std::memory_order_acquire);
        last != nullptr && last->context_id == context.id()) {
      return last->environment;
    }
    std::lock_guard lock(environments_mutex);
    VORLA_TRY_ASSIGN(const jinja::Environment* env, find_environment(context));
    const auto known = std::find_if(choices.begin(), choices.end(),
                                    [&](const auto& c) { return c->context_id == context.id(); });
    const Choice* choice = known != choices.end()
                               ? known->get()
                               : choices.emplace_back(new Choice{context.id(), env}).get();
    last_choice.store(choice, std::memory_order_release);
    return env;
  }

  Result<const jinja::Environment*> find_environment(const RenderContext& context) {
    if (context.unsafe_mode()) {
      return fail(AppError(ErrorKind::template_unsafe_mode_disabled).with_detail("mode", "unsafe"));
    }
    const auto& helpers = context.allowed_helpers();
    const auto names = helper_names();
    for (std::size_t i = 0; i < helpers.size(); ++i) {
      const auto& helper = helpers[i];
      const auto before = helpers.begin() + static_cast<long>(i);
      const bool repeated = std::find(helpers.begin(), before, helper) != before;
      if (repeated || std::find(names.begin(), names.end(), helper) == names.end()) {
        return fail(AppError(ErrorKind::template_runtime_violation)
                        .with_detail("reason",
                                     repeated ? k_violation_helper_dup : k_violation_helper_unknown)
                        .with_detail("helper", helper));
      }
    }
    auto it = environments.find(helpers);
    if (it == environments.end()) {
      jinja::Options options;
      options.trim_blocks = true;
      options.lstrip_blocks = true;
      options.keep_trailing_newline = true;
      options.strict_undefined = true;
      options.autoescape = autoescape_for;
      options.limits = limits.engine;
      auto env = std::make_unique<jinja::Environment>(std::move(options));
      for (const auto& helper : helpers) register_helper(*env, helper);
      it = environments.emplace(helpers, std::move(env)).first;
    }
    return it->second.get();
  }

  static std::string output_key(const jinja::Environment* env, std::string_view name) {
    std::string key = std::to_string(reinterpret_cast<std::uintptr_t>(env));
    key.push_back('\0');
    key.append(name);
    return key;
  }

  // The last output of `key` when it was rendered from `source` with this context; otherwise
  // claims `key` for the caller, who must release it.
  std::optional<std::string> kept_or_claim(const std::string& key, std::string_view source,
                                           const RenderContext& context) {
    Shard& shard = shard_for(key);
    std::unique_lock lock(shard.mutex);
    shard.released.wait(lock, [&] { return !shard.claimed.contains(key); });
    const auto it = shard.outputs.find(key);
    if (it != shard.outputs.end() && it->second.context_id == context.id() && it->second.source &&
        *it->second.source == source) {
      return it->second.text;
    }
    shard.claimed.insert(key);
    return std::nullopt;
  }

  // Ends the claim on `key`, keeping the output when there is one.
  void release(const std::string& key, std::string_view source, const RenderContext& context,
               const std::string* text) {
    Shard& shard = shard_for(key);
    {
      std::lock_guard lock(shard.mutex);
      shard.claimed.erase(key);
      if (text != nullptr) {
        shard.outputs.insert_or_assign(
            key, Output{std::make_shared<const std::string>(source), context.id(), *text});
      }
    }
    shard.released.notify_all();
  }

  AppError run_failure() const {
    return AppError(ErrorKind::template_runtime_violation)
        .with_detail("operation", "render")
        .with_detail("error",
                     fmt::format("templates take too many steps together (more than {} loop "
                                 "iterations and calls)",
                                 limits.run_steps))
        .with_detail("kind", "InvalidOperation");
  }
};

namespace {

// The engine's message; an output path is quoted, so that the entry can be found among many.
std::string message_of(const jinja::Error& err, std::string_view name, std::string_view source) {
  if (name != k_output_path_template) return err.message;
  return fmt::format("{}{}(output path `{}`)", err.message,
                     err.message.find('\n') == std::string::npos ? " " : "\n", source);
}

// Parses and renders one source; touches nothing shared, so it may run on any thread.
Result<std::string> compile_and_render(const jinja::Environment& env, std::string_view name,
                                       std::string_view source, const RenderContext& context) {
  auto compiled = env.compile(name, source);
  if (!compiled) {
    return fail(violation("add_template", name, message_of(compiled.error(), name, source)));
  }
  auto rendered = compiled->render(context.data());
  if (!rendered) {
    const jinja::Error& err = rendered.error();
    AppError error = violation("render", name, message_of(err, name, source));
    if (err.line) error.with_detail("line", std::to_string(*err.line));
    error.with_detail("kind", err.kind_name());
    return fail(std::move(error));
  }
  return std::move(*rendered);
}

}  // namespace

TemplateRenderer::TemplateRenderer() : TemplateRenderer(RenderLimits{}) {}
TemplateRenderer::TemplateRenderer(RenderLimits limits)
    : m_cache(std::make_unique<Cache>(std::move(limits))) {}
TemplateRenderer::~TemplateRenderer() = default;

Result<std::string> TemplateRenderer::render(std::string_view name, std::string_view source,
                                             const RenderContext& context) {
  // Only the cache lookups take locks; parsing and rendering run outside them, so several
  // threads render at once.
  VORLA_TRY_ASSIGN(const jinja::Environment* env, m_cache->environment_for(context));
  if (!may_hold_template_syntax(source)) return std::string(source);
  const std::string key = Cache::output_key(env, name);
  if (auto kept = m_cache->kept_or_claim(key, source, context)) return std::move(*kept);
  // The claim ends on every way out; an output is kept before `text` is returned, since
  // returning may move it away before this guard runs.
  struct Claim {
    Cache& cache;
    const std::string& key;
    std::string_view source;
    const RenderContext& context;
    bool released = false;
    ~Claim() {
      if (!released) cache.release(key, source, context, nullptr);
    }
  } claim{*m_cache, key, source, context};
  auto text = compile_and_render(*env, name, source, context);
  if (!text) {
    if (auto failure = run_failure()) return fail(std::move(*failure));
    return text;
  }
  m_cache->release(key, source, context, &*text);
  claim.released = true;
  return text;
}

std::optional<AppError> TemplateRenderer::run_failure() const {
  if (!m_cache->limits.engine.step_pool->exhausted()) return std::nullopt;
  return m_cache->run_failure();
}

Result<std::string> TemplateRenderer::render_template_file(const std::filesystem::path& path,
                                                           const RenderContext& context) {
  VORLA_TRY_ASSIGN(std::string source,
                   read_template_source(path, m_cache->limits.engine.max_source));
  return render(path.native(), source, context);
}

Result<std::string> read_template_source(const std::filesystem::path& path, std::size_t max_bytes) {
  auto io_error = [&](int err) {
    return fail(AppError(ErrorKind::missing_template)
                    .with_detail("path", path)
                    .with_detail("error", std::error_code(err, std::generic_category())));
  };
  // Non-blocking, so that a FIFO planted in a pack cannot stall the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return io_error(errno);
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return io_error(errno);
  if (!S_ISREG(st.st_mode)) {
    return fail(AppError(ErrorKind::missing_template)
                    .with_detail("path", path)
                    .with_detail("reason", "template source is not a regular file"));
  }
  // One byte more than the size: a read that comes back short once the size is reached has hit
  // the end, so a file that did not grow meanwhile is read with a single call.
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size > max_bytes) {
    return fail(violation("add_template", path.native(),
                          fmt::format("template source too large ({} bytes; at most {} are "
                                      "accepted)",
                                      size, max_bytes)));
  }
  std::string content;
  content.resize(size + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == content.size()) content.resize(content.size() + 4096);
    const std::size_t wanted = content.size() - filled;
    const ssize_t n = ::read(fd, content.data() + filled, wanted);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error(errno);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
    if (filled > max_bytes) {
      return fail(violation("add_template", path.native(),
                            fmt::format("template source too large (more than the {} bytes "
                                        "accepted)",
                                        max_bytes)));
    }
    if (filled >= size && static_cast<std::size_t>(n) < wanted) break;
  }
  content.resize(filled);
  // Most templates are plain ASCII, which needs no decoding to be valid.
  const bool ascii = std::all_of(content.begin(), content.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii && !util::is_valid_utf8(content)) {
    return fail(AppError(ErrorKind::missing_template)
                    .with_detail("path", path)
                    .with_detail("error", "stream did not contain valid UTF-8"));
  }
  return content;
}

std::map<std::string, std::string> read_process_environment() {
  std::map<std::string, std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    const auto name = text.substr(0, eq);
    const auto value = text.substr(eq + 1);
    if (!util::is_valid_utf8(name) || !util::is_valid_utf8(value)) continue;
    env.emplace(std::string(name), std::string(value));
  }
  return env;
}

}  // namespace vorla::render
