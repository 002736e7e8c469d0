// The process-run object and its stages: which descriptor goes where, which
// file names are made, and what a failed step leaves behind. Every file,
// pipe, process and wait goes through the handle's table.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pex/pex.h"
#include "support/alloc.h"
#include "support/join.h"
#include "support/temp_file.h"

pex_handle *pex_create_with_ops(int object_flags, const char *program_name, const char *temp_prefix,
                                const pex_backend_ops *ops) {
  pex_handle *handle = static_cast<pex_handle *>(checked_alloc(sizeof(pex_handle)));
  handle->object_flags = static_cast<unsigned int>(object_flags);
  handle->program_name = program_name;
  handle->temp_prefix = temp_prefix;
  handle->next_in_fd = 0;
  handle->next_in_path = nullptr;
  handle->next_in_path_owned = 0;
  handle->err_pipe_fd = -1;
  handle->stage_count = 0;
  handle->stage_pids = nullptr;
  handle->stage_statuses = nullptr;
  handle->stage_usages = nullptr;
  handle->stage_wait_results = nullptr;
  handle->waited_count = 0;
  handle->input_stream = nullptr;
  handle->output_stream = nullptr;
  handle->error_stream = nullptr;
  handle->temp_file_count = 0;
  handle->temp_files = nullptr;
  handle->ops = ops;
  handle->backend_data = nullptr;
  handle->earlier_readers = nullptr;
  handle->earlier_reader_count = 0;
  return handle;
}

pex_handle *pex_create(int object_flags, const char *program_name, const char *temp_prefix) {
  return pex_create_with_ops(object_flags, program_name, temp_prefix, &pex_unix_ops);
}

const char *pex_stage_output_name(pex_handle *handle, int stage_flags, const char *name) {
  const char *prefix = handle->temp_prefix;
  if (name != nullptr) {
    if ((stage_flags & PEX_NAME_IS_SUFFIX) == 0)
      return name;
    if (prefix != nullptr)
      return str_join(prefix, name, nullptr);
    return create_temp_file(name);
  }
  if (prefix == nullptr)
    return create_temp_file(nullptr);
  std::size_t length = std::strlen(prefix);
  char *name_template = length >= 6 && std::strcmp(prefix + length - 6, "XXXXXX") == 0
                            ? checked_strdup(prefix)
                            : str_join(prefix, "XXXXXX", nullptr);
  int fd = mkstemps(name_template, 0);
  if (fd < 0) {
    int saved = errno;
    std::free(name_template);
    errno = saved;
    return nullptr;
  }
  handle->ops->close_fd(handle, fd);
  return name_template;
}

int pex_collect_statuses(pex_handle *handle, int terminate, const char **fail_text,
                         int *fail_errno) {
  int count = handle->stage_count;
  if (handle->waited_count < count) {
    std::size_t entries = static_cast<std::size_t>(count);
    handle->stage_statuses =
        static_cast<int *>(checked_realloc(handle->stage_statuses, entries * sizeof(int)));
    handle->stage_wait_results = static_cast<pex_wait_result *>(
        checked_realloc(handle->stage_wait_results, entries * sizeof(pex_wait_result)));
    if ((handle->object_flags & PEX_KEEP_USAGE) != 0)
      handle->stage_usages = static_cast<pex_usage *>(
          checked_realloc(handle->stage_usages, entries * sizeof(pex_usage)));
    // Only stages never waited for: a failed wait is reported from its
    // record, not made again, since the number may now be another's child.
    for (int i = handle->waited_count; i < count; ++i) {
      pex_usage *usage = handle->stage_usages != nullptr ? &handle->stage_usages[i] : nullptr;
      pex_wait_result &result = handle->stage_wait_results[i];
      const char *text;
      int error;
      if (handle->ops->wait_child(handle, handle->stage_pids[i], &handle->stage_statuses[i], usage,
                                  terminate, &text, &error) < 0)
        result = {text, error};
      else
        result = {nullptr, 0};
    }
    handle->waited_count = count;
  }
  // Stages are waited for in start order: the last failed wait is that of
  // the last stage whose wait failed.
  for (int i = count - 1; i >= 0; --i) {
    const pex_wait_result &result = handle->stage_wait_results[i];
    if (result.text != nullptr) {
      *fail_text = result.text;
      *fail_errno = result.error;
      return 0;
    }
  }
  return 1;
}

// Grows `array` of `count` entries by one, at the end.
template <typename T> static T *append(T *array, int count, T entry) {
  array =
      static_cast<T *>(checked_realloc(array, (static_cast<std::size_t>(count) + 1) * sizeof(T)));
  array[count] = entry;
  return array;
}

const char *pex_add_stage_env(pex_handle *handle, int stage_flags, const char *executable,
                              char *const *argv, char *const *env, const char *out_name,
                              const char *err_name, int *fail_errno) {
  const pex_backend_ops *ops = handle->ops;

  if (handle->input_stream != nullptr) {
    std::FILE *input = handle->input_stream;
    handle->input_stream = nullptr;
    if (std::fclose(input) != 0)
      return "closing pipeline input file";
  }

  const char *fail_text;
  int stage_in;
  if (handle->next_in_path != nullptr) {
    if (!pex_collect_statuses(handle, 0, &fail_text, fail_errno))
      return fail_text;
    stage_in = ops->open_for_read(handle, handle->next_in_path, (stage_flags & PEX_BINARY_IN) != 0);
    if (stage_in < 0) {
      *fail_errno = errno;
      return "open temporary file";
    }
    if (handle->next_in_path_owned) {
      std::free(const_cast<char *>(handle->next_in_path));
      handle->next_in_path_owned = 0;
    }
    handle->next_in_path = nullptr;
  } else {
    stage_in = handle->next_in_fd;
    if (stage_in < 0) {
      *fail_errno = 0;
      return "pipeline already complete";
    }
  }

  int stage_out = -1;
  int stage_err = -1;
  const char *out_path = nullptr;
  char *joined_out_path = nullptr;

  if ((stage_flags & PEX_FINAL_STAGE) != 0) {
    if (out_name == nullptr) {
      stage_out = 1;
    } else if ((stage_flags & PEX_NAME_IS_SUFFIX) != 0) {
      // Without a prefix this joins to the empty name, which cannot be opened.
      out_path = joined_out_path = str_join(handle->temp_prefix, out_name, nullptr);
    } else {
      out_path = out_name;
    }
    handle->next_in_fd = -1;
  } else if ((handle->object_flags & PEX_PIPES) != 0) {
    int fds[2];
    if (ops->create_pipe(handle, fds, (stage_flags & PEX_BINARY_OUT) != 0) < 0) {
      *fail_errno = errno;
      fail_text = "pipe";
      // The input about to be closed must not stay recorded as the next
      // stage's input: the handle would close its number a second time.
      if (stage_in > 0 && handle->next_in_fd == stage_in)
        handle->next_in_fd = -1;
      goto fail;
    }
    stage_out = fds[1];
    handle->next_in_fd = fds[0];
  } else {
    out_path = pex_stage_output_name(handle, stage_flags, out_name);
    if (out_path == nullptr) {
      *fail_errno = 0;
      fail_text = "could not create temporary file";
      goto fail;
    }
    bool made = out_path != out_name;
    if ((handle->object_flags & PEX_KEEP_TEMPS) == 0) {
      // The list owns the name, and the next stage reads it from there: the
      // caller's text need not outlive this call.
      char *listed = made ? const_cast<char *>(out_path) : checked_strdup(out_path);
      handle->temp_files = append(handle->temp_files, handle->temp_file_count, listed);
      ++handle->temp_file_count;
      handle->next_in_path_owned = 0;
      out_path = listed;
    } else {
      handle->next_in_path_owned = made;
    }
    handle->next_in_path = out_path;
  }

  if (out_path != nullptr) {
    stage_out = ops->open_for_write(handle, out_path, (stage_flags & PEX_BINARY_OUT) != 0);
    if (stage_out < 0) {
      *fail_errno = errno;
      fail_text = "open temporary output file";
      goto fail;
    }
  }
  std::free(joined_out_path);
  joined_out_path = nullptr;

  if (err_name != nullptr && (stage_flags & PEX_STDERR_TO_PIPE) != 0) {
    *fail_errno = 0;
    fail_text = "both ERRNAME and PEX_STDERR_TO_PIPE specified.";
    goto fail;
  }
  if (handle->err_pipe_fd != -1) {
    *fail_errno = 0;
    fail_text = "PEX_STDERR_TO_PIPE used in the middle of pipeline";
    goto fail;
  }
  if (err_name != nullptr) {
    stage_err = ops->open_for_write(handle, err_name, (stage_flags & PEX_BINARY_ERR) != 0);
    if (stage_err < 0) {
      *fail_errno = errno;
      fail_text = "open error file";
      goto fail;
    }
  } else if ((stage_flags & PEX_STDERR_TO_PIPE) != 0) {
    int fds[2];
    if (ops->create_pipe(handle, fds, (stage_flags & PEX_BINARY_ERR) != 0) < 0) {
      *fail_errno = errno;
      fail_text = "pipe";
      goto fail;
    }
    handle->err_pipe_fd = fds[0];
    stage_err = fds[1];
  } else {
    stage_err = 2;
  }

  {
    int child_close_fd = (handle->object_flags & PEX_PIPES) != 0 ? handle->next_in_fd : -1;
    fail_text = nullptr;
    pid_t pid = ops->spawn_child(handle, stage_flags, executable, argv, env, stage_in, stage_out,
                                 stage_err, child_close_fd, &fail_text, fail_errno);
    // A child that was started is a stage, also when closing its
    // descriptors in the parent failed: it is waited for like any other.
    // Its descriptors have been dealt with by spawn_child either way.
    if (pid >= 0) {
      handle->stage_pids = append(handle->stage_pids, handle->stage_count, pid);
      ++handle->stage_count;
      return fail_text;
    }
  }

fail:
  if (stage_in != 0)
    ops->close_fd(handle, stage_in);
  if (stage_out >= 0 && stage_out != 1)
    ops->close_fd(handle, stage_out);
  if (stage_err >= 0 && stage_err != 2)
    ops->close_fd(handle, stage_err);
  std::free(joined_out_path);
  return fail_text;
}

const char *pex_add_stage(pex_handle *handle, int stage_flags, const char *executable,
                          char *const *argv, const char *out_name, const char *err_name,
                          int *fail_errno) {
  return pex_add_stage_env(handle, stage_flags, executable, argv, nullptr, out_name, err_name,
                           fail_errno);
}
