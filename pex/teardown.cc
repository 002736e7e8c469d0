// The end of a handle's life: status query, destruction, and the single
// run built on them.
#include <cstdlib>
#include <cstring>

#include "pex/pex.h"

int pex_get_status(pex_handle *handle, int count, int *statuses) {
  const char *fail_text;
  int fail_errno;
  if (!pex_collect_statuses(handle, 0, &fail_text, &fail_errno))
    return 0;
  if (count > handle->stage_count) {
    std::memset(statuses + handle->stage_count, 0,
                static_cast<std::size_t>(count - handle->stage_count) * sizeof(int));
    count = handle->stage_count;
  }
  if (count > 0)
    std::memcpy(statuses, handle->stage_statuses, static_cast<std::size_t>(count) * sizeof(int));
  return 1;
}

void pex_destroy(pex_handle *handle) {
  const pex_backend_ops *ops = handle->ops;
  // Read ends nobody took: closed first, so that no child waited for below
  // blocks writing into them.
  if (handle->next_in_fd > 0)
    ops->close_fd(handle, handle->next_in_fd);
  if (handle->err_pipe_fd > 0)
    ops->close_fd(handle, handle->err_pipe_fd);
  if (handle->output_stream != nullptr)
    std::fclose(handle->output_stream);
  if (handle->error_stream != nullptr)
    std::fclose(handle->error_stream);
  for (int i = 0; i < handle->earlier_reader_count; ++i)
    std::fclose(handle->earlier_readers[i]);
  std::free(handle->earlier_readers);

  // Every stage not yet waited for is stopped and reaped, also one started
  // after an earlier collection: its process id is about to be freed, and
  // nobody could reap it afterwards. No usage is asked for; stage_usages,
  // if any, only covers the stages collected before. A stage whose wait
  // failed lies below waited_count and is neither signalled nor waited
  // for: its process is not ours, and its number may belong to another
  // process by now.
  for (int i = handle->waited_count; i < handle->stage_count; ++i) {
    int status;
    const char *fail_text;
    int fail_errno;
    ops->wait_child(handle, handle->stage_pids[i], &status, nullptr, 1, &fail_text, &fail_errno);
  }
  handle->waited_count = handle->stage_count;

  if (handle->next_in_path_owned)
    std::free(const_cast<char *>(handle->next_in_path));
  std::free(handle->stage_pids);
  std::free(handle->stage_statuses);
  std::free(handle->stage_usages);
  std::free(handle->stage_wait_results);
  for (int i = 0; i < handle->temp_file_count; ++i) {
    std::remove(handle->temp_files[i]);
    std::free(handle->temp_files[i]);
  }
  std::free(handle->temp_files);
  if (ops->release != nullptr)
    ops->release(handle);
  std::free(handle);
}

const char *pex_run_once(int stage_flags, const char *executable, char *const *argv,
                         const char *program_name, const char *out_name, const char *err_name,
                         int *status, int *fail_errno) {
  pex_handle *handle = pex_create(0, program_name, nullptr);
  const char *result =
      pex_add_stage(handle, stage_flags, executable, argv, out_name, err_name, fail_errno);
  if (result == nullptr) {
    *fail_errno = 0;
    if (!pex_get_status(handle, 1, status))
      result = "pex_get_status failed";
  }
  pex_destroy(handle);
  return result;
}
