// The process layer when libc's stream calls fail. This program is linked
// with --wrap=fopen, --wrap=fopen64 and --wrap=free: the stand-ins make
// fopen fail on demand (on 32-bit builds with large-file support the
// library may call it as fopen64) and let free change errno, as POSIX has
// long allowed it to.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "tests/pex/process_test.h"

namespace {

bool fail_fopen;
std::vector<std::string> fopen_names;
bool free_clobbers_errno;

} // namespace

extern "C" std::FILE *__real_fopen(const char *name, const char *mode);
extern "C" std::FILE *__real_fopen64(const char *name, const char *mode);
extern "C" void __real_free(void *block);

static std::FILE *failing_fopen(const char *name) {
  fopen_names.push_back(name);
  errno = EMFILE;
  return nullptr;
}

extern "C" std::FILE *__wrap_fopen(const char *name, const char *mode) {
  return fail_fopen ? failing_fopen(name) : __real_fopen(name, mode);
}

extern "C" std::FILE *__wrap_fopen64(const char *name, const char *mode) {
  return fail_fopen ? failing_fopen(name) : __real_fopen64(name, mode);
}

extern "C" void __wrap_free(void *block) {
  __real_free(block);
  if (free_clobbers_errno)
    errno = EBADMSG;
}

namespace {

using LibcFailureTest = ProcessTest;

struct input_file_case {
  const char *what;
  const char *prefix;  // in the test's directory, or null
  const char *in_name; // a suffix, or in the test's directory, or null
  int stage_flags;
  /// Making the name created the file; else the name is the caller's or
  /// joined from the prefix, and a file of that name is the caller's.
  bool created;
};

const input_file_case input_file_cases[] = {
    {"generated name", nullptr, nullptr, 0, true},
    {"name from the prefix", "pre", nullptr, 0, true},
    {"suffix without a prefix", nullptr, ".in", PEX_NAME_IS_SUFFIX, true},
    {"suffix after the prefix", "pre", ".in", PEX_NAME_IS_SUFFIX, false},
    {"given name", nullptr, "given.in", 0, false},
};

// A file made for the input and then not opened is removed again; a file
// the naming did not make is left alone.
TEST_F(LibcFailureTest, InputFileThatCannotBeOpenedAsAStream) {
  for (const input_file_case &c : input_file_cases) {
    SCOPED_TRACE(c.what);
    input_naming names = name_input(c.prefix, c.in_name, c.stage_flags);
    // The file that a name the naming does not make stands for; the
    // caller made it beforehand.
    std::string callers_file = names.prefix_text + names.in_name_text;
    if (!c.created)
      write_file(callers_file, "the caller's");
    pex_handle *handle = pex_create(0, "zor-test", names.prefix());
    fopen_names.clear();
    fail_fopen = true;
    errno = 0;
    std::FILE *input = pex_open_input_file(handle, c.stage_flags, names.in_name());
    int fopen_errno = errno;
    fail_fopen = false;
    EXPECT_EQ(input, nullptr);
    EXPECT_EQ(fopen_errno, EMFILE);
    EXPECT_EQ(handle->next_in_path, nullptr);
    EXPECT_EQ(handle->input_stream, nullptr);
    ASSERT_EQ(fopen_names.size(), 1u);
    std::string name = fopen_names[0];
    if (c.created) {
      EXPECT_FALSE(file_exists(name)) << name << " left behind";
    } else {
      EXPECT_EQ(name, callers_file);
      EXPECT_EQ(read_file(name), "the caller's");
      std::remove(name.c_str());
    }
    pex_destroy(handle);
  }
}

// A temporary name that cannot be made: errno is that of the failed
// creation, not whatever freeing the unused template left.
TEST_F(LibcFailureTest, FailedNameKeepsTheCreationsError) {
  std::string prefix = work("missing/pre");
  pex_handle *handle = pex_create(0, "zor-test", prefix.c_str());
  free_clobbers_errno = true;
  errno = 0;
  std::FILE *input = pex_open_input_file(handle, 0, nullptr);
  int creation_errno = errno;
  free_clobbers_errno = false;
  EXPECT_EQ(input, nullptr);
  EXPECT_EQ(creation_errno, ENOENT);
  pex_destroy(handle);
}

} // namespace
