#include "cli/run.hpp"

#include <cstdio>
#include <iostream>
#include <string_view>

namespace vorla::cli {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

void print(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

int report(const AppError& error) {
  // Whatever the handler printed through the renderer comes first.
  std::cout.flush();
  print(stderr, errors::render(error));
  return errors::exit_status(errors::category(error.kind()));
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
    print(stdout, answer->out);
    print(stderr, answer->err);
    return answer->status;
  }
  const Cli& cli = std::get<Cli>(parsed);
  auto ctx = build_run_context(cli.globals);
  if (!ctx) return report(ctx.error());
  const Result<void> outcome = dispatch(*ctx, cli.command);
  if (!outcome) return report(outcome.error());
  std::cout.flush();
  return 0;
}

}  // namespace vorla::cli
