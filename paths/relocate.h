// Relocation of compiled-in directories relative to where the running
// program really lies, and the path utilities it is built from.
//
// Unlike the rest of the host code these functions allocate with plain
// malloc and strdup and answer exhaustion with null; everything they
// return is released with free.
#ifndef ZOR_PATHS_RELOCATE_H
#define ZOR_PATHS_RELOCATE_H

/// `target_dir` rewritten relative to the directory of the program (sought
/// along PATH when `program_path` is a bare name, links resolved), standing
/// in for `bin_dir`. Null when the program runs from `bin_dir` itself, the
/// two directories share no root, an argument is null or memory runs out.
[[nodiscard]] char *relocate_prefix(const char *program_path, const char *bin_dir, const char *target_dir);

/// As relocate_prefix, but working from the program path's own directory
/// without resolving links.
[[nodiscard]] char *relocate_prefix_keep_links(const char *program_path, const char *bin_dir, const char *target_dir);

/// The components of `path`, each with the run of "/" that ends it, in a
/// null-ended vector; *count (when given) is set on success. Null when
/// memory runs out.
[[nodiscard]] char **split_path_components(const char *path, int *count);

/// Releases a vector from split_path_components; null is a no-op.
void free_path_components(char **components);

/// A fresh copy of the canonical absolute form of `path`, or of `path`
/// itself when the system cannot give one; null only when out of memory.
[[nodiscard]] char *canonical_path(const char *path);

/// The part of `path` after its last "/" (the whole of it when it has none).
[[nodiscard]] const char *base_name(const char *path);

#endif
