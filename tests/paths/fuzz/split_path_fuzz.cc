// split_path_components on arbitrary text: the components, joined, give
// back the path; each is text without "/" followed by the whole run of "/"
// that ends it, and only the last may lack that run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "paths/relocate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string path(reinterpret_cast<const char *>(data), size);
  path.resize(path.find('\0') == std::string::npos ? size : path.find('\0'));

  int runs = 0;
  for (std::size_t i = 0; i < path.size(); ++i)
    if (path[i] == '/' && (i + 1 == path.size() || path[i + 1] != '/'))
      ++runs;
  int expected = runs + (!path.empty() && path.back() != '/' ? 1 : 0);

  int count = -1;
  char **components = split_path_components(path.c_str(), &count);
  if (components == nullptr)
    std::abort();
  if (count != expected)
    std::abort();

  std::string joined;
  for (int i = 0; i < count; ++i) {
    if (components[i] == nullptr)
      std::abort();
    std::string c = components[i];
    std::size_t text = c.find('/');
    if (c.empty() || (text != std::string::npos && c.find_first_not_of('/', text) != std::string::npos))
      std::abort();
    if (i + 1 < count && c.back() != '/')
      std::abort();
    joined += c;
  }
  if (components[count] != nullptr || joined != path)
    std::abort();
  free_path_components(components);
  return 0;
}
