#include "util/pe_image.h"

#include <cstring>

#include "util/host_mem.h"
#include "util/le.h"

namespace {

constexpr uint64_t kDosHeader = 64;
constexpr uint64_t kPeHeaders = 248;      // signature, file header, PE32 optional header
constexpr uint64_t kPePlusExtra = 16;     // PE32+ optional header is this much longer
constexpr uint64_t kWorkBuffer = PE_MAX_SECTIONS * 40;
constexpr uint64_t kFileHeaderEnd = 24;   // signature (4) + file header (20)

// The end of a DOS image: the last page counts e_cblp bytes.
int64_t dos_overlay(const uint8_t* dos) {
    uint32_t pages = rd_u16le(dos + 4), last_page = rd_u16le(dos + 2);
    uint32_t min_alloc = rd_u16le(dos + 10), max_alloc = rd_u16le(dos + 12);
    if (pages == 0 || min_alloc > max_alloc) return 0;
    return (int64_t(pages) - 1) * 512 + last_page;
}

// True when the relocation table leaves no room for the new-header offset at
// 60, which marks a plain DOS program.
bool is_plain_dos(const uint8_t* dos) {
    uint32_t reloc_at = rd_u16le(dos + 24), relocs = rd_u16le(dos + 6);
    return reloc_at <= 63 && reloc_at + 4 * relocs > 60;
}

bool supported_pe(const uint8_t* hdr) {
    if (std::memcmp(hdr, "PE\0\0", 4) != 0) return false;
    uint32_t magic = rd_u16le(hdr + 24), machine = rd_u16le(hdr + 4);
    if (magic != 0x10B && magic != 0x20B) return false;
    return machine == 0x14C || machine == 0x14D || machine == 0x8664;
}

void fill_headers(pe_info_t* pe, const uint8_t* hdr) {
    bool plus = rd_u16le(hdr + 24) == 0x20B;
    pe->section_count = rd_u16le(hdr + 6);
    pe->characteristics = static_cast<uint16_t>(rd_u16le(hdr + 22));
    pe->linker_version = hdr[26];
    pe->size_of_code = rd_u32le(hdr + 28);
    pe->entry_point = rd_u32le(hdr + 40);
    pe->image_base = plus ? rd_u64le(hdr + 48) : rd_u32le(hdr + 52);
    pe->section_alignment = rd_u32le(hdr + 56);
    const uint8_t* dirs = hdr + (plus ? 136 : 120);
    for (int i = 0; i < 16; ++i) {
        pe->data_dirs[i].address = rd_u32le(dirs + 8 * i);
        pe->data_dirs[i].size = rd_u32le(dirs + 8 * i + 4);
    }
}

void read_section(pe_section_t* s, const uint8_t* p) {
    std::memcpy(s->name, p, 8);
    s->virtual_size = rd_u32le(p + 8);
    s->virtual_address = rd_u32le(p + 12);
    s->raw_size = rd_u32le(p + 16);
    s->raw_offset = rd_u32le(p + 20);
    s->relocations_offset = rd_u32le(p + 24);
    s->line_numbers_offset = rd_u32le(p + 28);
    s->relocation_count = static_cast<uint16_t>(rd_u16le(p + 32));
    s->line_number_count = static_cast<uint16_t>(rd_u16le(p + 34));
    s->characteristics = rd_u32le(p + 36);
}

// The largest end of a section's raw data that lies inside the file. Ends are
// summed in 64 bits: a 32-bit sum could wrap below the file size and pass for
// an overlay.
int64_t section_overlay(const pe_info_t* pe) {
    uint64_t best = 0;
    for (uint32_t i = 0; i < pe->section_count; ++i) {
        uint64_t end = pe_section_raw_end(pe->sections[i]);
        if (end < static_cast<uint64_t>(pe->file_size) && end > best) best = end;
    }
    return static_cast<int64_t>(best);
}

int parse_into(pe_info_t* pe, host_file_t* f, host_ctx_t* ctx, uint8_t* work) {
    if (host_fread(work, kDosHeader, 1, f, ctx) != 1) return -2;
    uint8_t dos[kDosHeader];
    std::memcpy(dos, work, kDosHeader);
    if (!pe_program_mark_at(dos, kDosHeader) || is_plain_dos(dos)) {
        pe->overlay = dos_overlay(dos);
        return 0;
    }
    uint64_t pe_at = rd_u32le(dos + 60);
    int rc = 0;
    if (host_fseek(f, static_cast<int64_t>(pe_at), 0, ctx) != 0 || host_fread(work, kPeHeaders, 1, f, ctx) != 1)
        rc = -2;
    else if (!supported_pe(work))
        rc = -3;
    if (rc != 0) {
        // A DOS program whose header size marks it as one, with junk behind
        // the new-header offset.
        uint32_t header_paragraphs = rd_u16le(dos + 8);
        if (header_paragraphs >= 1 && header_paragraphs <= 3) {
            pe->overlay = dos_overlay(dos);
            return 0;
        }
        return rc;
    }
    if (rd_u16le(work + 24) == 0x20B && host_fread(work + kPeHeaders, kPePlusExtra, 1, f, ctx) != 1) return -2;
    fill_headers(pe, work);
    uint64_t count = pe->section_count;
    if (count == 0 || count > PE_MAX_SECTIONS) return -2;
    // The section table follows the optional header at the size the file
    // header declares, not at the size of the fields read above.
    uint64_t table_at = pe_at + kFileHeaderEnd + rd_u16le(work + 20);
    if (host_fseek(f, static_cast<int64_t>(table_at), 0, ctx) != 0) return -2;
    if (host_fread(work, count * 40, 1, f, ctx) != 1) return -2;
    auto* sections = static_cast<pe_section_t*>(host_calloc(count, sizeof(pe_section_t), ctx));
    if (!sections) return -2;
    for (uint64_t i = 0; i < count; ++i) read_section(&sections[i], work + 40 * i);
    pe->sections = sections;
    pe->overlay = section_overlay(pe);
    return 0;
}

}  // namespace

int pe_program_mark_at(const uint8_t* p, uint64_t rem) {
    if (rem < 2) return 0;
    if (p[0] == 'M' && p[1] == 'Z') return 1;
    if (p[0] == 'Z' && p[1] == 'M') return 2;
    return p[0] == 'A' && p[1] == '$' ? 3 : 0;
}

int pe_parse(pe_info_t** out, host_file_t* f, host_ctx_t* ctx) {
    if (!out || !f || !ctx) return -1;
    auto* pe = static_cast<pe_info_t*>(host_calloc(1, sizeof(pe_info_t), ctx));
    if (!pe) return -2;
    *out = pe;
    pe->file_size = host_fsize(f, ctx);
    if (host_fseek(f, 0, 0, ctx) != 0) return -2;
    HostBuf work(ctx);
    if (!work.alloc(kWorkBuffer, true)) return -2;
    return parse_into(pe, f, ctx, work.data());
}

void pe_free(pe_info_t* info, host_ctx_t* ctx) {
    if (!info || !ctx) return;
    if (info->sections) host_free(info->sections, ctx);
    host_free(info, ctx);
}

int64_t pe_overlay_offset(host_file_t* f, host_ctx_t* ctx) {
    pe_info_t* pe = nullptr;
    int rc = pe_parse(&pe, f, ctx);
    int64_t overlay = rc == 0 && pe ? pe->overlay : 0;
    pe_free(pe, ctx);
    return overlay;
}

uint32_t pe_section_of(const pe_info_t* info, uint32_t address, host_ctx_t* ctx) {
    if (!info || !ctx) return static_cast<uint32_t>(-2);
    for (uint32_t i = 0; i < info->section_count && info->sections; ++i) {
        const pe_section_t& s = info->sections[i];
        if (s.raw_size == 0) continue;
        if (address >= s.virtual_address && uint64_t(address) < uint64_t(s.virtual_address) + s.virtual_size)
            return i;
    }
    return static_cast<uint32_t>(-1);
}
