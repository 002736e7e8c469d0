// Running one program or a pipeline of programs: the process-run object
// `pex_handle`, its flags, the table of operating-system operations that
// every handle goes through, and the functions of the layer.
//
// Life of a handle: pex_create; optionally an input endpoint; one
// pex_add_stage per program (non-final stages before the final one);
// optionally the output or error reader; pex_get_status / pex_get_usage;
// pex_destroy. Failures come back as a static text naming the failed step,
// with the system error number (or 0) stored through `fail_errno`.
#ifndef ZOR_PEX_PEX_H
#define ZOR_PEX_PEX_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>

// Object flags, given to pex_create.
/// Keep a pex_usage record for every stage, filled when it is waited for.
constexpr int PEX_KEEP_USAGE = 1;
/// Connect stages by pipes; without it, by temporary files.
constexpr int PEX_PIPES = 2;
/// Do not remove the temporary files that stages write.
constexpr int PEX_KEEP_TEMPS = 4;

// Stage flags, given to each pex_add_stage.
/// The last stage: output to `out_name` or the parent's standard output.
constexpr int PEX_FINAL_STAGE = 1;
/// Search PATH for the executable.
constexpr int PEX_PATH_LOOKUP = 2;
/// `out_name` is only a suffix for a temporary name.
constexpr int PEX_NAME_IS_SUFFIX = 4;
/// The child's standard error goes where its standard output goes.
constexpr int PEX_MERGE_STDERR = 8;
/// Binary mode for the temporary file the stage reads.
constexpr int PEX_BINARY_IN = 0x10;
/// Binary mode for the stage's output file or pipe.
constexpr int PEX_BINARY_OUT = 0x20;
/// The stage's standard error goes into a pipe the caller reads.
constexpr int PEX_STDERR_TO_PIPE = 0x40;
/// Binary mode for the stage's error file or pipe.
constexpr int PEX_BINARY_ERR = 0x80;

static_assert(PEX_KEEP_USAGE == 1 && PEX_PIPES == 2 && PEX_KEEP_TEMPS == 4);
static_assert(PEX_FINAL_STAGE == 1 && PEX_PATH_LOOKUP == 2 && PEX_NAME_IS_SUFFIX == 4 &&
              PEX_MERGE_STDERR == 8 && PEX_BINARY_IN == 0x10 && PEX_BINARY_OUT == 0x20 &&
              PEX_STDERR_TO_PIPE == 0x40 && PEX_BINARY_ERR == 0x80);

/// Processor time of one stage: the user and system times of the
/// operating system's resource usage, field by field.
struct pex_usage {
  std::int32_t user_sec;
  std::int32_t user_usec;
  std::int32_t sys_sec;
  std::int32_t sys_usec;
};
static_assert(sizeof(pex_usage) == 16);

struct pex_backend_ops;

/// How the wait for one stage ended: `text` is null when it succeeded, else
/// the back-end's name of the failed call, with its system error number.
struct pex_wait_result {
  const char *text;
  int error;
};

/// The process-run object. Made only by pex_create_with_ops, released only
/// by pex_destroy.
struct pex_handle {
  unsigned int object_flags;
  /// First word of a child's exec-failure report; borrowed, never null.
  const char *program_name;
  /// Prefix of temporary file names, or null; borrowed.
  const char *temp_prefix;
  /// What the next stage reads: 0 the parent's standard input, a positive
  /// value a pipe read end owned here, -1 once the pipeline is complete.
  int next_in_fd;
  /// File the next stage reads instead of next_in_fd, or null.
  const char *next_in_path;
  /// Nonzero when the handle frees next_in_path.
  int next_in_path_owned;
  /// Read end of a stage's error pipe not yet taken by a reader, or -1.
  int err_pipe_fd;
  int stage_count;
  /// One per started stage, in start order.
  pid_t *stage_pids;
  /// Wait status words of the first waited_count stages; meaningless for
  /// a stage whose wait failed.
  int *stage_statuses;
  /// Usages of the first waited_count stages, only with PEX_KEEP_USAGE.
  pex_usage *stage_usages;
  /// How the wait for each of the first waited_count stages ended. A failed
  /// wait is kept and reported by every later query, never made again: the
  /// process is no longer a child of ours, and its number may by now name
  /// another's child, which a second wait would reap.
  pex_wait_result *stage_wait_results;
  /// Stages are waited for once each, in start order; this many have been,
  /// whether their waits succeeded or failed.
  int waited_count;
  /// Made by pex_open_input_file, closed by the next stage.
  std::FILE *input_stream;
  std::FILE *output_stream;
  std::FILE *error_stream;
  int temp_file_count;
  /// Files removed by pex_destroy.
  char **temp_files;
  const pex_backend_ops *ops;
  /// For the back-end's own use.
  void *backend_data;
  /// Reader streams handed out before the ones now in output_stream and
  /// error_stream, owned and closed by pex_destroy.
  std::FILE **earlier_readers;
  int earlier_reader_count;
};

/// The operating-system operations a handle uses. Each receives the handle
/// it serves; `binary` asks for binary rather than text mode.
///
/// The descriptors that open_for_read, open_for_write and create_pipe give
/// must be numbered 3 or above, since 0, 1 and 2 stand for the parent's
/// own. pex_unix_ops also makes them close-on-exec: no stage inherits one
/// that the handle keeps, and a child's copies onto its 0, 1 and 2 are
/// unmarked.
struct pex_backend_ops {
  /// A descriptor for reading `name`, or -1 with errno set.
  int (*open_for_read)(pex_handle *handle, const char *name, int binary);
  /// A descriptor writing `name`, created or truncated, or -1 with errno.
  int (*open_for_write)(pex_handle *handle, const char *name, int binary);
  /// Starts `executable` with the given descriptors as its standard input,
  /// output and error (0, 1, 2 meaning "as the parent has it"), closing
  /// `child_close_fd` (or -1) in the child; closes the three in the parent,
  /// each once. The child's process id, or -1 with both out-parameters set
  /// when no child was started. When the child was started but closing one
  /// of the three failed, the others are closed all the same and the
  /// child's process id is returned with both out-parameters set.
  pid_t (*spawn_child)(pex_handle *handle, int stage_flags, const char *executable,
                       char *const *argv, char *const *env, int in_fd, int out_fd, int err_fd,
                       int child_close_fd, const char **fail_text, int *fail_errno);
  /// 0, or -1 with errno set.
  int (*close_fd)(pex_handle *handle, int fd);
  /// Waits for `pid` (after SIGTERM when `terminate`), storing its status
  /// and, when `usage` is not null, its processor times; a wait interrupted
  /// by a signal is taken up again. 0, or -1 with both out-parameters set
  /// and the status 0.
  int (*wait_child)(pex_handle *handle, pid_t pid, int *status, pex_usage *usage, int terminate,
                    const char **fail_text, int *fail_errno);
  /// fds[0] the read end, fds[1] the write end; 0, or -1 with errno set.
  int (*create_pipe)(pex_handle *handle, int *fds, int binary);
  /// A buffered stream reading `fd`, or null.
  std::FILE *(*read_stream)(pex_handle *handle, int fd, int binary);
  /// A buffered stream writing `fd`, or null.
  std::FILE *(*write_stream)(pex_handle *handle, int fd, int binary);
  /// Called by pex_destroy; may be null.
  void (*release)(pex_handle *handle);
};
static_assert(offsetof(pex_backend_ops, open_for_read) == 0 * sizeof(void (*)()) &&
              offsetof(pex_backend_ops, open_for_write) == 1 * sizeof(void (*)()) &&
              offsetof(pex_backend_ops, spawn_child) == 2 * sizeof(void (*)()) &&
              offsetof(pex_backend_ops, close_fd) == 3 * sizeof(void (*)()) &&
              offsetof(pex_backend_ops, wait_child) == 4 * sizeof(void (*)()) &&
              offsetof(pex_backend_ops, create_pipe) == 5 * sizeof(void (*)()) &&
              offsetof(pex_backend_ops, read_stream) == 6 * sizeof(void (*)()) &&
              offsetof(pex_backend_ops, write_stream) == 7 * sizeof(void (*)()) &&
              offsetof(pex_backend_ops, release) == 8 * sizeof(void (*)()) &&
              sizeof(pex_backend_ops) == 9 * sizeof(void (*)()));

/// The POSIX back-end, shared by every handle; holds no state.
extern const pex_backend_ops pex_unix_ops;

/// A new handle over pex_unix_ops. `program_name` (not null) and
/// `temp_prefix` (or null) are borrowed for the handle's life.
[[nodiscard, gnu::returns_nonnull]] pex_handle *
pex_create(int object_flags, const char *program_name, const char *temp_prefix);
/// A new handle over the given table.
[[nodiscard, gnu::returns_nonnull]] pex_handle *pex_create_with_ops(int object_flags,
                                                                    const char *program_name,
                                                                    const char *temp_prefix,
                                                                    const pex_backend_ops *ops);

/// Starts one stage. `env` is the child's environment, or null for the
/// parent's; `out_name` names the output file (or its suffix), or is null;
/// `err_name` names the file for the stage's standard error, or is null.
/// Null when started, else the failed step. A child that spawn_child
/// started and returned with a failure counts as a stage all the same.
[[nodiscard]] const char *pex_add_stage_env(pex_handle *handle, int stage_flags,
                                            const char *executable, char *const *argv,
                                            char *const *env, const char *out_name,
                                            const char *err_name, int *fail_errno);
/// pex_add_stage_env inheriting the parent's environment.
[[nodiscard]] const char *pex_add_stage(pex_handle *handle, int stage_flags, const char *executable,
                                        char *const *argv, const char *out_name,
                                        const char *err_name, int *fail_errno);

/// Waits for every started stage not yet waited for (after SIGTERM when
/// `terminate`). 1 when every wait made on the handle, now or before,
/// succeeded; else 0, with the out-parameters describing the last one that
/// failed. A stage whose wait failed is not waited for again.
int pex_collect_statuses(pex_handle *handle, int terminate, const char **fail_text,
                         int *fail_errno);

/// The file name for a stage's output: `name` itself, a new text (which the
/// caller owns), or null when no temporary file could be made.
[[nodiscard]] const char *pex_stage_output_name(pex_handle *handle, int stage_flags,
                                                const char *name);

/// A stream writing the file the first stage will read, or null with errno
/// (and a file that the naming made removed again). Of `stage_flags` only
/// PEX_NAME_IS_SUFFIX and PEX_BINARY_OUT matter.
[[nodiscard]] std::FILE *pex_open_input_file(pex_handle *handle, int stage_flags,
                                             const char *in_name);
/// A stream writing a pipe the first stage will read (pipe mode only), or
/// null with errno. The caller closes it.
[[nodiscard]] std::FILE *pex_open_input_pipe(pex_handle *handle, int binary);
/// A stream reading the output of the last stage added, or null. The
/// handle closes it, and every one handed out before. In temporary-file
/// mode the stages are waited for first; when a wait failed, now or in an
/// earlier call, null with errno that wait's.
[[nodiscard]] std::FILE *pex_open_output_reader(pex_handle *handle, int binary);
/// A stream reading the error pipe of a PEX_STDERR_TO_PIPE stage, or null.
/// The handle closes it, and every one handed out before.
[[nodiscard]] std::FILE *pex_open_error_reader(pex_handle *handle, int binary);
/// Copies the usages of the first `count` stages (zeros beyond the last);
/// 1, or 0 when a wait failed, now or in an earlier call, or usage is not
/// kept.
int pex_get_usage(pex_handle *handle, int count, pex_usage *usages);

/// Copies the wait statuses of the first `count` stages (zeros beyond the
/// last); 1, or 0 when a wait failed, now or in an earlier call.
int pex_get_status(pex_handle *handle, int count, int *statuses);
/// Releases everything the handle holds; stages not yet waited for are sent
/// SIGTERM and reaped. A stage whose wait failed is neither signalled nor
/// waited for again: its process is gone or another's child, and its
/// number may have been given to some other process.
void pex_destroy(pex_handle *handle);

/// Runs one program to completion. Null with its wait status in `status`
/// and 0 in `fail_errno`, else the failed step with the error number (or
/// 0) in `fail_errno`.
[[nodiscard]] const char *pex_run_once(int stage_flags, const char *executable, char *const *argv,
                                       const char *program_name, const char *out_name,
                                       const char *err_name, int *status, int *fail_errno);

#endif
