/*
 * Checks how a program's own location is turned into a path to a target directory, from the text
 * steps up to lookups on a real file system. The first tests cover splitting, base names and
 * canonical paths on their own. The later ones go through keep_links and follow_links, which run
 * the same relocation with links kept or resolved and give text that the tables compare. Tests
 * that touch files build them in a scratch directory, and they set PATH and the working directory,
 * since both can change what a bare program name leads to.
 */
#include "paths/relocate.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/paths/scratch.h"

namespace {

// The installation tree the build expects.
const char *const kBin = "/usr/local/x/bin/bin/";
// Shares "/", "usr/", "local/" and "x/" with kBin, leaving two bin components to climb, so results
// for it end in "../../lib/zor/".
const char *const kLib = "/usr/local/x/lib/zor/";
// Lies below kBin, so nothing is climbed and only "zor/" follows the program's directory.
const char *const kLibexec = "/usr/local/x/bin/bin/zor/";

// A null result reads as "(null)" here, which is what the tables expect for no relocation. The
// target comes before the bin directory, the reverse of the call itself, so a test can change the
// target alone.
std::string keep_links(const std::string &program, const char *target = kLib,
                       const char *bin = kBin) {
  return Owned(relocate_prefix_keep_links(program.c_str(), bin, target)).str();
}
std::string follow_links(const std::string &program, const char *target = kLib,
                         const char *bin = kBin) {
  return Owned(relocate_prefix(program.c_str(), bin, target)).str();
}

// The path must exist, as canonical throws otherwise. Expected values need this step because the
// scratch directory may itself be reached through links, which follow_links would resolve.
std::string real(const std::string &path) { return std::filesystem::canonical(path).string(); }

TEST(SplitPathComponents, EachComponentKeepsTheSeparatorsThatEndIt) {
  struct Case {
    const char *path;
    std::vector<std::string> components;
  } cases[] = {
      {"/usr/local/bin/zor-ar", {"/", "usr/", "local/", "bin/", "zor-ar"}},
      {"/opt/t/bin/bin/", {"/", "opt/", "t/", "bin/", "bin/"}},
      {"/usr//local/", {"/", "usr//", "local/"}},
      {"a//b", {"a//", "b"}},
      {"//x/", {"//", "x/"}},
      {"name", {"name"}},
      {"", {}},
      {"/", {"/"}},
      {"./a/../b///", {"./", "a/", "../", "b///"}},
  };
  for (const Case &c : cases) {
    // No split can yield a negative count, so a count that was never written shows up in the
    // comparison below.
    int count = -7;
    char **components = split_path_components(c.path, &count);
    ASSERT_NE(components, nullptr) << c.path;
    std::vector<std::string> got;
    // Walks to the null that ends the vector without using count, so the terminator and the count
    // are checked independently.
    for (char **p = components; *p != nullptr; ++p)
      got.push_back(*p);
    EXPECT_EQ(got, c.components) << "path '" << c.path << "'";
    EXPECT_EQ(count, static_cast<int>(c.components.size())) << "path '" << c.path << "'";
    free_path_components(components);
  }
  // The count is optional.
  char **components = split_path_components("/a/b", nullptr);
  ASSERT_NE(components, nullptr);
  EXPECT_STREQ(components[1], "a/");
  // "/a/b" splits into "/", "a/" and "b", so index 3 holds the terminating null.
  EXPECT_EQ(components[3], nullptr);
  free_path_components(components);
  free_path_components(nullptr);
}

// With a 32-bit size_t, a path of more than 2^30 separator runs would make
// the vector's byte count wrap around to a few bytes. Such a path is 2 GiB
// of "a/" pairs: one small shared block mapped over and over, so that it
// costs neither the memory nor the time to write it.
TEST(SplitPathComponents, RefusesAPathWhoseVectorSizeWouldWrap) {
  constexpr std::size_t runs = std::size_t{1} << 30;
  // With 4-byte pointers and a 32-bit size_t the left side is 1073741821, just below the
  // 1073741824 runs, so the test goes on. With 64-bit sizes it is far larger and the test is
  // skipped.
  if (SIZE_MAX / sizeof(char *) - 2 >= runs)
    GTEST_SKIP() << "size_t is wide enough that no path held in memory can wrap the vector size";
  const std::size_t block = std::size_t{1} << 20;
  // 2 GiB in blocks of 1 MiB makes 2048 mappings. A block has an even length, so the "a/" pairs
  // continue unbroken from one block to the next.
  const std::size_t blocks = 2 * runs / block;
  const long page = sysconf(_SC_PAGESIZE);
  int fd = memfd_create("zor-runs", 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(block)), 0);
  char *pairs = static_cast<char *>(mmap(nullptr, block, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  ASSERT_NE(pairs, MAP_FAILED);
  for (std::size_t i = 0; i < block; i += 2) {
    pairs[i] = 'a';
    pairs[i + 1] = '/';
  }
  // The blocks, then one page that holds the terminator.
  std::size_t total = blocks * block + static_cast<std::size_t>(page);
  // Reserves the whole range first, because MAP_FIXED replaces whatever is mapped at its address.
  // Inside this reservation it can only replace our own pages, and one munmap of the range later
  // removes them all.
  char *path = static_cast<char *>(mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (path == MAP_FAILED)
    GTEST_SKIP() << "no room for 2 GiB of address space";
  for (std::size_t i = 0; i < blocks; ++i)
    ASSERT_NE(mmap(path + i * block, block, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0), MAP_FAILED);
  // The terminator needs a page of its own: written into the shared block, it would appear in
  // every copy and end the path early.
  ASSERT_NE(mmap(path + blocks * block, static_cast<std::size_t>(page), PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0),
            MAP_FAILED);
  path[blocks * block] = '\0';

  int count = -7;
  EXPECT_EQ(split_path_components(path, &count), nullptr);
  // A refusal leaves the caller's count as it was.
  EXPECT_EQ(count, -7);
  munmap(path, total);
  munmap(pairs, block);
  close(fd);
}

// EXPECT_EQ on two char pointers compares addresses, so the result must point into the given
// string and not at a copy. "/usr/bin/" has 9 characters, hence offset 9; "dir/" gives the
// terminator at offset 4. A backslash does not separate.
TEST(BaseName, PointsAfterTheLastSlashOfTheGivenString) {
  struct Case {
    const char *path;
    std::size_t offset;
  } cases[] = {
      {"/usr/bin/zor-ar", 9}, {"zor-ar", 0}, {"dir/", 4}, {"", 0}, {"/", 1}, {"a//b", 3},
      {"c:\\dir\\file", 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(base_name(c.path), c.path + c.offset) << "path '" << c.path << "'";
}

TEST(CanonicalPath, ResolvesWhatExistsAndCopiesWhatDoesNot) {
  ScratchDir tmp;
  std::string file = tmp.file("real/dir/file", 0644);
  tmp.link("link", tmp / "real/dir");
  // The ".." applies after the link is followed: link leads to real/dir, its parent is real, and
  // dir/file is found there. Dropping "link/.." as text would look for dir/file in the scratch
  // root instead.
  EXPECT_EQ(Owned(canonical_path((tmp / "link/./../dir/file").c_str())).str(), real(file));
  EXPECT_EQ(Owned(canonical_path((tmp / "link/file").c_str())).str(), real(file));
  {
    ScopedCwd cwd(tmp / "real");
    EXPECT_EQ(Owned(canonical_path("dir/file")).str(), real(file));
  }
  // A missing last component, a missing directory, a file used as a directory and an empty path
  // all come back letter for letter, with links and ".." left in.
  for (std::string path : {tmp / "link/missing", std::string("no/such/../thing"), tmp / "real/dir/file/x",
                           std::string("")}) {
    char *copy = canonical_path(path.c_str());
    EXPECT_EQ(Owned(copy).str(), path);
  }
}

// The result is the program's directory, one "../" for each bin component not shared with the
// target, then the rest of the target. Only a program whose directory equals the bin directory
// component by component gives null, so the sub directory below it still relocates.
TEST(Relocate, InstallationTreeMovedOrNot) {
  // Paths that are used as given, none resolved.
  struct Case {
    const char *program;
    const char *lib;
    const char *libexec;
  } cases[] = {
      {"/usr/local/x/bin/bin/zor-ar", nullptr, nullptr},
      {"/opt/t/bin/bin/zor-ar", "/opt/t/bin/bin/../../lib/zor/", "/opt/t/bin/bin/zor/"},
      {"/a/b/c/d/bin/bin/zor-ar", "/a/b/c/d/bin/bin/../../lib/zor/", "/a/b/c/d/bin/bin/zor/"},
      {"/opt/bin/zor-ar", "/opt/bin/../../lib/zor/", "/opt/bin/zor/"},
      {"/new/lib/zor/zor-ar", "/new/lib/zor/../../lib/zor/", "/new/lib/zor/zor/"},
      {"./zor-ar", "./../../lib/zor/", "./zor/"},
      {"rel/dir/zor-ar", "rel/dir/../../lib/zor/", "rel/dir/zor/"},
      // A doubled separator is carried along, and [bin//] is not [bin/].
      {"/opt/t/bin//bin/zor-ar", "/opt/t/bin//bin/../../lib/zor/", "/opt/t/bin//bin/zor/"},
      {"/usr/local/x/bin//bin/zor-ar", "/usr/local/x/bin//bin/../../lib/zor/",
       "/usr/local/x/bin//bin/zor/"},
      {"/usr/local/x/bin/bin/sub/zor-ar", "/usr/local/x/bin/bin/sub/../../lib/zor/",
       "/usr/local/x/bin/bin/sub/zor/"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(keep_links(c.program, kLib), c.lib ? c.lib : "(null)") << c.program;
    EXPECT_EQ(keep_links(c.program, kLibexec), c.libexec ? c.libexec : "(null)") << c.program;
  }
}

// The climb depends on the bin directory and target alone, not on the program's depth. kBin has
// six components: "/usr/local/" shares three and leaves three "../", while "/" shares one and
// leaves five. With no shared component there is no result.
TEST(Relocate, TargetAndBinDirectoryShapes) {
  const char *prog = "/opt/t/bin/bin/zor-ar";
  struct Case {
    const char *bin;
    const char *target;
    const char *result;
  } cases[] = {
      {kBin, "lib/zor/", nullptr},  // relative against absolute: no common root
      {kBin, "", nullptr},
      {"", kLib, nullptr},
      {kBin, "/usr/local/", "/opt/t/bin/bin/../../../"},
      {kBin, kBin, "/opt/t/bin/bin/"},
      {kBin, "/", "/opt/t/bin/bin/../../../../../"},
      {kBin, "/elsewhere/lib", "/opt/t/bin/bin/../../../../../elsewhere/lib"},
      // Without its final "/" the last bin component is [bin], never [bin/].
      {"/usr/local/x/bin/bin", kLib, "/opt/t/bin/bin/../../lib/zor/"},
      {"/usr/local/x/bin/bin", kLibexec, "/opt/t/bin/bin/../bin/zor/"},
      {"bin/", "bin/lib/", "/opt/t/bin/bin/lib/"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(keep_links(prog, c.target, c.bin), c.result ? c.result : "(null)")
        << "bin '" << c.bin << "' target '" << c.target << "'";

  // A program in the unslashed bin directory itself still gets a result.
  EXPECT_EQ(keep_links("/usr/local/x/bin/bin/zor-ar", kLib, "/usr/local/x/bin/bin"),
            "/usr/local/x/bin/bin/../../lib/zor/");
}

TEST(Relocate, MissingArgumentGivesNothing) {
  // The other two arguments would give a path if the third were present, so each null comes from
  // the missing argument alone.
  for (auto *fn : {relocate_prefix, relocate_prefix_keep_links}) {
    EXPECT_EQ(fn(nullptr, kBin, kLib), nullptr);
    EXPECT_EQ(fn("/opt/bin/zor-ar", nullptr, kLib), nullptr);
    EXPECT_EQ(fn("/opt/bin/zor-ar", kBin, nullptr), nullptr);
  }
}

// No lib/zor directory is created here: the result is put together as text and its target need not
// exist. Following the link starts from where the file really lies, keeping it starts from the
// link's directory.
TEST(Relocate, LinksResolvedOrKept) {
  ScratchDir tmp;
  std::string tool = tmp.file("opt/t/bin/bin/zor-ar", 0755);
  std::string link = tmp.link("usr/bin/zor-ar", tool);
  std::string moved = real(tmp / "opt/t/bin/bin");
  EXPECT_EQ(follow_links(link), moved + "/../../lib/zor/");
  EXPECT_EQ(follow_links(link, kLibexec), moved + "/zor/");
  EXPECT_EQ(keep_links(link), tmp / "usr/bin/../../lib/zor/");
  // Resolution also removes "." and ".." pieces and doubled separators.
  EXPECT_EQ(follow_links(tmp / "usr/./bin/../bin//zor-ar"), moved + "/../../lib/zor/");
}

TEST(Relocate, BareNameSoughtAlongPath) {
  ScratchDir tmp;
  tmp.file("usr/bin/zor-ar", 0755);
  tmp.dir("empty");
  tmp.dir("d1/zor-ar");                    // a directory
  tmp.file("d2/zor-ar", 0644);             // not executable
  tmp.dir("d3");
  ASSERT_EQ(mkfifo((tmp / "d3/zor-ar").c_str(), 0755), 0);  // executable, not regular
  tmp.link("d4/zor-ar", tmp / "d1/zor-ar");  // a link to a directory
  std::string found = tmp / "usr/bin/../../lib/zor/";
  std::string resolved = real(tmp / "usr/bin") + "/../../lib/zor/";
  // The working directory must not hold a zor-ar. Otherwise an empty PATH element would find it,
  // and resolving a name that stayed bare would succeed instead of leaving it relative.
  ScopedCwd cwd(tmp / "empty");

  // An element already ending in "/" gets no second one, and a doubled one is kept as written;
  // only the resolved column loses it.
  struct Case {
    std::string path;
    std::string kept;
    std::string followed;
  } cases[] = {
      {tmp / "empty:" + tmp / "usr/bin", found, resolved},
      {tmp / "d1:" + tmp / "d2:" + tmp / "d3:" + tmp / "d4:" + tmp / "usr/bin:" + tmp / "d2", found,
       resolved},
      {tmp / "usr/bin/", found, resolved},
      {tmp / "usr/bin//", tmp / "usr/bin//../../lib/zor/", resolved},
      // Not found: the name stays bare and the result is relative.
      {tmp / "d1:" + tmp / "d2:" + tmp / "d3:" + tmp / "empty", "../../lib/zor/", "../../lib/zor/"},
      {"", "../../lib/zor/", "../../lib/zor/"},
  };
  for (const Case &c : cases) {
    ScopedEnv env("PATH", c.path.c_str());
    EXPECT_EQ(keep_links("zor-ar"), c.kept) << "PATH=" << c.path;
    EXPECT_EQ(follow_links("zor-ar"), c.followed) << "PATH=" << c.path;
  }
  {
    ScopedEnv env("PATH", nullptr);
    EXPECT_EQ(keep_links("zor-ar"), "../../lib/zor/");
    // A bare name has no directory part and kLibexec needs no climb, so only the target's tail
    // remains.
    EXPECT_EQ(keep_links("zor-ar", kLibexec), "zor/");
    EXPECT_EQ(follow_links("zor-ar"), "../../lib/zor/");
  }
}

TEST(Relocate, EmptyPathElementMeansTheWorkingDirectory) {
  ScratchDir tmp;
  tmp.file("usr/bin/zor-ar", 0755);
  tmp.dir("empty");
  ScopedCwd cwd(tmp / "usr/bin");
  // The empty element stands last, first and in the middle. The program is found as "./zor-ar",
  // which is where the kept result gets its leading "./".
  for (std::string path : {tmp / "empty:", ":" + tmp / "empty", tmp / "empty::" + tmp / "empty"}) {
    ScopedEnv env("PATH", path.c_str());
    EXPECT_EQ(keep_links("zor-ar"), "./../../lib/zor/") << "PATH=" << path;
    EXPECT_EQ(follow_links("zor-ar"), real(tmp / "usr/bin") + "/../../lib/zor/") << "PATH=" << path;
  }
}

TEST(Relocate, EmptyProgramPathIsRelativeToTheWorkingDirectory) {
  ScratchDir tmp;
  ScopedCwd cwd(tmp.path());
  // The cast gives all three list items one type; a plain nullptr beside string literals would not
  // compile. Whatever PATH holds, an empty name takes no directory from it.
  for (const char *path : {static_cast<const char *>(nullptr), "", "/bin:/usr/bin"}) {
    ScopedEnv env("PATH", path);
    EXPECT_EQ(keep_links(""), "../../lib/zor/");
    EXPECT_EQ(follow_links(""), "../../lib/zor/");
    EXPECT_EQ(keep_links("", kLibexec), "zor/");
  }
}

// Unlike the rest of the program, relocation answers exhaustion with
// nothing instead of ending the process. A child caps its address space
// just above what it uses, then asks for copies of a text larger than the
// room left.
TEST(Relocate, ExhaustionGivesNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's strndup copies into the null allocation it was refused";
#endif
  // The cap leaves 32 MiB above current use, so a 64 MiB copy must fail while small allocations
  // still succeed. The huge strings are built before the fork and so are already counted in that
  // use.
  constexpr std::size_t big = std::size_t{64} << 20;
  std::string huge_target = "/" + std::string(big, 'x');
  std::string huge_path = "/opt/" + std::string(big, 'y');
  // Lowering the hard limit cannot be undone by an unprivileged process and would starve the tests
  // that follow, so it happens in a child. The child leaves with _exit, which skips the exit
  // handlers and buffered output inherited from the parent.
  pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    // The first number in statm is the process's total virtual size in pages, the quantity that
    // RLIMIT_AS limits.
    std::FILE *statm = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1)
      _exit(78);
    std::fclose(statm);
    rlim_t cap = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (big / 2);
    rlimit limit{cap, cap};
    if (setrlimit(RLIMIT_AS, &limit) != 0)
      _exit(78);
    // If this allocation succeeds, the limit proves nothing about the calls below; status 77 makes
    // the parent skip.
    if (void *probe = std::malloc(big)) {
      std::free(probe);
      _exit(77);
    }
    bool all_null = relocate_prefix_keep_links("/opt/t/bin/bin/zor-ar", kBin, huge_target.c_str()) == nullptr &&
                    relocate_prefix("/opt/t/bin/bin/zor-ar", kBin, huge_target.c_str()) == nullptr &&
                    relocate_prefix_keep_links(huge_path.c_str(), kBin, kLib) == nullptr &&
                    split_path_components(huge_path.c_str(), nullptr) == nullptr &&
                    canonical_path(huge_path.c_str()) == nullptr;
    _exit(all_null ? 0 : 1);
  }
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Fails when a signal ended the child, for example after a null pointer was used.
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  if (WEXITSTATUS(status) == 77)
    GTEST_SKIP() << "an address-space limit does not bind allocation here (emulator or sanitizer)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a call did not give nothing, or ended the process";
}

// PATH can be far longer than any path the system accepts; the lookup still
// reaches the elements after a hopeless one, and a name too long for any
// candidate simply stays bare.
TEST(Relocate, LongPathAndLongName) {
  ScratchDir tmp;
  tmp.file("usr/bin/zor-ar", 0755);
  ScopedCwd cwd(tmp.path());
  // This element alone exceeds PATH_MAX, so the system refuses any candidate built from it. The
  // usable directory comes last, after 4000 missing ones, so finding it shows that the search
  // passed over all of them.
  std::string path = std::string(2 * PATH_MAX, 'x') + ":";
  for (int i = 0; i < 4000; ++i)
    path += tmp / "nothing-here-" + std::to_string(i) + ":";
  path += tmp / "usr/bin";
  ScopedEnv env("PATH", path.c_str());
  EXPECT_EQ(keep_links("zor-ar"), tmp / "usr/bin/../../lib/zor/");

  // With its terminator the name is one byte over PATH_MAX even before a directory is added. The
  // result holds only the directory and the tail, so the name does not appear in it.
  std::string long_name(PATH_MAX, 'z');
  EXPECT_EQ(keep_links(long_name), "../../lib/zor/");
  EXPECT_EQ(follow_links(long_name), "../../lib/zor/");
}

}  // namespace
