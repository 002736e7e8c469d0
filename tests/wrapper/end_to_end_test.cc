// The installed programs on real parts: this build installed into a
// scratch tree, the target's binutils and the LTO plugin of this machine
// added to it, the tree moved; then an archive of LLVM bitcode is
// made, indexed and listed. The target's tools are copies, with no plugin
// folder beside them, so only the plugin the wrapper passes lets them read
// bitcode; the same commands without the wrapper show that.
#include "harness.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <regex>
#include <set>
#include <unistd.h>

namespace {

const std::string cmake = ZOR_TEST_CMAKE;
const std::string clang = ZOR_TEST_CLANG;
const std::string real_ar = ZOR_TEST_MIPSEL_AR;
const std::string real_nm = ZOR_TEST_MIPSEL_NM;
const std::string real_ranlib = ZOR_TEST_MIPSEL_RANLIB;
const std::string real_plugin = ZOR_TEST_LTO_PLUGIN;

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

// The names in a GNU archive's symbol index (the member "/"), read
// without any tool; empty when the archive has no index.
std::set<std::string> archive_index(const fs::path &archive) {
  std::string data = read_file(archive);
  std::set<std::string> names;
  if (data.compare(0, 8, "!<arch>\n") != 0 || data.size() < 68 || data.compare(8, 16, "/               ") != 0)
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

class RealParts : public ::testing::Test {
protected:
  void SetUp() override {
    // make check installs every part, and says so: there a missing part is
    // a failure, not a reason to skip.
    for (const std::string &part : {clang, real_ar, real_nm, real_ranlib, real_plugin})
      if (part.empty() || part.ends_with("-NOTFOUND") || !fs::exists(part)) {
        if (std::getenv("ZOR_TEST_REQUIRE_ALL_PARTS") != nullptr)
          FAIL() << "needs clang, the mipsel binutils and the LLVM gold plugin; missing: " << part;
        GTEST_SKIP() << "needs clang, the mipsel binutils and the LLVM gold plugin; missing: " << part;
      }
    fs::create_directories(work);
    for (auto &[name, text] : sources) {
      write_file(work / name, text);
      run_request cc;
      cc.program = clang;
      cc.emulated = false;
      cc.args = {"--target=mipsel-unknown-elf", "-flto", "-O2", "-c", name, "-o", fs::path(name).stem().string() + ".o"};
      cc.cwd = work.string();
      run_result r = run(cc);
      ASSERT_EQ(r.status, 0) << r.err;
      ASSERT_EQ(read_file(work / (fs::path(name).stem().string() + ".o")).compare(0, 2, "BC"), 0)
          << "not LLVM bitcode";
    }
  }

  // What a packager adds to an installed tree: copies of the target's
  // tools under their plain names, and the plugin.
  void add_target_parts(const fs::path &root) {
    copy_program(real_ar, tree_tool_dir(root) / "ar");
    copy_program(real_nm, tree_tool_dir(root) / "nm");
    copy_program(real_ranlib, tree_tool_dir(root) / "ranlib");
    fs::copy_file(fs::canonical(real_plugin), tree_plugin_dir(root) / "liblto_plugin.so");
  }

  run_result in_work(const std::string &program, std::vector<std::string> args, bool emulated = true) {
    run_request request;
    request.program = program;
    request.args = std::move(args);
    request.emulated = emulated;
    request.cwd = work.string();
    request.env = {{"ZOR_EXEC_PREFIX", std::nullopt}};
    return run(request);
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
  run_request install;
  install.program = cmake;
  install.emulated = false;
  install.args = {"--install", ZOR_TEST_BINARY_DIR, "--prefix", installed.string(), "--component", "Unspecified"};
  run_result r = run(install);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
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

} // namespace
