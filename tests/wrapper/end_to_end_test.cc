// The installed programs on real parts: this build installed into a
// scratch tree, the target's binutils and the LTO plugin of this machine
// added to it, the tree moved; then an archive of LLVM bitcode is
// made, indexed and listed. The target's tools are copies, with no plugin
// folder beside them, so only the plugin the wrapper passes lets them read
// bitcode; the same commands without the wrapper show that.
//
// Then the commands that build systems give: response files, probes of
// the tool's help and version, deterministic and thin archives, archives
// made in chunks and indexed at the end, and a parent that leaves SIGCHLD
// ignored. Each archive is linked by the tree's GNU ld, which takes
// members only through the symbol index.
#include "harness.h"

#include <gtest/gtest.h>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

const std::string cmake = ZOR_TEST_CMAKE;
const std::string clang = ZOR_TEST_CLANG;
const std::string real_ar = ZOR_TEST_MIPSEL_AR;
const std::string real_nm = ZOR_TEST_MIPSEL_NM;
const std::string real_ranlib = ZOR_TEST_MIPSEL_RANLIB;
const std::string real_ld = ZOR_TEST_MIPSEL_LD;
const std::string real_plugin = ZOR_TEST_LTO_PLUGIN;

// Compiled as firmware is (see examples/firmware), so that the tree's ld
// links the objects without a warning; the code generator at link time is
// told the same.
const std::vector<std::string> target_flags = {
    "--target=mipsel-unknown-elf", "-march=mips32r2", "-mabi=32", "-EL", "-mno-abicalls",
    "-fno-pic", "-G0", "-msoft-float", "-ffreestanding", "-O2", "-flto"};
const std::vector<std::string> link_flags = {
    "-static", "-e", "_start", "--fatal-warnings", "-plugin-opt=mcpu=mips32r2",
    "-plugin-opt=-mattr=+noabicalls", "-plugin-opt=-mattr=+soft-float"};

// A sample firmware library: its sources and the global symbols each
// object defines.
const std::vector<std::pair<std::string, std::string>> sources = {
    {"uart.c", "volatile unsigned *const uart_base = (unsigned *)0xbf000000;\n"
               "void uart_init(unsigned baud) { uart_base[1] = 50000000u / baud; }\n"
               "void uart_putc(char c) { while (!(uart_base[2] & 1)) {} uart_base[0] = c; }\n"},
    {"crc.c", "unsigned crc32_update(unsigned crc, const unsigned char *p, unsigned n) {\n"
              "  crc = ~crc;\n"
              "  while (n--) { crc ^= *p++; for (int k = 0; k < 8; k++) crc = crc >> 1 ^ (0xedb88320u & -(crc & 1)); }\n"
              "  return ~crc;\n"
              "}\n"},
    {"ring.c", "unsigned char ring_storage[64];\n"
               "unsigned ring_head, ring_tail;\n"
               "int ring_put(unsigned char b) { unsigned n = (ring_head + 1) % 64; if (n == ring_tail) return -1;\n"
               "  ring_storage[ring_head] = b; ring_head = n; return 0; }\n"},
};
const std::set<std::string> library_symbols = {"uart_base",    "uart_init", "uart_putc", "crc32_update",
                                               "ring_storage", "ring_head", "ring_tail", "ring_put"};

// The firmware's entry, which needs a member of each object of the library.
const std::string firmware_start =
    "void uart_init(unsigned baud);\n"
    "unsigned crc32_update(unsigned crc, const unsigned char *p, unsigned n);\n"
    "int ring_put(unsigned char b);\n"
    "void _start(void) {\n"
    "  uart_init(115200);\n"
    "  ring_put((unsigned char)crc32_update(0, (const unsigned char *)\"fw\", 2));\n"
    "  for (;;) {}\n"
    "}\n";

// The names in a GNU archive's symbol index (the member "/"), read
// without any tool; empty when the archive has no index. A thin archive
// has the same layout under its own magic.
std::set<std::string> archive_index(const fs::path &archive) {
  std::string data = read_file(archive);
  std::set<std::string> names;
  bool magic = data.compare(0, 8, "!<arch>\n") == 0 || data.compare(0, 8, "!<thin>\n") == 0;
  if (!magic || data.size() < 68 || data.compare(8, 16, "/               ") != 0)
    return names;
  std::size_t size = std::stoul(data.substr(56, 10));
  const unsigned char *body = reinterpret_cast<const unsigned char *>(data.data()) + 68;
  std::size_t count = std::size_t(body[0]) << 24 | std::size_t(body[1]) << 16 | std::size_t(body[2]) << 8 | body[3];
  std::size_t pos = 68 + 4 + 4 * count, end = 68 + size;
  for (std::size_t i = 0; i < count && pos < end; ++i) {
    std::size_t nul = data.find('\0', pos);
    names.insert(data.substr(pos, nul - pos));
    pos = nul + 1;
  }
  return names;
}

// The defined symbols in nm's listing.
std::set<std::string> listed_symbols(const std::string &out) {
  std::set<std::string> listed;
  std::regex line("^[0-9a-f]* *[TDBC] (\\w+)$");
  for (std::size_t pos = 0, end; (end = out.find('\n', pos)) != std::string::npos; pos = end + 1) {
    std::smatch m;
    std::string l = out.substr(pos, end - pos);
    if (std::regex_match(l, m, line))
      listed.insert(m[1]);
  }
  return listed;
}

// The members that a link map lists as taken out of archives: the first
// column of its first section, where a member of a thin archive is named
// by its file and any other one as "archive(member)".
std::set<std::string> members_taken(const std::string &map) {
  std::set<std::string> taken;
  std::size_t pos = map.find("Archive member included to satisfy reference by file (symbol)\n\n");
  if (pos == std::string::npos)
    return taken;
  pos = map.find('\n', pos) + 2;
  for (std::size_t end; (end = map.find('\n', pos)) != std::string::npos && end > pos; pos = end + 1) {
    std::string line = map.substr(pos, end - pos);
    if (line[0] != ' ')
      taken.insert(line.substr(0, line.find("  ")));
  }
  return taken;
}

// The names under which a link map shows `members` of `archive`.
std::set<std::string> members_of(const std::string &archive, const std::vector<std::string> &members) {
  std::set<std::string> names;
  for (const std::string &member : members)
    names.insert(archive + "(" + member + ")");
  return names;
}

class RealParts : public ::testing::Test {
protected:
  void SetUp() override {
    // make check installs every part, and says so: there a missing part is
    // a failure, not a reason to skip.
    for (const std::string &part : {clang, real_ar, real_nm, real_ranlib, real_ld, real_plugin})
      if (part.empty() || part.ends_with("-NOTFOUND") || !fs::exists(part)) {
        if (std::getenv("ZOR_TEST_REQUIRE_ALL_PARTS") != nullptr)
          FAIL() << "needs clang, the mipsel binutils and the LLVM gold plugin; missing: " << part;
        GTEST_SKIP() << "needs clang, the mipsel binutils and the LLVM gold plugin; missing: " << part;
      }
    fs::create_directories(work);
    for (auto &[name, text] : sources)
      ASSERT_NO_FATAL_FAILURE(compile(name, text));
  }

  // Compiles the C source `text`, written to `name` in the work directory,
  // into bitcode beside it.
  void compile(const std::string &name, const std::string &text) {
    write_file(work / name, text);
    std::string object = fs::path(name).stem().string() + ".o";
    run_request cc;
    cc.program = clang;
    cc.emulated = false;
    cc.args = target_flags;
    cc.args.insert(cc.args.end(), {"-c", name, "-o", object});
    cc.cwd = work.string();
    run_result r = run(cc);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(read_file(work / object).compare(0, 2, "BC"), 0) << "not LLVM bitcode";
  }

  // What a packager adds to an installed tree: copies of the target's
  // tools under their plain names, and the plugin.
  void add_target_parts(const fs::path &root) {
    copy_program(real_ar, tree_tool_dir(root) / "ar");
    copy_program(real_nm, tree_tool_dir(root) / "nm");
    copy_program(real_ranlib, tree_tool_dir(root) / "ranlib");
    copy_program(real_ld, tree_tool_dir(root) / "ld");
    fs::copy_file(fs::canonical(real_plugin), tree_plugin_dir(root) / "liblto_plugin.so");
  }

  // This build installed into `root`, with the target's parts or without.
  void install_tree(const fs::path &root) {
    run_request install;
    install.program = cmake;
    install.emulated = false;
    install.args = {"--install", ZOR_TEST_BINARY_DIR, "--prefix", root.string(), "--component", "Unspecified"};
    run_result r = run(install);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  void install_tree_with_parts(const fs::path &root) {
    ASSERT_NO_FATAL_FAILURE(install_tree(root));
    add_target_parts(root);
  }

  run_request in_work_request(const std::string &program, std::vector<std::string> args, bool emulated = true) {
    run_request request;
    request.program = program;
    request.args = std::move(args);
    request.emulated = emulated;
    request.cwd = work.string();
    request.env = {{"ZOR_EXEC_PREFIX", std::nullopt}};
    return request;
  }
  run_result in_work(const std::string &program, std::vector<std::string> args, bool emulated = true) {
    return run(in_work_request(program, std::move(args), emulated));
  }

  // A wrapper of the tree at `root`, run in the work directory; it must
  // succeed without a word on standard error.
  run_result wrapper_ok(const fs::path &root, const std::string &name, std::vector<std::string> args) {
    run_result r = in_work((tree_bin_dir(root) / name).string(), args);
    EXPECT_EQ(r.status, 0) << name << " " << testing::PrintToString(args) << ": "
                           << describe_status(r.status) << r.err;
    EXPECT_EQ(r.err, "") << name << " " << testing::PrintToString(args);
    return r;
  }

  // The tree's ld links start.o with `archive`, without a word, and takes
  // the members `taken` (named as ld names them) out of the archive, which
  // it finds only through the archive's symbol index.
  void expect_links(const fs::path &root, const std::string &archive,
                    const std::set<std::string> &taken) {
    if (!fs::exists(work / "start.o"))
      ASSERT_NO_FATAL_FAILURE(compile("start.c", firmware_start));
    // The plugin is loaded before the options meant for it.
    std::vector<std::string> args = {"-plugin", (tree_plugin_dir(root) / "liblto_plugin.so").string()};
    args.insert(args.end(), link_flags.begin(), link_flags.end());
    args.insert(args.end(), {"-Map=firmware.map", "-o", "firmware.elf", "start.o", archive});
    run_result ld = in_work((tree_tool_dir(root) / "ld").string(), args, false);
    ASSERT_EQ(ld.status, 0) << archive << ": " << describe_status(ld.status) << ld.err;
    EXPECT_EQ(ld.err, "") << archive;
    EXPECT_EQ(members_taken(read_file(work / "firmware.map")), taken) << archive;
  }

  // Archives the objects, indexes and lists them through the wrappers of
  // `root`, and checks each step against what the bitcode defines.
  void archive_with_wrappers(const fs::path &root) {
    std::string bin = tree_bin_dir(root).string();
    run_result ar = in_work(bin + "/zor-ar", {"rcs", "libfw.a", "uart.o", "crc.o", "ring.o"});
    ASSERT_EQ(ar.status, 0) << describe_status(ar.status) << ar.err;
    EXPECT_EQ(archive_index(work / "libfw.a"), library_symbols);

    // Without an index (S) until ranlib makes one.
    run_result ar_s = in_work(bin + "/zor-ar", {"rcS", "libnoindex.a", "uart.o", "crc.o", "ring.o"});
    ASSERT_EQ(ar_s.status, 0) << ar_s.err;
    EXPECT_TRUE(archive_index(work / "libnoindex.a").empty());
    run_result ranlib = in_work(bin + "/zor-ranlib", {"libnoindex.a"});
    ASSERT_EQ(ranlib.status, 0) << describe_status(ranlib.status) << ranlib.err;
    EXPECT_EQ(archive_index(work / "libnoindex.a"), library_symbols);

    run_result nm = in_work(bin + "/zor-nm", {"libfw.a"});
    ASSERT_EQ(nm.status, 0) << describe_status(nm.status) << nm.err;
    EXPECT_EQ(listed_symbols(nm.out), library_symbols) << nm.out;
    for (const char *member : {"uart.o:", "crc.o:", "ring.o:"})
      EXPECT_NE(nm.out.find(member), std::string::npos) << nm.out;
  }

  // The same commands on the tree's own tools, without the wrapper: the
  // bitcode is not understood.
  void tools_alone_fail(const fs::path &root) {
    run_result ar = in_work((tree_tool_dir(root) / "ar").string(), {"rcs", "alone.a", "uart.o", "crc.o", "ring.o"}, false);
    EXPECT_EQ(ar.status, 0) << ar.err;
    EXPECT_TRUE(archive_index(work / "alone.a").empty());
    run_result nm = in_work((tree_tool_dir(root) / "nm").string(), {"libfw.a"}, false);
    EXPECT_TRUE(listed_symbols(nm.out).empty()) << nm.out;
    EXPECT_NE(nm.err.find("file format not recognized"), std::string::npos) << nm.err;
  }

  temp_dir scratch;
  fs::path work = scratch / "work";
};

TEST_F(RealParts, InstalledTreeMovedElsewhere) {
  fs::path installed = scratch / "installed";
  ASSERT_NO_FATAL_FAILURE(install_tree(installed));
  // The target's library directory is part of the tree even while empty.
  EXPECT_TRUE(fs::is_directory(tree_lib_dir(installed)));
  EXPECT_TRUE(fs::is_directory(tree_plugin_dir(installed)));
  EXPECT_TRUE(fs::is_directory(tree_tool_dir(installed)));
  add_target_parts(installed);

  fs::path moved = scratch / "elsewhere/toolchain";
  fs::create_directories(moved.parent_path());
  fs::rename(installed, moved);
  archive_with_wrappers(moved);
  tools_alone_fail(moved);
}

const std::vector<std::string> library_objects = {"uart.o", "crc.o", "ring.o"};

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  for (std::size_t pos = 0, end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1)
    out.push_back(text.substr(pos, end - pos));
  return out;
}

// The commands that build systems give, on an installed tree with the
// target's parts.
class BuildSystemCommands : public RealParts {
protected:
  void SetUp() override {
    RealParts::SetUp();
    if (!IsSkipped() && !HasFatalFailure())
      ASSERT_NO_FATAL_FAILURE(install_tree_with_parts(root));
  }

  // zor-ar OPERATION ARCHIVE with the library's objects.
  run_result archive(const std::string &operation, const std::string &name) {
    std::vector<std::string> args = {operation, name};
    args.insert(args.end(), library_objects.begin(), library_objects.end());
    return wrapper_ok(root, "zor-ar", args);
  }

  fs::path root = scratch / "tree";
};

// Build systems pass long argument lists in response files; Bazel's
// archiver always does, as "ar @lib.a-2.params". The tool reads the file
// itself, operation letters without a dash included; a file may name
// another one, and quotes keep the spaces in a name.
TEST_F(BuildSystemCommands, ResponseFiles) {
  fs::create_directories(work / "obj dir");
  fs::copy_file(work / "uart.o", work / "obj dir/uart part.o");
  const struct {
    const char *what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string archive;
    std::vector<std::string> members;
  } cases[] = {
      {"operation and names in one file",
       {{"one.params", "rcsD libone.a uart.o crc.o ring.o\n"}},
       "libone.a",
       library_objects},
      {"a file that names a second one",
       {{"outer.params", "@inner.params ring.o\n"}, {"inner.params", "rcsD libnested.a\nuart.o crc.o\n"}},
       "libnested.a",
       {"uart.o", "crc.o", "ring.o"}},
      {"names with spaces, quoted",
       {{"spaced.params", "rcsD \"lib with spaces.a\" 'obj dir/uart part.o' crc.o ring.o\n"}},
       "lib with spaces.a",
       {"uart part.o", "crc.o", "ring.o"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto &[name, text] : c.files)
      write_file(work / name, text);
    wrapper_ok(root, "zor-ar", {"@" + c.files[0].first});
    EXPECT_EQ(archive_index(work / c.archive), library_symbols);
    EXPECT_EQ(lines(wrapper_ok(root, "zor-ar", {"t", c.archive}).out), c.members);
    expect_links(root, c.archive, members_of(c.archive, c.members));
  }
}

// Build systems probe the archive tools before they use them: Meson reads
// "ar -h" for the modifiers it may give ("[D]", "[T]") and for response
// files ("@<"); CMake and others ask for --version. The probe reaches the
// tool, and its output and status come back as the tool gives them when
// run alone with the plugin.
TEST_F(BuildSystemCommands, ProbesReachTheTool) {
  std::string plugin = (tree_plugin_dir(root) / "liblto_plugin.so").string();
  for (std::string tool : {"ar", "nm", "ranlib"})
    for (std::string probe : {"--version", "-h"}) {
      SCOPED_TRACE("zor-" + tool + " " + probe);
      run_result through = in_work((tree_bin_dir(root) / ("zor-" + tool)).string(), {probe});
      run_request alone = in_work_request((tree_tool_dir(root) / tool).string(), {"--plugin", plugin, probe}, false);
      // The name the wrapper found the tool under, which the help shows.
      alone.argv0 = root.string() + "/bin/bin/../../lib/zor/ulmatra/4.8.3/../../../../ulmatra/bin/" + tool;
      run_result direct = run(alone);
      EXPECT_EQ(through.status, direct.status) << describe_status(through.status);
      EXPECT_EQ(through.out, direct.out);
      EXPECT_EQ(through.err, direct.err);
      EXPECT_NE(through.out, "");
      if (probe == "--version")
        EXPECT_EQ(through.out.rfind("GNU " + tool + " ", 0), 0u) << through.out;
    }
  run_result help = wrapper_ok(root, "zor-ar", {"-h"});
  for (const char *mark : {"[D]", "[T]", "@<"})
    EXPECT_NE(help.out.find(mark), std::string::npos) << mark << " not in\n" << help.out;
}

// With D (Meson's "csrD", and this ar's default) an archive made twice, a
// second apart, is the same byte for byte: no time, owner or mode goes
// into it. With U the symbol index carries the time of making, and the
// two differ, which shows that the second between them counts.
TEST_F(BuildSystemCommands, DeterministicArchivesAreTheSameASecondLater) {
  for (const char *round : {"1", "2"}) {
    archive("rcsD", std::string("libdet") + round + ".a");
    archive("rcsU", std::string("libnow") + round + ".a");
    if (*round == '1')
      std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }
  EXPECT_TRUE(read_file(work / "libdet1.a") == read_file(work / "libdet2.a"));
  EXPECT_FALSE(read_file(work / "libnow1.a") == read_file(work / "libnow2.a"));
  EXPECT_EQ(archive_index(work / "libdet2.a"), library_symbols);
  expect_links(root, "libdet2.a", members_of("libdet2.a", library_objects));
}

// Meson makes its internal libraries thin ("csrDT"): the archive names its
// members' files instead of holding them. Its index lists their symbols
// all the same, and ld takes the members through it.
TEST_F(BuildSystemCommands, ThinArchiveOfBitcode) {
  archive("csrDT", "libthin.a");
  EXPECT_EQ(read_file(work / "libthin.a").compare(0, 8, "!<thin>\n"), 0);
  EXPECT_LT(fs::file_size(work / "libthin.a"), fs::file_size(work / "uart.o")) << "members held";
  EXPECT_EQ(archive_index(work / "libthin.a"), library_symbols);
  // ld names the members of a thin archive by their files.
  expect_links(root, "libthin.a", {library_objects.begin(), library_objects.end()});
}

// CMake's Makefiles generator archives a long list of objects in chunks:
// "qc" with the first, "q" with each further one, then ranlib. The index
// at the end lists the symbols of every member.
TEST_F(BuildSystemCommands, ArchiveMadeInChunksThenIndexed) {
  wrapper_ok(root, "zor-ar", {"qc", "libchunks.a", "uart.o"});
  wrapper_ok(root, "zor-ar", {"q", "libchunks.a", "crc.o"});
  wrapper_ok(root, "zor-ar", {"q", "libchunks.a", "ring.o"});
  wrapper_ok(root, "zor-ranlib", {"libchunks.a"});
  EXPECT_EQ(lines(wrapper_ok(root, "zor-ar", {"t", "libchunks.a"}).out), library_objects);
  EXPECT_EQ(archive_index(work / "libchunks.a"), library_symbols);
  expect_links(root, "libchunks.a", members_of("libchunks.a", library_objects));
}

// Under a parent that leaves SIGCHLD ignored, as some CI runners and job
// servers do, the tools' output and status come back as they are: a
// listing with 0, and the tool's own failure with its own status.
TEST_F(BuildSystemCommands, ParentThatIgnoresSigchld) {
  archive("rcs", "libfw.a");
  auto ignoring = [&](const std::string &wrapper, std::vector<std::string> wrapper_args) {
    run_request request = in_work_request((tree_bin_dir(root) / wrapper).string(), std::move(wrapper_args));
    request.sigchld_ignored = true;
    return run(request);
  };
  run_result listing = ignoring("zor-ar", {"t", "libfw.a"});
  EXPECT_EQ(listing.status, 0) << describe_status(listing.status) << listing.err;
  EXPECT_EQ(lines(listing.out), library_objects);
  EXPECT_EQ(listing.err, "");
  run_result symbols = ignoring("zor-nm", {"libfw.a"});
  EXPECT_EQ(symbols.status, 0) << describe_status(symbols.status) << symbols.err;
  EXPECT_EQ(listed_symbols(symbols.out), library_symbols);
  run_result missing = ignoring("zor-ranlib", {"missing.a"});
  run_result alone = in_work((tree_tool_dir(root) / "ranlib").string(), {"missing.a"}, false);
  EXPECT_NE(alone.status, 0);
  EXPECT_EQ(missing.status, alone.status) << describe_status(missing.status) << missing.err;
  EXPECT_EQ(missing.err.find("Error running"), std::string::npos) << missing.err;
}

} // namespace
