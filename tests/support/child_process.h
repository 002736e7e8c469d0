// Running a piece of a test in a forked child, so that process-wide state,
// exits and aborts stay out of the test program itself.
#ifndef ZOR_TESTS_SUPPORT_CHILD_PROCESS_H
#define ZOR_TESTS_SUPPORT_CHILD_PROCESS_H

#include <functional>
#include <string>

/// Exit status the child uses to say that the case cannot be run here.
inline constexpr int child_cannot_run = 77;

struct child_outcome {
  int status;       ///< wait status word
  std::string out;  ///< everything the child wrote to its standard output
  std::string err;  ///< everything the child wrote to its standard error
};

/// Forks, runs `body` in the child with standard output and error on pipes,
/// and collects both and the status. A body that returns exits with 0.
child_outcome run_in_child(const std::function<void()> &body);

/// Writes `text` to standard output with write(2): no stdio, no allocation.
void child_say(const char *text);
/// Writes "`label` `value`\n" the same way.
void child_say_number(const char *label, unsigned long long value);

/// Runs `prepare` and then `call` in a child, for a test of exhausted
/// memory: in between, the child says "total N", the heap total that the
/// out-of-memory report then shows when no program name was recorded. When
/// `prepare` fails the child exits with child_cannot_run; when `call`
/// returns it says "returned".
child_outcome run_to_out_of_memory(const std::function<bool()> &prepare,
                                   const std::function<void()> &call);
/// The out-of-memory report for `size` bytes, with the total that the
/// child of run_to_out_of_memory said.
std::string out_of_memory_report(const child_outcome &outcome, const std::string &size);

/// `err` without the lines that tools around the program add: the address
/// sanitizer's warning on each allocation it refuses, and qemu-user's report
/// of a program ended by a signal.
std::string without_tool_reports(const std::string &err);

/// Whether the child exited with `code`.
bool exited_with(const child_outcome &outcome, int code);
/// Whether the child was ended by signal `signo`.
bool killed_by(const child_outcome &outcome, int signo);

#endif
