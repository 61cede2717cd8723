// Loading and composing a pack of 200 spec documents: ten levels of 20 documents, each extending
// three documents of the next level, so that parents are shared (diamonds) everywhere and the
// memo decides the cost. The chosen spec also extends its siblings, so all 200 are composed. Run:
// build with -DVORLA_BENCH=ON, then `bench/policy/policy_bench`.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "doc/decode.hpp"
#include "policy/compose.hpp"
#include "policy/policy.hpp"
#include "policy/specs.hpp"

namespace {
namespace fs = std::filesystem;
using namespace vorla;

constexpr int k_levels = 10;
constexpr int k_width = 20;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::string spec_ref(int level, int index) { return fmt::format("level{}/s{}", level, index); }

std::string spec_text(int level, int index) {
  std::string text = fmt::format("version = 1\n[spec]\nname = \"{}\"\n", spec_ref(level, index));
  std::string parents;
  if (level == 0 && index == 0) {
    // The chosen spec also extends its siblings, so that every document of the pack is reached.
    for (int sibling = 1; sibling < k_width; ++sibling)
      parents += fmt::format("\"{}\", ", spec_ref(0, sibling));
  }
  if (level + 1 < k_levels) {
    parents += fmt::format("\"{}\", \"{}\", \"{}\"", spec_ref(level + 1, index),
                           spec_ref(level + 1, (index + 1) % k_width),
                           spec_ref(level + 1, (index + 7) % k_width));
  }
  if (!parents.empty()) text += "extends = [" + parents + "]\n";
  text += fmt::format("provides_capabilities = [\"cap{}\"]\n", index);
  text += fmt::format("tags = [\"level{}\", \"t{}\", \"shared\"]\n", level, index);
  text += fmt::format("[runtime]\nfragments = [\"f{}\"]\n", index % 5);
  text +=
      fmt::format("[vars]\nv{0}_{1} = {1}\nci = {{ level{0} = true, matrix = [\"a\", \"b\"] }}\n",
                  level, index);
  text += fmt::format("[tools]\ntool{} = \"1.{}\"\n", index, level);
  text += fmt::format("[commands.c{0}]\nkind = \"exec\"\nrun = \"make c{0}\"\n", index);
  for (int f = 0; f < 3; ++f) {
    text += fmt::format("[[files]]\npath = \"dir{0}/file{1}.txt\"\ntemplate = \"t{1}.j2\"\n", level,
                        (index + f) % k_width);
  }
  text += fmt::format("[[file_sets]]\nname = \"set{}\"\nsource = \"s\"\ndestination = \"d{}\"\n",
                      index % 4, level);
  return text;
}

class Pack {
 public:
  Pack() {
    m_root = fs::temp_directory_path() / fmt::format("vorla-policy-bench-{}", ::getpid());
    fs::remove_all(m_root);
    write(m_root / "policy.toml",
          "version = 1\n[policy]\nname = \"bench\"\n[composition]\nmax_depth = 16\n"
          "[merge.rules]\ntags = \"append_unique\"\n");
    std::string index;
    for (int level = 0; level < k_levels; ++level) {
      for (int i = 0; i < k_width; ++i) {
        write(m_root / "specs" / (spec_ref(level, i) + ".toml"), spec_text(level, i));
      }
    }
    index += fmt::format("[specs.root]\nref = \"{}\"\n", spec_ref(0, 0));
    write(m_root / "specs" / "specs.toml", index);
    fs::create_directories(m_root / "templates");
  }
  ~Pack() { fs::remove_all(m_root); }
  const fs::path& root() const { return m_root; }

 private:
  fs::path m_root;
};

void BM_LoadAndComposePack(benchmark::State& state) {
  const Pack pack;
  const auto layout = policy::pack_layout(pack.root());
  std::size_t applied = 0;
  for (auto _ : state) {
    auto policy = policy::load_policy(layout);
    auto index = policy::load_specs_index(layout);
    if (!policy || !index) {
      state.SkipWithError("pack does not load");
      return;
    }
    auto record = policy::compose_profile(layout, *policy, index->specs.at("root").ref);
    if (!record) {
      state.SkipWithError(errors::render(record.error()).c_str());
      return;
    }
    applied = record->applied_profiles.size();
    benchmark::DoNotOptimize(record);
  }
  state.counters["documents"] = static_cast<double>(applied);
}
BENCHMARK(BM_LoadAndComposePack)->Unit(benchmark::kMillisecond);

void BM_ParseSpecDocument(benchmark::State& state) {
  const std::string text = spec_text(3, 5);
  for (auto _ : state) {
    auto profile = doc::decode<policy::Profile>(text);
    benchmark::DoNotOptimize(profile);
  }
}
BENCHMARK(BM_ParseSpecDocument)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
