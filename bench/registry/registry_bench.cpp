// What the tool itself does around git for a cache of 50 registries holding 10 packs each: loading
// and saving the cache state, checking every pack's layout (with the confinement check), building
// the `registry list` rows and listing policy candidates. Git is not run. Build with
// -DVORLA_BENCH=ON, then run `bench/registry/registry_bench`.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "policy/layout.hpp"
#include "registry/admin.hpp"
#include "registry/cache_paths.hpp"
#include "registry/selection.hpp"
#include "settings/state.hpp"

namespace {
namespace fs = std::filesystem;
using namespace vorla;

constexpr int k_registries = 50;
constexpr int k_packs_per_registry = 10;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A cache on disk: the state, the configuration that lists every registry, and the pack folders.
struct Cache {
  fs::path base;
  settings::AppPaths paths;
  settings::Config config;
  settings::State state;

  Cache() {
    base = fs::temp_directory_path() / fmt::format("vorla-registry-bench-{}", ::getpid());
    paths.cache_dir = base / "cache";
    paths.registries_dir = paths.cache_dir / "registries";
    paths.state_dir = paths.cache_dir / "state";
    paths.state_file = paths.state_dir / "state.json";
    for (int r = 0; r < k_registries; ++r) {
      const std::string source = fmt::format("https://git.example.invalid/org{}/registry.git", r);
      const std::string id = fmt::format("com.org{}.registry", r);
      config.registries.push_back({r % 7 != 0, source, std::nullopt});
      settings::CachedRegistryState record;
      record.org = fmt::format("com.org{}", r);
      record.name = "registry";
      record.source = source;
      record.resolved_ref = std::string(40, 'a');
      record.added_at = "1700000000";
      record.last_sync_at = "1700000500";
      for (int p = 0; p < k_packs_per_registry; ++p) {
        const std::string name = fmt::format("pack{}", p);
        const fs::path dir = paths.registries_dir / id / name;
        write(dir / "policy.toml", "version = 1\n[policy]\nname = \"" + name + "\"\n");
        write(dir / "specs" / "specs.toml", "");
        fs::create_directories(dir / "templates");
        settings::CachedPackState pack;
        if (p % 2 == 1) {
          pack.pack_type = settings::PackType::external;
          pack.source = fmt::format("https://git.example.invalid/{}", name);
          pack.resolved_ref = std::string(40, 'b');
        }
        pack.added_at = "1700000000";
        pack.last_sync_at = "1700000500";
        record.packs[name] = std::move(pack);
      }
      fs::create_directories(paths.registries_dir / id / ".git");
      state.registries[id] = std::move(record);
    }
    if (!settings::save_state(paths.state_file, state)) std::abort();
  }
  ~Cache() { fs::remove_all(base); }
};

Cache& cache() {
  static Cache instance;
  return instance;
}

void BM_LoadState(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(settings::load_state(cache().paths.state_file));
}
BENCHMARK(BM_LoadState)->Unit(benchmark::kMicrosecond);

void BM_SaveState(benchmark::State& s) {
  for (auto _ : s)
    benchmark::DoNotOptimize(settings::save_state(cache().paths.state_file, cache().state));
}
BENCHMARK(BM_SaveState)->Unit(benchmark::kMicrosecond);

void BM_CheckEveryPackLayout(benchmark::State& s) {
  for (auto _ : s) {
    for (const auto& [id, record] : cache().state.registries) {
      const fs::path root = cache().paths.registries_dir / id;
      for (const auto& [name, pack] : record.packs) {
        const auto layout = policy::pack_layout(root / name);
        benchmark::DoNotOptimize(policy::check_pack_layout(layout));
        benchmark::DoNotOptimize(registry::check_pack_confinement(layout, root));
      }
    }
  }
}
BENCHMARK(BM_CheckEveryPackLayout)->Unit(benchmark::kMicrosecond);

void BM_RegistryListRows(benchmark::State& s) {
  const std::optional<std::string> selected = "com.org3.registry";
  for (auto _ : s) {
    benchmark::DoNotOptimize(registry::registry_rows(cache().config, cache().state, selected));
  }
}
BENCHMARK(BM_RegistryListRows)->Unit(benchmark::kMicrosecond);

void BM_PolicyCandidatesOfEveryRegistry(benchmark::State& s) {
  const std::optional<std::string> none;
  const registry::SelectionInputs in{cache().config, cache().state, cache().paths, none, none};
  for (auto _ : s) {
    for (const auto& [id, record] : cache().state.registries) {
      benchmark::DoNotOptimize(registry::policy_candidates(in, id));
    }
  }
}
BENCHMARK(BM_PolicyCandidatesOfEveryRegistry)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
