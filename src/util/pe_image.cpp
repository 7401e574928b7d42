#include "util/pe_image.h"

#include <cstring>

#include "util/byte_view.h"
#include "util/host_mem.h"

namespace {

constexpr uint64_t kDosHeader = 64;
constexpr uint64_t kPeHeaders = 248;      // signature, file header, PE32 optional header
constexpr uint64_t kPePlusExtra = 16;     // PE32+ optional header is this much longer
constexpr uint64_t kWorkBuffer = PE_MAX_SECTIONS * 40;
constexpr uint64_t kFileHeaderEnd = 24;   // signature (4) + file header (20)

// The DOS header's fields the reader needs, in their order.
struct DosHeader {
    uint8_t mark[2];
    uint32_t last_page, pages, relocs, header_paragraphs, min_alloc, max_alloc, reloc_at, pe_at;
};

DosHeader parse_dos(ByteCursor c) {
    DosHeader d{};
    c.bytes(d.mark, 2);
    d.last_page = c.u16le();
    d.pages = c.u16le();
    d.relocs = c.u16le();
    d.header_paragraphs = c.u16le();
    d.min_alloc = c.u16le();
    d.max_alloc = c.u16le();
    c.seek(24);
    d.reloc_at = c.u16le();
    c.seek(60);
    d.pe_at = c.u32le();
    return d;
}

// The end of a DOS image: the last page counts e_cblp bytes.
uint64_t dos_overlay(const DosHeader& d) {
    if (d.pages == 0 || d.min_alloc > d.max_alloc) return 0;
    return (uint64_t{d.pages} - 1) * 512 + d.last_page;
}

// True when the relocation table leaves no room for the new-header offset at
// 60, which marks a plain DOS program.
bool is_plain_dos(const DosHeader& d) { return d.reloc_at <= 63 && d.reloc_at + 4 * d.relocs > 60; }

// The PE signature and file header, and the optional header's magic.
struct PeHead {
    uint32_t machine, section_count, optional_size, characteristics, magic;
    bool signature;
};

PeHead parse_pe_head(ByteCursor c) {
    PeHead h{};
    const uint8_t* sig = c.view(4);
    h.signature = sig && std::memcmp(sig, "PE\0\0", 4) == 0;
    h.machine = c.u16le();
    h.section_count = c.u16le();
    c.skip(12);  // time stamp, symbol table and count
    h.optional_size = c.u16le();
    h.characteristics = c.u16le();
    h.magic = c.u16le();
    return h;
}

bool supported_pe(const PeHead& h) {
    if (!h.signature) return false;
    if (h.magic != 0x10B && h.magic != 0x20B) return false;
    return h.machine == 0x14C || h.machine == 0x14D || h.machine == 0x8664;
}

// The optional header's fields from hdr (the PE signature on): PE32+ widens
// the image base and moves the data directories back by 16 bytes.
void fill_headers(pe_info_t* pe, const PeHead& h, const uint8_t* hdr) {
    const bool plus = h.magic == 0x20B;
    pe->section_count = h.section_count;
    pe->characteristics = static_cast<uint16_t>(h.characteristics);
    ByteCursor c(hdr, kPeHeaders + (plus ? kPePlusExtra : 0));
    c.seek(26);
    pe->linker_version = static_cast<uint8_t>(c.u8());
    c.skip(1);
    pe->size_of_code = c.u32le();
    c.seek(40);
    pe->entry_point = c.u32le();
    c.seek(48);
    if (!plus) c.skip(4);  // PE32's base of data
    pe->image_base = plus ? c.u64le() : c.u32le();
    pe->section_alignment = c.u32le();
    c.seek(plus ? 136 : 120);
    for (auto& dir : pe->data_dirs) {
        dir.address = c.u32le();
        dir.size = c.u32le();
    }
}

void read_section(pe_section_t* s, ByteCursor& c) {
    c.bytes(s->name, 8);
    s->virtual_size = c.u32le();
    s->virtual_address = c.u32le();
    s->raw_size = c.u32le();
    s->raw_offset = c.u32le();
    s->relocations_offset = c.u32le();
    s->line_numbers_offset = c.u32le();
    s->relocation_count = static_cast<uint16_t>(c.u16le());
    s->line_number_count = static_cast<uint16_t>(c.u16le());
    s->characteristics = c.u32le();
}

// The largest end of a section's raw data that lies inside the file (any
// end, when its size is not known). Ends are summed in 64 bits: a 32-bit sum
// could wrap below the file size and pass for an overlay.
uint64_t section_overlay(const pe_info_t* pe) {
    uint64_t best = 0;
    for (uint32_t i = 0; i < pe->section_count; ++i) {
        uint64_t end = pe_section_raw_end(pe->sections[i]);
        if ((!pe->size_known || end < pe->file_size) && end > best) best = end;
    }
    return best;
}

int parse_into(pe_info_t* pe, host_file_t* f, host_ctx_t* ctx, uint8_t* work) {
    if (!arc_read_exact(f, 0, work, kDosHeader, ctx)) return -2;
    const DosHeader dos = parse_dos(ByteCursor(work, kDosHeader));
    if (!pe_program_mark_at(dos.mark, 2) || is_plain_dos(dos)) {
        pe->overlay = dos_overlay(dos);
        return 0;
    }
    const uint64_t pe_at = dos.pe_at;
    PeHead head{};
    int rc = 0;
    if (!arc_read_exact(f, pe_at, work, kPeHeaders, ctx)) {
        rc = -2;
    } else {
        head = parse_pe_head(ByteCursor(work, kPeHeaders));
        if (!supported_pe(head)) rc = -3;
    }
    if (rc != 0) {
        // A DOS program whose header size marks it as one, with junk behind
        // the new-header offset.
        if (dos.header_paragraphs >= 1 && dos.header_paragraphs <= 3) {
            pe->overlay = dos_overlay(dos);
            return 0;
        }
        return rc;
    }
    if (head.magic == 0x20B && !arc_read_exact(f, pe_at + kPeHeaders, work + kPeHeaders, kPePlusExtra, ctx)) return -2;
    fill_headers(pe, head, work);
    uint64_t count = pe->section_count;
    if (count == 0 || count > PE_MAX_SECTIONS) return -2;
    // The section table follows the optional header at the size the file
    // header declares, not at the size of the fields read above.
    const uint64_t table_at = pe_at + kFileHeaderEnd + head.optional_size;
    if (!arc_read_exact(f, table_at, work, count * 40, ctx)) return -2;
    auto* sections = static_cast<pe_section_t*>(host_calloc(count, sizeof(pe_section_t), ctx));
    if (!sections) return PE_NO_MEMORY;
    ByteCursor table(work, count * 40);
    for (uint64_t i = 0; i < count; ++i) read_section(&sections[i], table);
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

int pe_parse(pe_info_t** out, host_file_t* f, uint64_t file_size, bool size_known, host_ctx_t* ctx) {
    if (!out || !f || !ctx) return -1;
    auto* pe = static_cast<pe_info_t*>(host_calloc(1, sizeof(pe_info_t), ctx));
    if (!pe) return PE_NO_MEMORY;
    *out = pe;
    pe->file_size = size_known ? file_size : 0;
    pe->size_known = size_known;
    HostBuf work(ctx);
    if (!work.alloc(kWorkBuffer, true)) return PE_NO_MEMORY;
    return parse_into(pe, f, ctx, work.data());
}

void pe_free(pe_info_t* info, host_ctx_t* ctx) {
    if (!info || !ctx) return;
    if (info->sections) host_free(info->sections, ctx);
    host_free(info, ctx);
}

uint64_t pe_overlay_offset(host_file_t* f, uint64_t file_size, bool size_known, host_ctx_t* ctx) {
    pe_info_t* pe = nullptr;
    int rc = pe_parse(&pe, f, file_size, size_known, ctx);
    uint64_t overlay = rc == 0 && pe ? pe->overlay : 0;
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
