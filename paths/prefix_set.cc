#include "paths/prefix_set.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "support/alloc.h"

static bool find_debug;

void set_find_debug(bool on) { find_debug = on; }

char *find_in_prefixes(const prefix_set *set, const char *name, int mode) {
  if (find_debug)
    std::fprintf(stderr, "Looking for '%s'\n", name);

  std::size_t name_len = std::strlen(name);
  std::size_t size = checked_size_add(
      checked_size_add(static_cast<std::size_t>(set->longest_len), name_len), 1);
  char *path = static_cast<char *>(checked_alloc(size));

  if (name[0] == '/') {
    if (access(name, mode) == 0) {
      std::memcpy(path, name, name_len + 1);
      if (find_debug)
        std::fputs("  - found: absolute path\n", stderr);
      return path;
    }
    if (find_debug)
      std::fputs("  - failed to locate using absolute path\n", stderr);
  } else {
    for (const prefix_node *node = set->head; node != nullptr; node = node->next) {
      std::size_t prefix_len = std::strlen(node->prefix);
      std::memcpy(path, node->prefix, prefix_len);
      std::memcpy(path + prefix_len, name, name_len + 1);
      // stat follows links, so a link to a directory is passed over too.
      struct stat st;
      if (stat(path, &st) == 0 && !S_ISDIR(st.st_mode) && access(path, mode) == 0)
        return path;
    }
  }

  if (set->head == nullptr && find_debug)
    std::fputs("  - failed: no entries in prefix list\n", stderr);
  std::free(path);
  return nullptr;
}

// The link that ends `set`: its head while empty, else the last node's next.
static prefix_node **end_link(prefix_set *set) {
  prefix_node **link = &set->head;
  while (*link != nullptr)
    link = &(*link)->next;
  return link;
}

// Appends a copy of `text` at `link`, the link that ends `set`, and returns
// the link that ends it now. Knowing the end, a caller that appends many
// entries walks the list once, not once per entry.
static prefix_node **append_at(prefix_set *set, prefix_node **link, const char *text) {
  std::size_t len = std::strlen(text);
  // A lookup sizes its buffer from longest_len; a prefix too long for it
  // is refused as a request too large for memory.
  if (len > INT32_MAX)
    report_out_of_memory(SIZE_MAX);
  if (len > static_cast<std::size_t>(set->longest_len))
    set->longest_len = static_cast<std::int32_t>(len);

  prefix_node *node = static_cast<prefix_node *>(checked_alloc(sizeof(prefix_node)));
  node->prefix = checked_strdup(text);
  node->next = nullptr;
  *link = node;
  return &node->next;
}

void prefix_set_append(prefix_set *set, const char *text) {
  append_at(set, end_link(set), text);
}

void prefix_set_from_string(const char *text, prefix_set *set) {
  // Room for the whole text as one element, a "/" and the terminator, and
  // for "./" when the text is empty.
  char *element = static_cast<char *>(checked_alloc(checked_size_add(std::strlen(text), 3)));
  if (find_debug)
    std::fprintf(stderr, "Convert string '%s' into prefixes, separator = '%c'\n", text, ':');

  prefix_node **link = end_link(set);
  const char *start = text;
  for (;;) {
    const char *end = std::strchr(start, ':');
    std::size_t len = end != nullptr ? static_cast<std::size_t>(end - start) : std::strlen(start);
    if (len == 0) {
      std::memcpy(element, "./", 3);
    } else {
      std::memcpy(element, start, len);
      if (element[len - 1] != '/')
        element[len++] = '/';
      element[len] = '\0';
    }
    if (find_debug)
      std::fprintf(stderr, "  - add prefix: %s\n", element);
    link = append_at(set, link, element);
    if (end == nullptr)
      break;
    start = end + 1;
  }
  std::free(element);
}

void prefix_set_from_env(const char *variable, prefix_set *set) {
  if (const char *value = std::getenv(variable))
    prefix_set_from_string(value, set);
}
