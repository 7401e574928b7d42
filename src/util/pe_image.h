// Just enough of a Windows program image to find a payload inside it: the
// section table, the header fields installer detectors compare with known
// builds, the data directories and the overlay offset (the first byte behind
// the image's own data). Plain DOS programs, and any file that does not start
// like a program, are read as DOS images whose overlay is the end of the DOS
// image.
//
// Layout read here: the 64-byte DOS header ("MZ", e_lfanew at 60); at
// e_lfanew the signature "PE\0\0", the 20-byte file header and the optional
// header (PE32 magic 0x10B or PE32+ magic 0x20B); the section table follows
// the optional header at the size the file header gives it.
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

struct pe_section_t {
    char name[8];  // not necessarily terminated
    uint32_t virtual_size;
    uint32_t virtual_address;
    uint32_t raw_size;
    uint32_t raw_offset;
    uint32_t relocations_offset;
    uint32_t line_numbers_offset;
    uint16_t relocation_count;
    uint16_t line_number_count;
    uint32_t characteristics;
};

struct pe_data_dir_t {
    uint32_t address;
    uint32_t size;
};

struct pe_info_t {
    uint64_t file_size;  // as the frame told it; 0 when size_known is false
    bool size_known;
    uint64_t overlay;    // offset of the data behind the image; 0 when none
    uint32_t section_count;
    pe_section_t* sections;  // section_count entries, in file order
    uint32_t size_of_code;
    uint32_t entry_point;
    uint64_t image_base;
    uint32_t section_alignment;
    uint16_t characteristics;
    uint8_t linker_version;
    pe_data_dir_t data_dirs[16];
};

enum : uint32_t { PE_MAX_SECTIONS = 128 };
// pe_parse's answer when it could not have the memory it needs.
constexpr int PE_NO_MEMORY = -4;

// The two bytes a program file opens with: 1 "MZ", 2 "ZM" (both DOS
// headers), 3 "A$", 0 none (or fewer than two bytes).
int pe_program_mark_at(const uint8_t* p, uint64_t rem);
// Parses the image at the start of the file, of file_size bytes when
// size_known (as the frame told it; a section may then end anywhere). Answers
// 0, -1 for a missing argument, -2 on a failed seek or read or with more than
// 128 (or no) sections, -3 for an unsupported PE image, PE_NO_MEMORY without
// memory (the file may be an image: a test asks again). Once the record is
// allocated it is stored through out and belongs to the caller, also when the
// parse fails: free it with pe_free.
int pe_parse(pe_info_t** out, host_file_t* f, uint64_t file_size, bool size_known, host_ctx_t* ctx);
void pe_free(pe_info_t* info, host_ctx_t* ctx);
// The overlay offset of a successful parse, else 0.
uint64_t pe_overlay_offset(host_file_t* f, uint64_t file_size, bool size_known, host_ctx_t* ctx);
// Index of the first section with raw data whose virtual range holds the
// address; -1 (as u32) when none does, -2 for a missing record or ctx.
uint32_t pe_section_of(const pe_info_t* info, uint32_t address, host_ctx_t* ctx);
// End of a section's raw data, computed so that it cannot wrap.
inline uint64_t pe_section_raw_end(const pe_section_t& s) { return uint64_t(s.raw_offset) + s.raw_size; }
