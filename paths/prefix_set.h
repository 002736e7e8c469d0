// Ordered lists of directory prefixes, filled from ":"-separated strings or
// the environment, and the lookup of a file along such a list.
//
// Lists only grow and live as long as the program; their memory comes from
// the checked allocators, so no operation here reports exhaustion.
#ifndef ZOR_PATHS_PREFIX_SET_H
#define ZOR_PATHS_PREFIX_SET_H

#include <cstdint>

struct prefix_node {
  char *prefix;  ///< Owned; glued unchanged in front of a name.
  prefix_node *next;
};

struct prefix_set {
  prefix_node *head;          ///< Null while the list is empty.
  std::int32_t longest_len;   ///< Length of the longest prefix ever added.
};

/// Switches the lookup and filling trace on standard error on or off.
void set_find_debug(bool on);

/// The first existing non-directory prefix+name that `access(.., mode)`
/// accepts, as a fresh string the caller owns; null when there is none.
/// An absolute name is checked as it is and the list is not consulted.
[[nodiscard]] char *find_in_prefixes(const prefix_set *set, const char *name, int mode);

/// Appends a copy of `text`, stored exactly as given. A text longer than
/// longest_len can hold ends the process as exhausted memory does.
void prefix_set_append(prefix_set *set, const char *text);

/// Appends one entry per ":"-separated element of `text`: an empty element
/// becomes "./", any other ends in "/".
void prefix_set_from_string(const char *text, prefix_set *set);

/// prefix_set_from_string of the variable's value; nothing when it is unset.
void prefix_set_from_env(const char *variable, prefix_set *set);

#endif
