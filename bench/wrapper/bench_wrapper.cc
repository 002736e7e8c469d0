// Per-run cost of zor-ar in a moved installation tree, wrapping a static
// no-op tool, against: the floor (a static launcher that vforks, execs
// the tool by a fixed path and waits), a /bin/sh wrapper script doing the
// same, and the tool alone. The four are interleaved in one run; the
// ratios of their medians, in time and in the peak memory of the started
// process, are printed at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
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

// One start of argv, waited for; with `output`, its standard output goes
// there.
void run_once(const std::vector<std::string> &argv, int output = -1) {
  std::vector<char *> args;
  for (auto &a : argv)
    args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output >= 0)
    posix_spawn_file_actions_adddup2(&actions, output, 1);
  pid_t pid;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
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
long peak_memory(std::vector<std::string> argv) {
  argv.insert(argv.begin(), ZOR_BENCH_METER);
  std::FILE *report = std::tmpfile();
  run_once(argv, fileno(report));
  std::rewind(report);
  long kilobytes = 0;
  if (std::fscanf(report, "%ld", &kilobytes) != 1)
    std::exit(1);
  std::fclose(report);
  return kilobytes;
}

void run_benchmark(benchmark::State &state, std::vector<std::string> argv) {
  for (auto _ : state)
    run_once(argv);
  // Measured apart, so that the meter's own start is not timed.
  std::vector<long> peaks;
  for (int i = 0; i < 5; ++i)
    peaks.push_back(peak_memory(argv));
  std::sort(peaks.begin(), peaks.end());
  state.counters["maxrss_kB"] = static_cast<double>(peaks[2]);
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

BENCHMARK(BM_zor_ar)->UseRealTime();
BENCHMARK(BM_launcher)->UseRealTime();
BENCHMARK(BM_shell_wrapper)->UseRealTime();
BENCHMARK(BM_tool_alone)->UseRealTime();

// Keeps the median of every benchmark (or its only run) for the ratios.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
  struct figures {
    double time;
    double maxrss;
  };
  std::map<std::string, figures> medians;

  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
        continue;
      std::string name = run.benchmark_name();
      name = name.substr(0, name.find('/'));
      auto counter = run.counters.find("maxrss_kB");
      medians[name] = {run.GetAdjustedRealTime(), counter != run.counters.end() ? double(counter->second) : 0};
    }
  }
};

} // namespace

int main(int argc, char **argv) {
  // Unless told otherwise: repetitions in random order, so that the four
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
  if (!m.count("BM_zor_ar") || !m.count("BM_launcher") || !m.count("BM_shell_wrapper"))
    return 0;
  const auto &ar = m["BM_zor_ar"], &floor = m["BM_launcher"], &shell = m["BM_shell_wrapper"];
  auto verdict = [](double ratio, double goal) { return ratio <= goal ? "met" : "MISSED"; };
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
  return 0;
}
