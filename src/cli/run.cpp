#include "cli/run.hpp"

#include <new>
#include <string_view>

#include "ui/console.hpp"
#include "util/text.hpp"

namespace vorla::cli {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Details quote packs, registries, files and git, so the error is made safe for the terminal.
void print(ui::StdStream stream, std::string_view text) {
  ui::write_std(stream, util::escape_controls(text, util::KeptControls::line_feed_and_tab));
}

int report(const AppError& error) {
  print(ui::StdStream::err, errors::render(error));
  return errors::exit_status(errors::category(error.kind()));
}

// Output that never arrived fails a command that otherwise succeeded; when standard error is
// broken too, only the exit status tells.
int finish() {
  if (const int lost = ui::stdout_write_error(); lost != 0) {
    return report(AppError(ErrorKind::io_failure)
                      .with_detail("operation", "write")
                      .with_detail("path", "<stdout>")
                      .with_detail("error", errors::os_error_text(lost)));
  }
  return 0;
}

// Generating from a pack folder touches neither the cache nor its state file, so a broken state
// file does not stand in a pack author's way.
StateUse state_use_of(const Command& command) {
  const auto* init = std::get_if<InitArgs>(&command);
  return init != nullptr && init->pack_dir ? StateUse::skip : StateUse::load;
}

}  // namespace

Result<void> dispatch(RunContext& ctx, const Command& command) {
  return std::visit(Overloaded{
                        [&](const ConfigArgs& a) { return run_config(ctx, a); },
                        [&](const CacheArgs& a) { return run_cache(ctx, a); },
                        [&](const DoctorArgs& a) { return run_doctor(ctx, a); },
                        [&](const RegistryArgs& a) { return run_registry(ctx, a); },
                        [&](const PolicyArgs& a) { return run_policy(ctx, a); },
                        [&](const ExplainArgs& a) { return run_explain(ctx, a); },
                        [&](const InitArgs& a) { return run_init(ctx, a); },
                        [&](const SetupArgs& a) { return run_setup(ctx, a); },
                        [&](const UpdateArgs& a) { return run_update(ctx, a); },
                        [&](const UpgradeArgs& a) { return run_upgrade(ctx, a); },
                    },
                    command);
}

int run(std::span<const char* const> args) {
  auto parsed = parse_command_line(args);
  if (const auto* answer = std::get_if<ParseExit>(&parsed)) {
    print(ui::StdStream::out, answer->out);
    print(ui::StdStream::err, answer->err);
    if (ui::stdout_write_error() != 0) return finish();
    return answer->status;
  }
  const Cli& cli = std::get<Cli>(parsed);
  auto ctx = build_run_context(cli.globals, state_use_of(cli.command));
  if (!ctx) return report(ctx.error());
  // Steps that can run out of memory on what a pack holds report it as their own error; this
  // catches whatever memory ran out elsewhere, so that the process still ends with an error.
  Result<void> outcome;
  try {
    outcome = dispatch(*ctx, cli.command);
  } catch (const std::bad_alloc&) {
    return report(AppError(ErrorKind::io_failure)
                      .with_detail("operation", "allocate")
                      .with_detail("error", "out of memory"));
  }
  if (!outcome) return report(outcome.error());
  return finish();
}

}  // namespace vorla::cli
