// Member names come from the archive, so they are hostile text: a name can
// carry terminal escapes (ESC ] 0 ; ... BEL retitles the window, ESC [ 2 J
// clears it), bidirectional overrides that make "gpj.exe" read as "exe.jpg",
// or bytes that are no valid UTF-8 at all. Every name the command line shows
// goes through one of these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ulmcli {

// A name's charset, as the module gives it beside the name: UTF-8 (and
// names claimed as US-ASCII, whose byte of 0x80 or more is no guess at a
// code page), UTF-16LE, UTF-16BE and UTF-32LE are read here; any other the
// C library's iconv knows (IBM437, WINDOWS-1252, ISO-2022-JP, KOI8-R,
// GB2312, Shift_JIS, a mail part's own...) is converted by iconv, a byte it
// does not take being invalid; a charset iconv does not know is read as
// UTF-8, as one with no charset. UTF-8 is read strictly: overlong forms,
// surrogates and values past U+10FFFF are invalid. An invalid run is the
// longest start of a sequence that could still have been valid (at least
// one byte), as most decoders split it, so a run becomes one U+FFFD.

// True for the code points a terminal acts on: C0 and C1 controls, DEL, and
// the bidirectional embeddings, overrides and isolates.
bool is_unsafe_code(uint32_t c);

// For a terminal, one way for each byte string: valid text as it stands;
// unsafe code points, and those that show nothing or a blank (format
// characters such as U+200B, the other default-ignorable ones, every space
// but U+0020, the line and paragraph separators), as \xNN below U+0080,
// \uNNNN up to U+FFFF and \UNNNNNNNN beyond; the bytes of invalid runs as
// \xNN (in a UTF-8 name always 0x80 or more, so never a code point's
// escape); and a backslash as \\ where what follows could be read with it
// as an escape (x, u, U, a backslash or an escape), else as it stands.
std::string terminal_text(const char* name, size_t len, const char* charset = nullptr);
inline std::string terminal_text(const std::string& s) { return terminal_text(s.data(), s.size()); }

// The inside of a JSON string, valid UTF-8 whatever the input: invalid runs
// become U+FFFD, quotes and backslashes are escaped, and unsafe code points
// are written as \uXXXX, so the line is safe on a terminal as well.
std::string json_text(const char* name, size_t len, const char* charset = nullptr);
inline std::string json_text(const std::string& s) { return json_text(s.data(), s.size()); }

// Bytes for a file name: UTF-8 names, and those in a charset iconv does not
// know, stay as they are (the file system keeps any byte but NUL and '/');
// the others are converted to UTF-8, as they are shown, with U+FFFD where a
// unit decodes to nothing.
std::string file_name_bytes(const char* name, size_t len, const char* charset);
// True when file_name_bytes gives the name's bytes as they stand.
bool file_name_is_raw(const char* charset);

}  // namespace ulmcli
