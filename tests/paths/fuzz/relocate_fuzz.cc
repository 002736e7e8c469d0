// The relocation arithmetic on arbitrary texts. The input holds up to four
// lines: program path, bin directory, target directory and PATH; a missing
// line is a null argument (for PATH: unset). The result of
// relocate_prefix_keep_links is checked against a model built on plain
// strings: the program's directory, one "../" per bin component not shared
// with the target, then the target's unshared tail; or null where that
// model says no relocation applies. relocate_prefix resolves links against
// the real file system, so only the part that does not depend on it, the
// climb and the tail, is checked there.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "paths/relocate.h"

namespace {

std::vector<std::string> components(const std::string &path) {
  std::vector<std::string> out;
  std::string current;
  for (std::size_t i = 0; i < path.size(); ++i) {
    current += path[i];
    if (path[i] == '/' && (i + 1 == path.size() || path[i + 1] != '/')) {
      out.push_back(current);
      current.clear();
    }
  }
  if (!current.empty())
    out.push_back(current);
  return out;
}

struct Model {
  bool relocates;
  std::string directory;  // the program's directory
  std::string tail;       // what follows it
};

Model model(const std::string &program, const std::string &bin_dir, const std::string &target_dir) {
  std::vector<std::string> p = components(program), b = components(bin_dir), t = components(target_dir);
  long n = static_cast<long>(p.size()) - 1;
  if (n == static_cast<long>(b.size())) {
    long same = 0;
    while (same < n && p[same] == b[same])
      ++same;
    if (same == n)
      return {false, "", ""};
  }
  std::size_t common = 0;
  while (common < b.size() && common < t.size() && b[common] == t[common])
    ++common;
  if (common == 0)
    return {false, "", ""};
  Model m{true, "", ""};
  for (long i = 0; i < n; ++i)
    m.directory += p[i];
  for (std::size_t i = common; i < b.size(); ++i)
    m.tail += "../";
  for (std::size_t i = common; i < t.size(); ++i)
    m.tail += t[i];
  return m;
}

bool ends_with(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string input(reinterpret_cast<const char *>(data), size);
  std::optional<std::string> field[4];
  std::size_t start = 0;
  for (auto &f : field) {
    if (start > input.size())
      break;
    std::size_t end = input.find('\n', start);
    std::string text = input.substr(start, end == std::string::npos ? std::string::npos : end - start);
    f = text.substr(0, text.find('\0'));
    start = end == std::string::npos ? input.size() + 1 : end + 1;
  }
  // setenv would keep every value ever set; one entry of our own, rewritten
  // in place, keeps the memory flat over millions of runs.
  static char path_entry[1 << 16] = "PATH=";
  if (field[3]) {
    field[3]->resize(std::min(field[3]->size(), sizeof path_entry - 6));
    std::memcpy(path_entry + 5, field[3]->c_str(), field[3]->size() + 1);
    putenv(path_entry);
  } else {
    unsetenv("PATH");
  }

  const char *args[3];
  for (int i = 0; i < 3; ++i)
    args[i] = field[i] ? field[i]->c_str() : nullptr;

  char *kept = relocate_prefix_keep_links(args[0], args[1], args[2]);
  char *followed = relocate_prefix(args[0], args[1], args[2]);
  if (args[0] == nullptr || args[1] == nullptr || args[2] == nullptr) {
    if (kept != nullptr || followed != nullptr)
      std::abort();
    return 0;
  }

  Model m = model(*field[0], *field[1], *field[2]);
  // Only a bare name is sought along PATH; otherwise the path is used as given.
  bool as_given = !field[3] || field[0]->find('/') != std::string::npos;
  if (as_given) {
    if (m.relocates != (kept != nullptr))
      std::abort();
    if (kept != nullptr && m.directory + m.tail != kept)
      std::abort();
  } else if (kept != nullptr && !ends_with(kept, m.tail)) {
    std::abort();
  }
  if (followed != nullptr && !ends_with(followed, m.tail))
    std::abort();
  std::free(kept);
  std::free(followed);
  return 0;
}
