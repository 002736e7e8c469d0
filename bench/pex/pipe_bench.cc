// Throughput of a two-stage pipeline, a producer of 128 MiB and cat: run
// by the process layer with pipes, by /bin/sh, and by the process layer
// with a temporary file between the stages; alternated in one run, on
// the same two CPUs for every pipeline.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <sched.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "pex/pex.h"

namespace {

constexpr unsigned long long bytes = 128ull << 20;
const std::string byte_count = std::to_string(bytes);

using clock_type = std::chrono::steady_clock;

void check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "pipeline failed: %s\n", what);
    std::exit(1);
  }
}

double run_pex(int object_flags) {
  char producer[] = BENCH_PRODUCE;
  char *producer_argv[] = {producer, const_cast<char *>(byte_count.c_str()), nullptr};
  char cat[] = "/bin/cat";
  char *cat_argv[] = {cat, nullptr};
  auto start = clock_type::now();
  pex_handle *handle = pex_create(object_flags, "bench", nullptr);
  int fail_errno = 0;
  check(pex_add_stage(handle, 0, producer, producer_argv, nullptr, nullptr, &fail_errno) == nullptr,
        "producer");
  check(pex_add_stage(handle, PEX_FINAL_STAGE, cat, cat_argv, "/dev/null", nullptr, &fail_errno) ==
            nullptr,
        "cat");
  int statuses[2] = {-1, -1};
  check(pex_get_status(handle, 2, statuses) == 1 && statuses[0] == 0 && statuses[1] == 0, "status");
  pex_destroy(handle);
  auto end = clock_type::now();
  return std::chrono::duration<double>(end - start).count();
}

// The shell's standard error. A pipeline's status is that of its last
// stage, so the producer's failure shows only in what the shell says
// there: that it could not start it, or the producer's status, which the
// command reports (at the cost of one more process, nothing beside the
// time of a run).
std::FILE *shell_errors = std::tmpfile();

double run_shell() {
  // The producer's path as a parameter, not in the command's text, where
  // the shell would split it at its spaces.
  char sh[] = "/bin/sh";
  char dash_c[] = "-c";
  char command[] = "{ \"$1\" \"$2\" || echo \"producer: status $?\" >&2; } | /bin/cat >/dev/null";
  char producer[] = BENCH_PRODUCE;
  char *argv[] = {sh, dash_c, command, sh, producer, const_cast<char *>(byte_count.c_str()), nullptr};
  check(shell_errors != nullptr, "no file for the shell's standard error");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fileno(shell_errors), 2);
  auto start = clock_type::now();
  pid_t pid;
  int status = -1;
  check(posix_spawn(&pid, sh, &actions, nullptr, argv, environ) == 0 && waitpid(pid, &status, 0) == pid,
        "sh not started");
  auto end = clock_type::now();
  posix_spawn_file_actions_destroy(&actions);
  struct stat errors;
  check(fstat(fileno(shell_errors), &errors) == 0, "fstat");
  if (status != 0 || errors.st_size != 0) {
    std::rewind(shell_errors);
    for (int c; (c = std::fgetc(shell_errors)) != EOF;)
      std::fputc(c, stderr);
    std::fprintf(stderr, "baseline failed: /bin/sh -c '%s' sh %s %s: %s %d%s\n", command, producer,
                 byte_count.c_str(), WIFSIGNALED(status) ? "signal" : "exit status",
                 WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status),
                 errors.st_size != 0 ? ", with the messages above" : "");
    std::exit(1);
  }
  return std::chrono::duration<double>(end - start).count();
}

// A figure and how far it moved between rounds: the median of the
// rounds' ratios, and the middle half of them around it.
struct spread_figure {
  double median = 0, low = 0, high = 0;
};
spread_figure pipe_figure, file_figure;
long round_count = 0;

spread_figure spread_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return {values[n / 2], values[n / 4], values[(3 * n) / 4]};
}

// Throughput ratios are taken round by round, each pex run against the
// shell's run of the same round, and the median of the rounds is reported:
// the machine's load drifts between rounds more than within one.
void pipeline_throughput(benchmark::State &state) {
  double pipes = 0, shell = 0, files = 0;
  std::vector<double> pipe_ratios, file_ratios;
  long rounds = 0;
  for (auto _ : state) {
    double round[3];
    // Rotate the order, so that none always runs on a warm or cold cache.
    for (int i = 0; i < 3; ++i) {
      int which = static_cast<int>((rounds + i) % 3);
      round[which] = which == 0 ? run_pex(PEX_PIPES) : which == 1 ? run_shell() : run_pex(0);
    }
    pipes += round[0];
    shell += round[1];
    files += round[2];
    pipe_ratios.push_back(round[1] / round[0]);
    file_ratios.push_back(round[1] / round[2]);
    ++rounds;
  }
  double mib = static_cast<double>(bytes) / (1 << 20) * static_cast<double>(rounds);
  state.counters["pex_pipes_MiB_s"] = mib / pipes;
  state.counters["sh_MiB_s"] = mib / shell;
  state.counters["pex_files_MiB_s"] = mib / files;
  pipe_figure = spread_of(pipe_ratios);
  file_figure = spread_of(file_ratios);
  round_count = rounds;
}
// Rounds in a multiple of three, so that each pipeline runs first, second
// and third equally often.
BENCHMARK(pipeline_throughput)->Iterations(60)->Unit(benchmark::kMillisecond);

// Every pipeline runs on the same two CPUs, the last two that this process
// may use: where the scheduler puts the stages otherwise (the same CPU,
// two cores that share a cache, or two that do not) changes a pipe's
// throughput more than anything the process layer does. The stages,
// and the shell's own, inherit the placement. Prints where they run.
void place_pipelines() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
    std::perror("sched_getaffinity");
    std::exit(1);
  }
  int chosen[2] = {-1, -1};
  int count = 0;
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && count < 2; --cpu)
    if (CPU_ISSET(cpu, &allowed))
      chosen[count++] = cpu;
  cpu_set_t placement;
  CPU_ZERO(&placement);
  for (int i = 0; i < count; ++i)
    CPU_SET(chosen[i], &placement);
  if (sched_setaffinity(0, sizeof placement, &placement) != 0) {
    std::perror("sched_setaffinity");
    std::exit(1);
  }
  if (count == 2)
    std::printf("pipelines on CPUs %d and %d\n", chosen[1], chosen[0]);
  else
    std::printf("pipelines on CPU %d, the only one this process may use\n", chosen[0]);
}

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  place_pipelines();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  bool met = pipe_figure.median >= 0.95;
  std::printf("pipe throughput, pex pipes / sh (median of %ld rounds, middle half %.3f to %.3f): %.3f "
              "(goal: at least 0.95, %s)\n",
              round_count, pipe_figure.low, pipe_figure.high, pipe_figure.median, met ? "met" : "MISSED");
  std::printf("pipe throughput, pex temporary file / sh (median of %ld rounds, middle half %.3f to %.3f): "
              "%.3f (no goal: for comparison)\n",
              round_count, file_figure.low, file_figure.high, file_figure.median);
  return met ? 0 : 1;
}
