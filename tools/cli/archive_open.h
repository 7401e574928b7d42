// What detect, list and extract share: opening a file as the options say
// (the module's detection, --type, --filter and the embedded search), and
// the texts of its codes and of a type it is not.
#pragma once

#include <cstdint>
#include <string>

#include "cli/cli.h"

namespace ulmcli {

// The type's display name from the module's table, or "type ID".
std::string type_name(Session& s, uint32_t id);

// "19 Unexpected end of file.": a code and the module's text of it.
std::string code_text(const module_api_t* api, int code);

// "1 member", "3 members".
std::string count_of(uint64_t n, const char* one, const char* many);

// A file that detection would take as a type that --filter leaves out:
// "it is 2000 ISO 9660, a type --filter leaves out"; else empty.
std::string left_out_by_filter(Session& s, const Options& o, const std::string& path);

// Opens path as the options say; on failure says why on stderr (that an
// interrupt stopped the open, or the module's code with the note on
// --filter, kept in *note, when the filter left the file's type out).
arc_handle_t* open_archive(Session& s, const Options& o, const std::string& path, arc_open_opts_t* opts,
                           uint32_t* type, int* err, std::string* note = nullptr);

// A forced type whose lister finds nothing is asked of the module's own
// detection, restricted to that type: true when the file is not of it.
bool not_of_forced_type(Session& s, const Options& o, const std::string& path);

// "not of type 34 7-Zip".
std::string not_of_type_text(Session& s, uint32_t type);

}  // namespace ulmcli
