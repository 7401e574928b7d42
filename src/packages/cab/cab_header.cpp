// Finding a cabinet in a file and reading its header: CFHEADER, the reserve
// sizes, the cabinet-set names and where the CFFOLDER records lie, and the
// CFFOLDER records themselves. The listing and the extraction's parse both
// start here.
#include <cstring>

#include "abi.h"
#include "core/input.h"
#include "packages/cab/cab.h"
#include "packages/cab/cab_probe.h"
#include "util/byte_view.h"
#include "util/pe_image.h"

const uint8_t cab_signature[4] = {'M', 'S', 'C', 'F'};

int cab_signature_at(const uint8_t* p, uint64_t rem) {
    return rem >= sizeof cab_signature && std::memcmp(p, cab_signature, sizeof cab_signature) == 0;
}

ProbeAnswer cab_probe_at(const uint8_t* p, uint64_t rem) {
    return probe_bytes(p, rem, 0, cab_signature, sizeof cab_signature);
}

ProbeKey cab_probe_key() { return probe_key_opens_with<cab_signature, 0>(); }

namespace {

// How far cab_find_signature looks, and how far into a program's first
// bytes a cabinet behind a short stub may begin.
constexpr uint32_t kSignatureScan = 4096;
constexpr uint32_t kStubSpan = 24;
// The self-extractor stub whose cabinet may stand anywhere in the 4 KiB
// behind its image carries these marks among its first bytes.
constexpr uint32_t kSfxStubMarkAt = 28, kSfxStubNameAt = 32;

bool is_mscf(const uint8_t* p) { return cab_signature_at(p, sizeof cab_signature); }

// Where the cabinet starts in the file: 0 when "MSCF" opens it, else behind
// the program image or a short stub. Reads the header bytes there into head.
// False when there is none (or a read failed).
bool locate(host_file_t* f, uint64_t size, host_ctx_t* ctx, uint64_t* start, uint8_t head[CAB_HEADER_SIZE]) {
    if (!arc_read_exact(f, 0, head, CAB_HEADER_SIZE, ctx)) return false;
    uint64_t at = 0;
    if (!is_mscf(head)) {
        // The program image's overlay: 0 when there is none.
        uint64_t off = pe_overlay_offset(f, size, true, ctx);
        if (off == 0) {
            for (uint32_t p = 1; p <= kStubSpan; ++p)
                if (is_mscf(head + p)) {
                    off = p;
                    break;
                }
            if (off == 0) return false;
        }
        if (!cab_find_signature(f, nullptr, &off, 1, ctx)) return false;
        at = off;
        if (!arc_read_exact(f, at, head, CAB_HEADER_SIZE, ctx) || !is_mscf(head)) return false;
    }
    *start = at;
    return true;
}

}  // namespace

bool cab_read_string(host_file_t* f, uint64_t at, char* out, uint64_t cap, uint64_t* next, host_ctx_t* ctx) {
    uint8_t chunk[256];
    uint64_t kept = 0;
    bool ended = false;
    for (;;) {
        uint64_t got = arc_read_at(f, at, chunk, sizeof chunk, ctx);
        if (got == 0 || got > sizeof chunk) break;
        const void* nul = std::memchr(chunk, 0, got);
        uint64_t len = nul ? static_cast<uint64_t>(static_cast<const uint8_t*>(nul) - chunk) : got;
        if (cap) {
            uint64_t take = len < cap - 1 - kept ? len : cap - 1 - kept;
            std::memcpy(out + kept, chunk, take);
            kept += take;
        }
        if (nul) {
            at += len + 1;
            ended = true;
            break;
        }
        at += got;
        if (got < sizeof chunk) break;
    }
    if (cap) out[kept] = 0;
    *next = at;
    return ended;
}

int cab_find_signature(host_file_t* f, const pe_info_t*, uint64_t* offset, int allow_scan, host_ctx_t* ctx) {
    if (!f || !offset || !ctx) return 0;
    uint8_t buf[kSignatureScan] = {};
    uint64_t n = arc_read_at(f, *offset, buf, sizeof buf, ctx);
    if (n < sizeof cab_signature || n > sizeof buf) return 0;
    if (is_mscf(buf)) return 1;
    // A self-extractor may put a length before its cabinet.
    ByteCursor c(buf, n);
    const uint64_t behind = uint64_t(c.u32le()) + sizeof(uint32_t);
    uint8_t sig[sizeof cab_signature] = {};
    if (behind + sizeof sig <= n) {
        c.seek(behind);
        c.bytes(sig, sizeof sig);
    } else if (!arc_read_exact(f, *offset + behind, sig, sizeof sig, ctx)) {
        std::memset(sig, 0, sizeof sig);
    }
    if (is_mscf(sig)) {
        *offset += behind;
        return 1;
    }
    if (allow_scan == 1 && n >= 2 * sizeof cab_signature) {
        for (uint64_t p = sizeof cab_signature; p <= n - sizeof cab_signature; ++p) {
            if (buf[p] == 'M' && is_mscf(buf + p)) {
                *offset += p;
                return 1;
            }
        }
    }
    return 0;
}

int cab_read_header(host_file_t* f, uint64_t size, bool size_known, host_ctx_t* ctx, cab_layout_t* out) {
    uint8_t head[CAB_HEADER_SIZE];
    if (!size_known || !locate(f, size, ctx, &out->start, head)) return ARCERR_BAD_HEADER;
    cab_header_t* hd = &out->header;
    ByteCursor c(head, sizeof head);
    c.bytes(hd->signature, sizeof hd->signature);
    hd->reserved1 = c.u32le();
    hd->size = c.u32le();
    hd->reserved2 = c.u32le();
    hd->files_offset = c.u32le();
    hd->reserved3 = c.u32le();
    hd->version = static_cast<uint16_t>(c.u16le());
    hd->folders = static_cast<uint16_t>(c.u16le());
    hd->files = static_cast<uint16_t>(c.u16le());
    hd->flags = static_cast<uint16_t>(c.u16le());
    hd->set_id = static_cast<uint16_t>(c.u16le());
    hd->index = static_cast<uint16_t>(c.u16le());
    const uint64_t files_at = out->start + hd->files_offset;
    if (hd->files == 0 || hd->files_offset < CAB_MIN_FILES_OFFSET || files_at > size) return ARCERR_BAD_HEADER;

    uint64_t pos = out->start + CAB_HEADER_SIZE;
    out->reserve = {};
    if (hd->flags & CAB_FLAG_RESERVE) {
        uint8_t r[CAB_RESERVE_SIZES];
        if (!arc_read_exact(f, pos, r, sizeof r, ctx)) return ARCERR_BAD_HEADER;
        ByteCursor rc(r, sizeof r);
        out->reserve.header = static_cast<uint16_t>(rc.u16le());
        out->reserve.folder = static_cast<uint8_t>(rc.u8());
        out->reserve.block = static_cast<uint8_t>(rc.u8());
        pos += CAB_RESERVE_SIZES + out->reserve.header;
    }
    // A cabinet's name and its disk's name, for each neighbour in the set.
    // A string the file ends inside leaves pos at the file's end, where the
    // checks below fail it.
    const int names = 2 * ((hd->flags & CAB_FLAG_PREV_CABINET ? 1 : 0) + (hd->flags & CAB_FLAG_NEXT_CABINET ? 1 : 0));
    for (int i = 0; i < names; ++i) (void)cab_read_string(f, pos, nullptr, 0, &pos, ctx);

    // A header that counts no folder while it lists files has one. The
    // records must fit before the first CFFILE; those that do not are not
    // read.
    uint32_t folders = hd->folders ? hd->folders : 1;
    if (files_at <= pos) return ARCERR_BAD_HEADER;
    if ((files_at - pos) / CAB_FOLDER_SIZE < folders)
        folders = static_cast<uint32_t>((files_at - pos) / CAB_FOLDER_SIZE);
    if (folders == 0) return ARCERR_BAD_HEADER;
    out->folders_at = pos;
    out->folder_count = folders;
    return ARCERR_OK;
}

bool cab_read_folder(host_file_t* f, const cab_layout_t& lay, uint32_t i, cab_folder_t* out, host_ctx_t* ctx) {
    uint8_t r[CAB_FOLDER_SIZE];
    const uint64_t at = lay.folders_at + uint64_t{i} * (CAB_FOLDER_SIZE + lay.reserve.folder);
    if (i >= lay.folder_count || !arc_read_exact(f, at, r, sizeof r, ctx)) return false;
    ByteCursor c(r, sizeof r);
    out->first_block = c.u32le();
    out->block_count = static_cast<uint16_t>(c.u16le());
    out->type = static_cast<uint16_t>(c.u16le());
    return true;
}

FileProbeAnswer cab_sfx_detect(host_file_t* f, const pe_info_t* image, const uint8_t* head, uint64_t n,
                               uint64_t overlay, host_ctx_t* ctx) {
    const bool scan = n >= kSfxStubNameAt + 4 && std::memcmp(head + kSfxStubMarkAt, "PA", 2) == 0 &&
                      std::memcmp(head + kSfxStubNameAt, "SFXC", 4) == 0;
    uint64_t at = overlay;
    return file_probe_answer(cab_find_signature(f, image, &at, scan ? 1 : 0, ctx) == 1);
}
