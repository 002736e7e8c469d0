// The process's temporary directory, chosen once, and empty temporary
// files made in it. Failure to make a file ends the process.
#ifndef ZOR_SUPPORT_TEMP_FILE_H
#define ZOR_SUPPORT_TEMP_FILE_H

/// The chosen directory followed by "/", once chosen never changed.
extern char *temp_dir_cache;

/// `found` if not null, else `candidate` if it is a readable, writable and
/// searchable directory, else null.
[[nodiscard]] const char *try_temp_dir(const char *candidate, const char *found);
/// The cached directory; chosen from TMPDIR, TMP, TEMP, /tmp, /var/tmp,
/// /usr/tmp, /tmp, then "." on the first call.
[[nodiscard, gnu::returns_nonnull]] const char *pick_temp_dir();
/// Name of a new, empty, closed file "<dir>/ccXXXXXX<suffix>"; the caller
/// owns the name and removes the file. Aborts when no file can be made.
[[nodiscard, gnu::returns_nonnull]] char *create_temp_file(const char *suffix);
/// Name of a new, empty folder "<dir>/ccXXXXXX" that only this user may
/// enter; the caller owns the name and removes the folder. Aborts when no
/// folder can be made.
[[nodiscard, gnu::returns_nonnull]] char *create_temp_folder();

#endif
