// The ends of a pipeline in the caller's hands: an input file or pipe the
// caller writes before the first stage, readers of the last stage's output
// and of a stage's error pipe, and the stages' resource usage.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pex/pex.h"
#include "support/alloc.h"

// An input, file or pipe, is chosen only while the next stage would read
// the parent's standard input: not once one was chosen (a pipe read end in
// next_in_fd, or next_in_path), and not once the pipeline is complete (-1),
// which a final stage that failed to start leaves with no stage counted.
std::FILE *pex_open_input_file(pex_handle *handle, int stage_flags, const char *in_name) {
  if (handle->stage_count != 0 || handle->next_in_fd != 0 || handle->next_in_path != nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  const char *name = pex_stage_output_name(handle, stage_flags, in_name);
  if (name == nullptr)
    return nullptr;
  // Close-on-exec ("e"): no stage inherits the descriptor.
  std::FILE *stream = std::fopen(name, (stage_flags & PEX_BINARY_OUT) != 0 ? "wbe" : "we");
  if (stream == nullptr) {
    int saved = errno;
    // A generated name was made by creating its file, which nobody else
    // knows of; a name joined from the prefix, or the caller's own, made
    // no file.
    bool created = in_name == nullptr ||
                   ((stage_flags & PEX_NAME_IS_SUFFIX) != 0 && handle->temp_prefix == nullptr);
    if (created)
      std::remove(name);
    if (name != in_name)
      std::free(const_cast<char *>(name));
    errno = saved;
    return nullptr;
  }
  handle->next_in_path = name;
  handle->next_in_path_owned = name != in_name;
  handle->input_stream = stream;
  return stream;
}

std::FILE *pex_open_input_pipe(pex_handle *handle, int binary) {
  if (handle->stage_count > 0 || (handle->object_flags & PEX_PIPES) == 0 ||
      handle->next_in_fd != 0 || handle->next_in_path != nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  binary = binary != 0;
  int fds[2];
  if (handle->ops->create_pipe(handle, fds, binary) < 0)
    return nullptr;
  std::FILE *stream = handle->ops->write_stream(handle, fds[1], binary);
  if (stream == nullptr) {
    int saved = errno;
    handle->ops->close_fd(handle, fds[0]);
    handle->ops->close_fd(handle, fds[1]);
    errno = saved;
    return nullptr;
  }
  handle->next_in_fd = fds[0];
  return stream;
}

// Stores a stream a reader hands out in `*field`. A stream handed out
// before (a stage was added in between) stays the handle's: it moves to
// earlier_readers, which pex_destroy closes too.
static std::FILE *keep_reader(pex_handle *handle, std::FILE **field, std::FILE *stream) {
  if (*field != nullptr) {
    int saved = errno;
    std::size_t count = static_cast<std::size_t>(handle->earlier_reader_count);
    handle->earlier_readers = static_cast<std::FILE **>(
        checked_realloc(handle->earlier_readers, (count + 1) * sizeof(std::FILE *)));
    handle->earlier_readers[count] = *field;
    ++handle->earlier_reader_count;
    errno = saved;
  }
  *field = stream;
  return stream;
}

// A stream over the pipe read end in `*fd`, which the handle gives up. When
// no stream can be made the descriptor is closed rather than forgotten, and
// errno is that of the failed stream.
static std::FILE *take_read_end(pex_handle *handle, int *fd, int binary) {
  std::FILE *stream = handle->ops->read_stream(handle, *fd, binary);
  if (stream == nullptr) {
    int saved = errno;
    handle->ops->close_fd(handle, *fd);
    errno = saved;
  }
  *fd = -1;
  return stream;
}

std::FILE *pex_open_output_reader(pex_handle *handle, int binary) {
  if (handle->next_in_path != nullptr) {
    const char *fail_text;
    int fail_errno;
    if (!pex_collect_statuses(handle, 0, &fail_text, &fail_errno)) {
      errno = fail_errno;
      return nullptr;
    }
    // Close-on-exec ("e"): later stages do not inherit the descriptor.
    std::FILE *stream = std::fopen(handle->next_in_path, binary ? "rbe" : "re");
    int saved = errno;
    if (handle->next_in_path_owned) {
      std::free(const_cast<char *>(handle->next_in_path));
      handle->next_in_path_owned = 0;
    }
    handle->next_in_path = nullptr;
    errno = saved;
    return keep_reader(handle, &handle->output_stream, stream);
  }
  if (handle->next_in_fd <= 0)
    return nullptr;
  return keep_reader(handle, &handle->output_stream,
                     take_read_end(handle, &handle->next_in_fd, binary));
}

std::FILE *pex_open_error_reader(pex_handle *handle, int binary) {
  if (handle->err_pipe_fd <= 0)
    return nullptr;
  return keep_reader(handle, &handle->error_stream,
                     take_read_end(handle, &handle->err_pipe_fd, binary));
}

int pex_get_usage(pex_handle *handle, int count, pex_usage *usages) {
  const char *fail_text;
  int fail_errno;
  if (!pex_collect_statuses(handle, 0, &fail_text, &fail_errno))
    return 0;
  if (handle->stage_usages == nullptr)
    return 0;
  if (count > handle->stage_count) {
    std::memset(usages + handle->stage_count, 0,
                static_cast<std::size_t>(count - handle->stage_count) * sizeof(pex_usage));
    count = handle->stage_count;
  }
  if (count > 0)
    std::memcpy(usages, handle->stage_usages, static_cast<std::size_t>(count) * sizeof(pex_usage));
  return 1;
}
