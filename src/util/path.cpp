/*
 * Finds the last path component with two searches: the rightmost slash wins outright, and
 * backslashes count only when there is no slash, so "a/b\c.txt" gives "b\c.txt".
 */
#include "util/path.h"

#include <cstring>

const char* path_basename(const char* path) {
    if (!path || !*path) return path;
    if (const char* slash = std::strrchr(path, '/')) return slash + 1;
    const char* q = std::strrchr(path, '\\');
    if (!q) return path;
    const bool windows_start = path[0] == '\\' || std::strncmp(path, ".\\", 2) == 0 ||
                               std::strncmp(path, "..\\", 3) == 0 ||
                               (((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == ':' &&
                                path[2] == '\\');
    if (windows_start || std::strchr(q, '.')) return q + 1;
    return path;
}
