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

// A name as a sequence of code points, or of byte runs that decode to none.
struct NameUnit {
    uint32_t code = 0;     // the code point, when valid
    bool valid = true;
    size_t offset = 0;     // where its bytes begin in the raw name
    size_t length = 0;     // how many bytes it spans
};

// Decodes UTF-16LE, UTF-16BE, UTF-32LE, ISO-2022-JP, IBM437, WINDOWS-1252
// or ISO-8859-1 when the charset says so (a byte the code page leaves
// undefined is invalid; ISO-2022-JP's escape sequences decode to nothing),
// else UTF-8 (names claimed as US-ASCII included: a byte of 0x80 or more is
// no guess at a code page), strictly: overlong
// forms, surrogates and values past U+10FFFF are invalid. An invalid run is
// the longest start of a sequence that could still have been valid (at least
// one byte), as most decoders split it, so a run becomes one U+FFFD.
std::vector<NameUnit> decode_name(const char* name, size_t len, const char* charset);

// True for the code points a terminal acts on: C0 and C1 controls, DEL, and
// the bidirectional embeddings, overrides and isolates.
bool is_unsafe_code(uint32_t c);

// For a terminal: valid text as it stands; unsafe code points as \xNN (below
// U+0100) or \uNNNN; bytes of invalid runs as \xNN.
std::string terminal_text(const char* name, size_t len, const char* charset = nullptr);
inline std::string terminal_text(const std::string& s) { return terminal_text(s.data(), s.size()); }

// The inside of a JSON string, valid UTF-8 whatever the input: invalid runs
// become U+FFFD, quotes and backslashes are escaped, and unsafe code points
// are written as \uXXXX, so the line is safe on a terminal as well.
std::string json_text(const char* name, size_t len, const char* charset = nullptr);
inline std::string json_text(const std::string& s) { return json_text(s.data(), s.size()); }

// Bytes for a file name: UTF-8 names stay as they are (the file system keeps
// any byte but NUL and '/'); UTF-16, UTF-32, ISO-2022-JP and code-page names
// are converted to UTF-8, as they are shown, with U+FFFD where a unit
// decodes to nothing.
std::string file_name_bytes(const char* name, size_t len, const char* charset);
// True when file_name_bytes gives the name's bytes as they stand.
bool file_name_is_raw(const char* charset);

// JIS X 0208 (jis0208.cpp): rows 1 to 84 of 94 cells, 0 where none.
extern const uint16_t kJis0208[84 * 94];

}  // namespace ulmcli
