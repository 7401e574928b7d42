// Path helpers of extraction, and the base name the one-member listers give
// their member.
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

// Every backslash becomes '/' and a '/' is appended unless the text already
// ends with one; an empty text stays empty. The buffer needs room for one
// more character.
void path_to_dir(char* text);
// Every backslash becomes '/'.
void path_unix_separators(char* text);
// The last component of a path written with '/' or, where the text plainly is
// a DOS path (leading separator, ".\", "..\", a drive, or a dot after the last
// backslash), with backslashes; otherwise the whole text. A pointer into text.
const char* path_basename(const char* text);
// host_fopen; when that fails and the path has a directory part, asks for
// the directories once (path_make_dirs) and tries once more.
host_file_t* host_fopen_create(const char* path, const char* mode, host_ctx_t* ctx);
// Asks the host to make the directory path[0..len) and each of its prefixes;
// 1 when the walk ran, 0 for an empty path or no memory. The module itself
// never makes directories (host_mkdir answers -1): whether missing ones
// appear is the host's open for writing to decide.
int path_make_dirs(const char* path, uint64_t len, host_ctx_t* ctx);
