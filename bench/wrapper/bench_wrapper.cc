// Per-run cost of zor-ar in a moved installation tree, wrapping a static
// no-op tool, against: the floor (a static launcher that vforks, execs
// the tool by a fixed path and waits), a /bin/sh wrapper script doing the
// same, and the tool alone. The four are interleaved in one run; the
// ratios of their medians, in time and in the peak memory of the started
// process, are printed at the end.
//
// Then zor-ar's cost as its PATH grows, from 10 to 100,000 elements, each
// of which becomes an entry of its list: as ratios to the 10-element run
// and as the cost that each element adds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;
namespace fs = std::filesystem;

namespace {

struct installation {
  fs::path root, wrapper, tool, plugin, script;
};

installation make_installation() {
  char pattern[] = "/tmp/zor-bench-wrapper.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  installation inst;
  inst.root = fs::canonical(pattern) / "moved";
  fs::create_directories(inst.root / "bin/bin/zor/ulmatra/4.8.3");
  fs::create_directories(inst.root / "lib/zor/ulmatra/4.8.3");
  fs::create_directories(inst.root / "ulmatra/bin");
  inst.wrapper = inst.root / "bin/bin/zor-ar";
  inst.tool = inst.root / "ulmatra/bin/ar";
  inst.plugin = inst.root / "bin/bin/zor/ulmatra/4.8.3/liblto_plugin.so";
  inst.script = inst.root / "bin/bin/sh-ar";
  fs::copy_file(ZOR_BENCH_WRAPPER, inst.wrapper);
  fs::copy_file(ZOR_BENCH_NOOP, inst.tool);
  std::ofstream(inst.plugin) << "";
  std::ofstream(inst.script) << "#!/bin/sh\n" << inst.tool.string() << " --plugin " << inst.plugin.string()
                             << " \"$@\"\n";
  fs::permissions(inst.script, fs::perms(0755));
  return inst;
}

const installation &inst() {
  static const installation value = make_installation();
  return value;
}

// One start of argv in the environment `env`, waited for; with `output`,
// its standard output goes there.
void run_once(const std::vector<std::string> &argv, char **env, int output = -1) {
  std::vector<char *> args;
  for (auto &a : argv)
    args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output >= 0)
    posix_spawn_file_actions_adddup2(&actions, output, 1);
  pid_t pid;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) {
      std::perror("waitpid");
      std::exit(1);
    }
  if (status != 0) {
    std::fprintf(stderr, "%s ended with status %d\n", args[0], status);
    std::exit(1);
  }
}

// The peak memory of one run of argv, with its children, in kilobytes.
long peak_memory(std::vector<std::string> argv, char **env) {
  argv.insert(argv.begin(), ZOR_BENCH_METER);
  std::FILE *report = std::tmpfile();
  run_once(argv, env, fileno(report));
  std::rewind(report);
  long kilobytes = 0;
  if (std::fscanf(report, "%ld", &kilobytes) != 1)
    std::exit(1);
  std::fclose(report);
  return kilobytes;
}

// The median peak memory of five runs, as the benchmark's counter. Measured
// apart from the timed runs, so that the meter's own start is not timed.
void count_peak_memory(benchmark::State &state, const std::vector<std::string> &argv, char **env) {
  std::vector<long> peaks;
  for (int i = 0; i < 5; ++i)
    peaks.push_back(peak_memory(argv, env));
  std::sort(peaks.begin(), peaks.end());
  state.counters["maxrss_kB"] = static_cast<double>(peaks[2]);
}

void run_benchmark(benchmark::State &state, std::vector<std::string> argv) {
  for (auto _ : state)
    run_once(argv, environ);
  count_peak_memory(state, argv, environ);
}

const std::string wrapped_args = "-t";

void BM_zor_ar(benchmark::State &state) { run_benchmark(state, {inst().wrapper, "t"}); }
void BM_launcher(benchmark::State &state) {
  run_benchmark(state, {ZOR_BENCH_LAUNCHER, inst().tool, "--plugin", inst().plugin, wrapped_args});
}
void BM_shell_wrapper(benchmark::State &state) { run_benchmark(state, {inst().script, wrapped_args}); }
void BM_tool_alone(benchmark::State &state) {
  run_benchmark(state, {inst().tool, "--plugin", inst().plugin, wrapped_args});
}

// The environment with a PATH of `elements` empty elements, each of which
// the wrapper takes for "./". 100,000 elements must fit in one environment
// string (at most 131,072 bytes with the name), so they cannot be longer.
char **environment_with_path(long elements) {
  static std::map<long, std::vector<std::string>> texts;
  static std::map<long, std::vector<char *>> vectors;
  std::vector<std::string> &text = texts[elements];
  if (text.empty()) {
    for (char **e = environ; *e != nullptr; ++e)
      if (std::string_view(*e).substr(0, 5) != "PATH=")
        text.push_back(*e);
    text.push_back("PATH=" + std::string(static_cast<std::size_t>(elements - 1), ':'));
    for (std::string &t : text)
      vectors[elements].push_back(t.data());
    vectors[elements].push_back(nullptr);
  }
  return vectors[elements].data();
}

constexpr long base_path = 10;
const long path_sizes[] = {1000, 10000, 100000};

double timed_run(const std::vector<std::string> &argv, char **env) {
  auto start = std::chrono::steady_clock::now();
  run_once(argv, env);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// zor-ar with a PATH of range(0) elements. Each run is paired with one of
// 10 elements, alternately before and after it, so that the machine's
// drifts in speed, far larger than what 1,000 elements add, fall on both
// alike; the pairs give the ratio and the cost added per element.
void BM_zor_ar_path(benchmark::State &state) {
  const long elements = state.range(0);
  const std::vector<std::string> argv = {inst().wrapper, "t"};
  char **env = environment_with_path(elements), **base_env = environment_with_path(base_path);
  double with_path = 0, with_base = 0;
  bool path_first = true;
  for (auto _ : state) {
    double base = path_first ? 0 : timed_run(argv, base_env);
    double path = timed_run(argv, env);
    if (path_first)
      base = timed_run(argv, base_env);
    state.SetIterationTime(path);
    with_path += path;
    with_base += base;
    path_first = !path_first;
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["base_us"] = with_base / runs * 1e6;
  state.counters["ratio"] = with_path / with_base;
  state.counters["added_ns"] =
      (with_path - with_base) / runs / static_cast<double>(elements - base_path) * 1e9;
  count_peak_memory(state, argv, env);
}

BENCHMARK(BM_zor_ar)->UseRealTime();
BENCHMARK(BM_launcher)->UseRealTime();
BENCHMARK(BM_shell_wrapper)->UseRealTime();
BENCHMARK(BM_tool_alone)->UseRealTime();
BENCHMARK(BM_zor_ar_path)->Arg(path_sizes[0])->Arg(path_sizes[1])->Arg(path_sizes[2])->UseManualTime();

// Keeps the median of every benchmark (or its only run) for the ratios.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
  // In colour only on a terminal, as the library's own reporter is: into a
  // file or a pipe the escapes would be noise.
  ratio_reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  struct figures {
    double time;
    double maxrss;
    std::map<std::string, double> counters;
  };
  std::map<std::string, figures> medians;

  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
        continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty())
        name += "/" + run.run_name.args;
      figures &f = medians[name];
      f.time = run.GetAdjustedRealTime();
      for (const auto &[counter, value] : run.counters)
        f.counters[counter] = value;
      f.maxrss = f.counters["maxrss_kB"];
    }
  }
};

// zor-ar against the floor and the shell wrapper.
template <typename Verdict>
void print_floor_figures(std::map<std::string, ratio_reporter::figures> &m, Verdict verdict) {
  const auto &ar = m["BM_zor_ar"], &floor = m["BM_launcher"], &shell = m["BM_shell_wrapper"];
  double time_floor = ar.time / floor.time, time_shell = ar.time / shell.time;
  double memory_floor = ar.maxrss / floor.maxrss;
  std::printf("\nzor-ar per run: %.1f us (floor %.1f us, shell wrapper %.1f us, tool alone %.1f us)\n",
              ar.time / 1e3, floor.time / 1e3, shell.time / 1e3, m["BM_tool_alone"].time / 1e3);
  std::printf("time   zor-ar / floor         = %.3f  (goal <= 1.05: %s)\n", time_floor, verdict(time_floor, 1.05));
  std::printf("time   zor-ar / shell wrapper = %.3f  (goal <= 0.85: %s)\n", time_shell, verdict(time_shell, 0.85));
  std::printf("maxrss zor-ar / floor         = %.3f  (goal <= 1.25: %s)\n", memory_floor,
              verdict(memory_floor, 1.25));
  std::printf("maxrss: zor-ar %.0f kB, floor %.0f kB, shell wrapper %.0f kB, tool alone %.0f kB\n", ar.maxrss,
              floor.maxrss, shell.maxrss, m["BM_tool_alone"].maxrss);
}

// zor-ar's time per run against the length of its PATH, as ratios to its
// runs with 10 elements, and the time that each element adds.
template <typename Verdict>
void print_path_figures(std::map<std::string, ratio_reporter::figures> &m, Verdict verdict) {
  auto key = [](long elements) { return "BM_zor_ar_path/" + std::to_string(elements); };
  for (long elements : path_sizes)
    if (!m.count(key(elements)))
      return;
  std::printf("\nzor-ar with a PATH of N empty elements (\":\" repeated; each element is \"./\"),\n"
              "each run paired with one whose PATH has 10:\n");
  std::printf("  %8s  %12s  %14s  %9s  %17s  %9s\n", "N", "per run", "10 elements", "ratio",
              "added per element", "maxrss");
  for (long elements : path_sizes) {
    auto &f = m[key(elements)];
    std::printf("  %8ld  %9.1f us  %11.1f us  %9.3f  %14.1f ns  %6.0f kB\n", elements, f.time / 1e3,
                f.counters["base_us"], f.counters["ratio"], f.counters["added_ns"], f.maxrss);
  }
  double small = m[key(1000)].counters["ratio"];
  double flat = m[key(100000)].counters["added_ns"] / m[key(1000)].counters["added_ns"];
  std::printf("time   PATH of 1,000 / PATH of 10             = %.3f  (goal <= 1.2: %s)\n", small,
              verdict(small, 1.2));
  std::printf("added per element at 100,000 / at 1,000     = %.3f  (goal <= 2: %s)\n", flat,
              verdict(flat, 2.0));
}

} // namespace

int main(int argc, char **argv) {
  // Unless told otherwise: repetitions in random order, so that all of them
  // see the same machine state, and medians against noise.
  std::vector<char *> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=15";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string min_time = "--benchmark_min_time=0.2";
  if (argc == 1)
    args.insert(args.end(), {repetitions.data(), interleave.data(), min_time.data()});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  inst();
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  fs::remove_all(inst().root.parent_path());

  auto &m = reporter.medians;
  bool missed = false;
  auto verdict = [&missed](double ratio, double goal) {
    missed = missed || ratio > goal;
    return ratio <= goal ? "met" : "MISSED";
  };
  if (m.count("BM_zor_ar") && m.count("BM_launcher") && m.count("BM_shell_wrapper"))
    print_floor_figures(m, verdict);
  print_path_figures(m, verdict);
  return missed ? 1 : 0;
}
