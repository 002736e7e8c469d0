/*
 * Each case runs pick_temp_dir and create_temp_file in a child process, which reports through
 * child_say what it got; the parent then parses that output and compares it with what the case
 * expects. The candidates are directories with chosen permissions under one base directory, made
 * before the first case and deleted after the last. A child has to arrange its environment,
 * privileges and mounts before its first call of pick_temp_dir, because the choice then stays
 * fixed for that process. A child that cannot arrange them exits with child_cannot_run.
 */
#include "support/temp_file.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <ftw.h>
#include <grp.h>
#include <initializer_list>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/child_process.h"

namespace {

// The directory is chosen once per process, so every case runs in a child
// of its own; this program never chooses one itself.
class TempFile : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    char name[] = "/tmp/zor-temp-file-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    // Set before the loop, since at() builds each path on it.
    base = name;
    // Searchable by the unprivileged children; a, b and c writable by them.
    const struct {
      const char *name;
      mode_t mode;
    } dirs[] = {{".", 0755},       {"a", 0777},       {"b", 0777},        {"c", 0777},
                {"no-write", 0555}, {"no-read", 0333}, {"no-search", 0666}, {"gone", 0777}};
    for (const auto &dir : dirs) {
      std::string path = at(dir.name);
      // The "." entry is the base itself, which mkdtemp has already made with mode 0700, so EEXIST
      // is accepted. The mode is set by chmod because the umask would take bits away from the one
      // given to mkdir.
      ASSERT_TRUE(mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) << path;
      ASSERT_EQ(chmod(path.c_str(), dir.mode), 0) << path;
    }
  }

  static void TearDownTestSuite() {
    // FTW_DEPTH visits a directory's contents before the directory, which must be empty for remove
    // to succeed; FTW_PHYS keeps the walk from following symbolic links.
    nftw(
        base.c_str(), [](const char *path, const struct stat *, int, FTW *) { return remove(path); },
        16, FTW_DEPTH | FTW_PHYS);
  }

  // A directory of the test's own for a relative name; others as they are.
  static std::string at(const char *name) {
    return *name == '\0' || *name == '/' ? name : base + "/" + name;
  }

  static std::string base;
};

std::string TempFile::base;

// The groups go first: once setuid has given up root, the process may no longer change them.
bool drop_privileges() { return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0; }

// A null value unsets its variable, so that nothing inherited from the caller's environment can
// win. The function at is handed in because it is a protected member of the fixture, which a free
// function cannot name.
void set_candidates(const char *tmpdir, const char *tmp, const char *temp,
                    std::string (*at)(const char *)) {
  const char *vars[] = {"TMPDIR", "TMP", "TEMP"};
  const char *values[] = {tmpdir, tmp, temp};
  for (int i = 0; i < 3; ++i) {
    if (values[i] != nullptr)
      setenv(vars[i], at(values[i]).c_str(), 1);
    else
      unsetenv(vars[i]);
  }
}

// The child's report of its choice: the directory and a file made and
// removed there.
void say_choice() {
  const char *dir = pick_temp_dir();
  char *name = create_temp_file(".t");
  child_say("dir ");
  child_say(dir);
  child_say("\nfile ");
  child_say(name);
  child_say(remove(name) == 0 ? "\nremoved\n" : "\nnot there\n");
}

// Checks a child's report from say_choice against the directory expected.
void expect_choice(const child_outcome &outcome, const std::string &dir) {
  EXPECT_TRUE(exited_with(outcome, 0)) << outcome.status << ' ' << outcome.err;
  std::istringstream report(outcome.out);
  std::string dir_line, file_line, removed;
  // A line the child never wrote leaves its string empty, so the comparisons below fail.
  std::getline(report, dir_line), std::getline(report, file_line), std::getline(report, removed);
  EXPECT_EQ(dir_line, "dir " + dir);
  EXPECT_EQ(file_line.rfind("file " + dir + "cc", 0), 0u) << file_line;
  // 5 for "file ", then the directory, then 10 for "cc", six replaced characters and ".t". For
  // "/tmp/" that makes 20.
  EXPECT_EQ(file_line.size(), 5 + dir.size() + 10) << file_line;
  EXPECT_EQ(removed, "removed");
}

struct choice_case {
  const char *tmpdir, *tmp, *temp;  // null: unset
  const char *chosen;
};

TEST_F(TempFile, ChoosesTheFirstUsableCandidate) {
  const choice_case cases[] = {
      {"a", "b", "c", "a/"},
      {nullptr, "b", "c", "b/"},
      {nullptr, nullptr, "c", "c/"},
      {"", "b", nullptr, "b/"},
      {"missing", "missing-too", "c", "c/"},
      {"missing", nullptr, nullptr, "/tmp/"},
      {nullptr, nullptr, nullptr, "/tmp/"},
      // The "/" is added even after one.
      {"a/", nullptr, nullptr, "a//"},
  };
  // Two of the cases end at /tmp, so it has to be usable here.
  ASSERT_EQ(access("/tmp", R_OK | W_OK | X_OK), 0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.chosen);
    expect_choice(run_in_child([&] {
                    set_candidates(c.tmpdir, c.tmp, c.temp, at);
                    say_choice();
                  }),
                  at(c.chosen));
  }
}

// A directory lacking read, write or search permission is passed over;
// tests run as root, for whom only search permission counts, so the
// children drop to an unprivileged user first.
TEST_F(TempFile, PassesOverDirectoriesWithoutPermission) {
  // Modes 0555, 0333 and 0666 each lack exactly one permission. The last case is the counterpart:
  // the unprivileged child does take a first candidate that has all three.
  const choice_case cases[] = {
      {"no-write", "b", nullptr, "b/"},
      {"no-read", "b", nullptr, "b/"},
      {"no-search", "b", nullptr, "b/"},
      {"a", "b", nullptr, "a/"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.tmpdir);
    child_outcome outcome = run_in_child([&] {
      set_candidates(c.tmpdir, c.tmp, c.temp, at);
      if (!drop_privileges())
        _exit(child_cannot_run);
      say_choice();
    });
    if (exited_with(outcome, child_cannot_run))
      GTEST_SKIP() << "cannot switch to user and group 65534 here";
    expect_choice(outcome, at(c.chosen));
  }
}

// The fixed directories after /tmp, reached in a private mount namespace
// where read-only empty file systems cover the directories before them.
TEST_F(TempFile, FallsBackToTheFixedDirectoriesThenTheCurrentOne) {
  const struct {
    std::initializer_list<const char *> read_only;
    bool writable_usr_tmp;  // an empty /usr with a usable tmp in it
    const char *chosen;
  } cases[] = {
      {{"/tmp"}, false, "/var/tmp/"},
      {{"/tmp", "/var/tmp"}, true, "/usr/tmp/"},
      {{"/tmp", "/var/tmp", "/usr"}, false, "./"},
  };
  if (access("/var/tmp", R_OK | W_OK | X_OK) != 0)
    GTEST_SKIP() << "/var/tmp is not usable here";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.chosen);
    child_outcome outcome = run_in_child([&] {
      // Without candidates from the environment the search has to reach the fixed directories.
      set_candidates(nullptr, nullptr, nullptr, at);
      // The chdir must come before the mounts: the base lies under /tmp and its path vanishes once
      // that is covered, while a working directory already entered stays reachable as "./". Making
      // every mount private keeps the ones below from spreading out of this namespace.
      if (chdir(at("a").c_str()) != 0 || unshare(CLONE_NEWNS) != 0 ||
          mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        child_say(std::strerror(errno));
        _exit(child_cannot_run);
      }
      // A read-only file system refuses writing even to root, whom permission bits would not stop.
      for (const char *dir : c.read_only)
        if (mount("tmpfs", dir, "tmpfs", MS_RDONLY, nullptr) != 0)
          _exit(child_cannot_run);
      if (c.writable_usr_tmp &&
          (mount("tmpfs", "/usr", "tmpfs", 0, nullptr) != 0 || mkdir("/usr/tmp", 0777) != 0))
        _exit(child_cannot_run);
      say_choice();
    });
    if (exited_with(outcome, child_cannot_run))
      GTEST_SKIP() << "cannot cover directories in a private mount namespace: " << outcome.out;
    // The expected name is not passed through at(), which would put the base in front of "./".
    expect_choice(outcome, c.chosen);
  }
}

TEST_F(TempFile, KeepsTheFirstChoice) {
  child_outcome outcome = run_in_child([&] {
    setenv("TMPDIR", at("a").c_str(), 1);
    const char *first = pick_temp_dir();
    setenv("TMPDIR", at("b").c_str(), 1);
    child_say(pick_temp_dir() == first ? "same pointer\n" : "another pointer\n");
    say_choice();
  });
  // The first line is the pointer comparison; the rest is an ordinary say_choice report. Without
  // any newline, npos + 1 wraps to 0 and the erase removes nothing.
  EXPECT_EQ(outcome.out.substr(0, outcome.out.find('\n')), "same pointer");
  outcome.out.erase(0, outcome.out.find('\n') + 1);
  expect_choice(outcome, at("a/"));
}

// Each file exists, is empty, has no descriptor left open, and its name is
// the directory, "cc", six replaced characters and the suffix.
TEST_F(TempFile, MakesEmptyClosedFilesNamedWithTheSuffix) {
  // A null suffix must act like an empty one, and "XXXXXX" shows that only the six characters
  // before the suffix are replaced, not those in it.
  const char *suffixes[] = {nullptr, "", ".o", "XXXXXX", ".tar.gz"};
  child_outcome outcome = run_in_child([&] {
    setenv("TMPDIR", at("c").c_str(), 1);
    std::vector<std::string> names;
    for (const char *suffix : suffixes)
      for (int twice = 0; twice < 2; ++twice) {
        char *name = create_temp_file(suffix);
        names.push_back(name);
        // The caller owns the returned name, so it is freed once the vector has its copy.
        std::free(name);
      }
    // Each link in /proc/self/fd leads to the file its descriptor has open. A match prints an
    // "open" line ahead of the names, which the parent then reads in place of a name and rejects.
    if (DIR *fds = opendir("/proc/self/fd")) {
      while (dirent *entry = readdir(fds)) {
        char target[4096];
        // readlinkat writes no terminator, hence the byte kept back for it. Entries that are not
        // links, such as ".", give -1 and become an empty target.
        ssize_t n = readlinkat(dirfd(fds), entry->d_name, target, sizeof target - 1);
        target[n > 0 ? n : 0] = '\0';
        for (const std::string &name : names)
          if (name == target)
            child_say(("open " + name + "\n").c_str());
      }
      closedir(fds);
    }
    for (const std::string &name : names)
      child_say((name + "\n").c_str());
  });
  ASSERT_TRUE(exited_with(outcome, 0)) << outcome.status << ' ' << outcome.err;
  std::istringstream report(outcome.out);
  std::set<std::string> seen;
  std::string prefix = at("c/cc");
  for (const char *suffix : suffixes) {
    std::string suffix_text = suffix != nullptr ? suffix : "";
    for (int twice = 0; twice < 2; ++twice) {
      std::string name;
      ASSERT_TRUE(std::getline(report, name)) << outcome.out;
      // Fatal on purpose: the substr calls below rely on this length and would throw if they
      // started past the end.
      ASSERT_EQ(name.size(), prefix.size() + 6 + suffix_text.size()) << name;
      EXPECT_EQ(name.substr(0, prefix.size()), prefix);
      EXPECT_EQ(name.substr(prefix.size() + 6), suffix_text);
      std::string replaced = name.substr(prefix.size(), 6);
      EXPECT_NE(replaced, "XXXXXX");
      for (char ch : replaced)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch))) << name;
      struct stat status;
      ASSERT_EQ(stat(name.c_str(), &status), 0) << name;
      EXPECT_TRUE(S_ISREG(status.st_mode)) << name;
      EXPECT_EQ(status.st_size, 0) << name;
      // Both files of a pair existed together in the child, so a repeated name would mean that one
      // call reused the other's file.
      EXPECT_TRUE(seen.insert(name).second) << "made twice: " << name;
      remove(name.c_str());
    }
  }
  // Anything left after the ten names is unexpected output.
  std::string rest((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rest, "");
}

TEST_F(TempFile, AbortsWithAMessageWhenTheDirectoryHasVanished) {
  child_outcome outcome = run_in_child([&] {
    // The choice has to be made while the directory still exists; removing it afterwards makes the
    // creation fail with ENOENT, rather than the directory being passed over.
    setenv("TMPDIR", at("gone").c_str(), 1);
    (void)pick_temp_dir();
    if (rmdir(at("gone").c_str()) != 0)
      _exit(child_cannot_run);
    (void)create_temp_file(".o");
    child_say("returned\n");
  });
  EXPECT_TRUE(killed_by(outcome, SIGABRT)) << outcome.status;
  // Empty output shows that create_temp_file did not return, as "returned" would have been
  // printed.
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(without_tool_reports(outcome.err),
            "Cannot create temporary file in " + at("gone/") + ": " + std::strerror(ENOENT) + "\n");
}

}  // namespace
