/*
 * Edits and splits path text in place, and opens output files whose directories may be missing.
 * host_fopen_create tries the plain open first; only when that fails does it pass the directory
 * part to path_make_dirs and open again, so the second open alone decides the result.
 */
#include "core/paths.h"

#include <cstring>

namespace {

bool is_drive(const char* t) {
    return ((t[0] >= 'A' && t[0] <= 'Z') || (t[0] >= 'a' && t[0] <= 'z')) && t[1] == ':';
}

}  // namespace

void path_unix_separators(char* text) {
    if (!text) return;
    for (char* p = text; *p; ++p)
        if (*p == '\\') *p = '/';
}

void path_to_dir(char* text) {
    if (!text || !*text) return;
    path_unix_separators(text);
    uint64_t len = std::strlen(text);
    if (text[len - 1] != '/') {
        text[len] = '/';
        text[len + 1] = 0;
    }
}

const char* path_basename(const char* text) {
    if (!text || !*text) return text;
    if (const char* slash = std::strrchr(text, '/')) return slash + 1;
    const char* q = std::strrchr(text, '\\');
    if (!q) return text;
    bool dos_path = text[0] == '\\' || std::strncmp(text, ".\\", 2) == 0 || std::strncmp(text, "..\\", 3) == 0 ||
                    (is_drive(text) && text[2] == '\\');
    // Without such a sign a backslash may belong to the name itself: "a\b" comes back whole, while
    // "a\b.txt" gives "b.txt".
    if (dos_path || std::strchr(q, '.')) return q + 1;
    return text;
}

int path_make_dirs(const char* path, uint64_t len, host_ctx_t* ctx) {
    if (!path || !len) return 0;
    auto* copy = static_cast<char*>(host_malloc(len + 1, ctx));
    if (!copy) return 0;
    std::memcpy(copy, path, len);
    copy[len] = 0;
    if (copy[len - 1] == '/') copy[--len] = 0;
    // The full path is tried first, so the walk over its parents runs only when that fails.
    if (len && host_mkdir(copy, ctx) != 0) {
        // Starting at 1 keeps a leading separator from giving an empty prefix. "a/b/c" asks for
        // "a", then "a/b", and the whole path after the loop. Answers are ignored, since a prefix
        // that can't be made may already exist.
        for (uint64_t i = 1; i < len; ++i) {
            char c = copy[i];
            if (c != '/' && c != '\\') continue;
            copy[i] = 0;
            host_mkdir(copy, ctx);
            copy[i] = c;
        }
        host_mkdir(copy, ctx);
    }
    host_free(copy, ctx);
    return 1;
}

host_file_t* host_fopen_create(const char* path, const char* mode, host_ctx_t* ctx) {
    if (!path) return nullptr;
    host_file_t* f = host_fopen(path, mode, ctx);
    if (f) return f;
    const char* slash = std::strrchr(path, '/');
    if (!slash) return nullptr;
    path_make_dirs(path, static_cast<uint64_t>(slash - path), ctx);
    return host_fopen(path, mode, ctx);
}
