// Times our template engine on the benchmark templates, for comparison with Python's Jinja2
// (bench/jinja/jinja2_bench.py prints the same line format).
//
//   jinja_bench TEMPLATES_DIR [NAME...] [--min-time SECONDS] [--min-runs N] [--output NAME]
//               [--render-only]
//
// Each template is TEMPLATES_DIR/NAME.EXT.j2 with its context NAME.json. One line per
// template, medians in microseconds:  NAME RENDER_ONLY_US COMPILE_RENDER_US
// render-only: compiled once, rendered repeatedly; compile+render: every iteration compiles
// the source and renders it (the environment is built once). --render-only skips the second
// figure (printed as 0), which keeps profiles of rendering free of compiling.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "jinja/jinja.hpp"
#include "support/jinja_json.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// The configuration of the template renderer: escaping by the name's extension.
bool autoescape_for(std::string_view name) {
  for (std::string_view suffix : {".j2", ".jinja2", ".jinja"}) {
    if (name.ends_with(suffix)) {
      name.remove_suffix(suffix.size());
      break;
    }
  }
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view ext = name.substr(dot + 1);
  return ext == "html" || ext == "htm" || ext == "xml";
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

template <class F>
double median_us(F&& fn, double min_time, int min_runs) {
  using clock = std::chrono::steady_clock;
  std::vector<double> samples;
  auto start = clock::now();
  while (static_cast<int>(samples.size()) < min_runs ||
         std::chrono::duration<double>(clock::now() - start).count() < min_time) {
    auto t0 = clock::now();
    fn();
    samples.push_back(std::chrono::duration<double, std::micro>(clock::now() - t0).count());
  }
  std::sort(samples.begin(), samples.end());
  std::size_t n = samples.size();
  return n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

int usage() {
  std::cerr << "usage: jinja_bench TEMPLATES_DIR [NAME...] [--min-time S] [--min-runs N] "
               "[--output NAME] [--render-only]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  fs::path dir = argv[1];
  std::vector<std::string> names;
  double min_time = 1.0;
  int min_runs = 5;
  std::string output;
  bool render_only_mode = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--min-time" && i + 1 < argc) {
      min_time = std::stod(argv[++i]);
    } else if (a == "--min-runs" && i + 1 < argc) {
      min_runs = std::stoi(argv[++i]);
    } else if (a == "--output" && i + 1 < argc) {
      output = argv[++i];
    } else if (a == "--render-only") {
      render_only_mode = true;
    } else if (a.starts_with("--")) {
      return usage();
    } else {
      names.push_back(a);
    }
  }
  if (!output.empty()) names = {output};

  std::map<std::string, fs::path> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string file = entry.path().filename().string();
    if (!file.ends_with(".j2")) continue;
    found[file.substr(0, file.find('.'))] = entry.path();
  }
  if (names.empty())
    for (const auto& [n, p] : found) names.push_back(n);

  jinja::Options options;
  options.trim_blocks = true;
  options.lstrip_blocks = true;
  options.keep_trailing_newline = true;
  options.strict_undefined = true;
  options.autoescape = autoescape_for;
  jinja::Environment env(options);

  for (const auto& name : names) {
    auto it = found.find(name);
    if (it == found.end()) {
      std::cerr << "no such benchmark template: " << name << "\n";
      return 2;
    }
    std::string template_name = it->second.filename().string();
    std::string source = read_file(it->second);
    jinja::Value context =
        vorla::test::json_to_value(ordered_json::parse(read_file(dir / (name + ".json"))));
    auto compiled = env.compile(template_name, source);
    if (!compiled) {
      std::cerr << name << ": " << compiled.error().kind_name() << ": " << compiled.error().message
                << "\n";
      return 1;
    }
    auto first = compiled->render(context);
    if (!first) {
      std::cerr << name << ": " << first.error().kind_name() << " at line "
                << first.error().line.value_or(0) << ": " << first.error().message << "\n";
      return 1;
    }
    if (!output.empty()) {
      std::cout << *first;
      return 0;
    }
    std::size_t sink = 0;
    double render_only =
        median_us([&] { sink += compiled->render(context)->size(); }, min_time, min_runs);
    double compile_render =
        render_only_mode
            ? 0.0
            : median_us(
                  [&] { sink += env.compile(template_name, source)->render(context)->size(); },
                  min_time, min_runs);
    std::printf("%s %.1f %.1f\n", name.c_str(), render_only, compile_render);
    std::fflush(stdout);
    if (sink == 0) std::fprintf(stderr, "(empty output)\n");
  }
  return 0;
}
