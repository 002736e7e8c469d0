// Cost of starting a program and waiting for it: pex_run_once against
// posix_spawn and waitpid, of the same static program that does nothing,
// alternated in one run so that both see the same machine.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>

#include "pex/pex.h"

namespace {

char noop_path[] = BENCH_NOOP;
char *noop_argv[] = {noop_path, nullptr};
double last_ratio;

using clock_type = std::chrono::steady_clock;

double run_pex() {
  auto start = clock_type::now();
  int status = -1;
  int fail_errno = 0;
  const char *failure = pex_run_once(PEX_FINAL_STAGE, noop_path, noop_argv, "bench", nullptr,
                                     nullptr, &status, &fail_errno);
  auto end = clock_type::now();
  if (failure != nullptr || status != 0) {
    std::fprintf(stderr, "pex_run_once: %s (%d)\n", failure ? failure : "status", status);
    std::exit(1);
  }
  return std::chrono::duration<double>(end - start).count();
}

double run_posix_spawn() {
  auto start = clock_type::now();
  pid_t pid;
  int status = -1;
  if (posix_spawn(&pid, noop_path, nullptr, nullptr, noop_argv, environ) != 0 ||
      waitpid(pid, &status, 0) != pid || status != 0) {
    std::fprintf(stderr, "posix_spawn failed\n");
    std::exit(1);
  }
  auto end = clock_type::now();
  return std::chrono::duration<double>(end - start).count();
}

void spawn_cost(benchmark::State &state) {
  double pex_total = 0, spawn_total = 0;
  long rounds = 0;
  for (auto _ : state) {
    // Alternate which goes first, so that neither always follows the other.
    if (rounds % 2 == 0) {
      pex_total += run_pex();
      spawn_total += run_posix_spawn();
    } else {
      spawn_total += run_posix_spawn();
      pex_total += run_pex();
    }
    ++rounds;
  }
  state.counters["pex_us"] = pex_total / static_cast<double>(rounds) * 1e6;
  state.counters["posix_spawn_us"] = spawn_total / static_cast<double>(rounds) * 1e6;
  last_ratio = pex_total / spawn_total;
  state.counters["ratio"] = last_ratio;
}
BENCHMARK(spawn_cost)->Iterations(4000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("spawn cost, pex_run_once / posix_spawn+waitpid: %.3f (goal: at most 1.05, %s)\n",
              last_ratio, last_ratio <= 1.05 ? "met" : "MISSED");
  return last_ratio <= 1.05 ? 0 : 1;
}
