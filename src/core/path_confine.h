// The path a member is extracted to: a directory the host chose and a member
// name the archive chose. The name is hostile, so it is rebuilt component by
// component and can only name something below the directory:
// - '/' and '\' both separate components; leading, doubled and trailing
//   separators vanish, so no name is absolute or a UNC path;
// - a drive ("C:") in front of the first component is dropped;
// - ".", ".." and every other component made only of dots and blanks (which
//   some systems read as "." or "..") are dropped;
// - the name ends at its first NUL, as a C string does;
// - a result that does not fit the buffer is refused, never cut short, since
//   a cut name may be another file's name.
#pragma once

#include <cstdint>

enum path_join_status : int {
    PATH_JOIN_OK = 0,
    PATH_JOIN_EMPTY = 1,     // nothing of the name is left to write to
    PATH_JOIN_TOO_LONG = 2,  // directory and name do not fit
};

// Writes dir (its backslashes made '/', a '/' appended when missing; none for
// a null or empty dir) followed by the confined name into out[cap].
[[nodiscard]] path_join_status path_join_confined(char* out, uint64_t cap, const char* dir, const char* name);
