// prefix_set_from_string on arbitrary text: one entry per ":"-separated
// element, in order, each the element ending in "/" (or "./" for an empty
// one), and the longest length recorded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "paths/prefix_set.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  text.resize(text.find('\0') == std::string::npos ? size : text.find('\0'));

  prefix_set set{nullptr, 0};
  prefix_set_from_string(text.c_str(), &set);

  std::size_t start = 0;
  std::size_t longest = 0;
  prefix_node *node = set.head;
  for (;;) {
    std::size_t end = text.find(':', start);
    std::string element = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string expected = element.empty() ? "./" : element.back() == '/' ? element : element + "/";
    if (node == nullptr || expected != node->prefix)
      std::abort();
    longest = expected.size() > longest ? expected.size() : longest;
    node = node->next;
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  if (node != nullptr || static_cast<std::size_t>(set.longest_len) != longest)
    std::abort();

  for (prefix_node *n = set.head; n != nullptr;) {
    prefix_node *next = n->next;
    std::free(n->prefix);
    std::free(n);
    n = next;
  }
  return 0;
}
