/*
 * Joins an output directory and a member name in one pass over the name, appending only the
 * components that pass the filters. The directory part is finished first by path_to_dir; base then
 * marks its end, and comparing pos with it tells whether a separator is due and whether anything
 * of the name was kept. With dir "out", the name "C:\..\a//b" gives "out/a/b".
 */
#include "core/path_confine.h"

#include <cstring>

#include "core/paths.h"

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// ".", "..", "...", ". ." and the like: never a name of its own, and some
// systems trim trailing dots and blanks, which would turn them into "..".
bool is_dots_and_blanks(const char* s, uint64_t len) {
    for (uint64_t i = 0; i < len; ++i)
        if (s[i] != '.' && s[i] != ' ') return false;
    return true;
}

}  // namespace

path_join_status path_join_confined(char* out, uint64_t cap, const char* dir, const char* name) {
    if (!out || cap == 0 || !name) return PATH_JOIN_EMPTY;
    uint64_t pos = 0;
    if (dir && *dir) {
        uint64_t len = std::strlen(dir);
        // path_to_dir grows the text in place and is given no capacity, so room for its '/' must
        // be proved before the copy.
        if (len + 2 > cap) return PATH_JOIN_TOO_LONG;  // dir, a '/', the NUL
        std::memcpy(out, dir, len + 1);
        path_to_dir(out);
        pos = std::strlen(out);
    }
    const uint64_t base = pos;
    bool first = true;
    const char* p = name;
    while (*p) {
        while (is_separator(*p)) ++p;
        const char* s = p;
        while (*p && !is_separator(*p)) ++p;
        uint64_t len = static_cast<uint64_t>(p - s);
        if (len == 0) break;
        if (first && len >= 2 && is_drive_letter(s[0]) && s[1] == ':') {
            s += 2;
            len -= 2;
        }
        first = false;
        if (len == 0 || is_dots_and_blanks(s, len)) continue;
        uint64_t sep = pos > base ? 1 : 0;
        // The 1 is for the final NUL. On this answer out may hold an unterminated part of the
        // path, so only the status counts.
        if (pos + sep + len + 1 > cap) return PATH_JOIN_TOO_LONG;
        if (sep) out[pos++] = '/';
        std::memcpy(out + pos, s, len);
        pos += len;
    }
    // Only the directory is left; out is emptied so that it can't pass for a file's path.
    if (pos == base) {
        out[0] = 0;
        return PATH_JOIN_EMPTY;
    }
    out[pos] = 0;
    return PATH_JOIN_OK;
}
