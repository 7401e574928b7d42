#include "core/whole_file_tests.h"

#include <cstring>
#include <initializer_list>

#include "core/probes.h"

namespace {

bool zip_directory_found(host_file_t* f, int64_t size, host_ctx_t* ctx, int64_t* eocd_pos) {
    int64_t cd_pos = 0;
    *eocd_pos = 0;
    return zip_find_eocd(f, 1, eocd_pos, &cd_pos, nullptr, nullptr, size, 0, ctx) == 1 && *eocd_pos != 0 &&
           cd_pos != 0;
}

// The three kinds of HFS volume header, numbered as hfs_volume_header_kind_at
// answers them; 0 when the block holds none.
enum HfsKind { kNone = 0, kHfsPlus = 1, kHfsX = 2, kHfs = 3 };

// The volume header at 1,024 and its copy 1,024 bytes before the end must be
// valid and of the same kind.
bool is_hfs(host_file_t* f, int64_t size, host_ctx_t* ctx) {
    if (size < 2561) return false;
    int counts[4] = {};
    uint8_t block[512];
    for (int64_t at : {int64_t(1024), size - 1024}) {
        std::memset(block, 0, sizeof block);
        if (arc_read_exact(f, at, block, sizeof block, ctx)) counts[hfs_volume_header_kind_at(block, sizeof block)]++;
    }
    return counts[kHfsPlus] == 2 || counts[kHfsX] == 2 || counts[kHfs] == 2;
}

bool equal_fold(const uint8_t* p, const char* word, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = p[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c + 32);
        if (c != static_cast<uint8_t>(word[i])) return false;
    }
    return true;
}

// Two of "startxref", "trailer" (at a line start) and "%%EOF" in the last 64
// bytes, each counted once.
bool has_pdf_trailer(const uint8_t* t) {
    struct Keyword {
        const char* text;
        size_t len;
        int last;  // the last offset it may start at
    };
    const Keyword kw[] = {{"startxref", 9, 54}, {"trailer", 7, 56}, {"%%eof", 5, 58}};
    bool seen[3] = {};
    int count = 0;
    for (int off = 0; off < 64; ++off) {
        for (int k = 0; k < 3; ++k) {
            if (seen[k] || off > kw[k].last) continue;
            if (k == 1 && off != 0 && t[off - 1] != '\n' && t[off - 1] != '\r') continue;
            if (!equal_fold(t + off, kw[k].text, kw[k].len)) continue;
            seen[k] = true;
            ++count;
            break;
        }
    }
    return count >= 2;
}

bool is_pdf(host_file_t* f, int64_t size, host_ctx_t* ctx) {
    if (size < 64) return false;
    uint8_t head[1024];
    uint64_t want = size < 1024 ? static_cast<uint64_t>(size) : 1024;
    uint64_t got = arc_read_at(f, 0, head, want, ctx);
    if (got >= 65)
        for (uint64_t off = 0; off + 5 <= got; ++off)
            if (pdf_signature_at(head + off, 5)) return true;
    if (size < 65) return false;
    uint8_t tail[64];
    return arc_read_exact(f, size - 64, tail, sizeof tail, ctx) && has_pdf_trailer(tail);
}


// A whole-file test answers whether the file is of its type and where the
// archive starts (the file itself: its size).
using WholeFileTest = bool (*)(host_file_t* f, int64_t size, host_ctx_t* ctx, int64_t* at);

struct WholeFileRow {
    uint32_t type;
    WholeFileTest test;
};

bool test_zip(host_file_t* f, int64_t size, host_ctx_t* ctx, int64_t* at) {
    int64_t eocd_pos = 0;
    if (size < 31 || !zip_directory_found(f, size, ctx, &eocd_pos)) return false;
    // The file itself, unless the directory shows an archive that begins further in.
    int64_t start = zip_inner_start(f, eocd_pos, size, ctx);
    *at = start > 0 ? start : size;
    return true;
}

// In this order: the ISO 9660 descriptor stands at a fixed offset and comes
// first, since an image whose last file is a ZIP also shows that ZIP's end
// record near the end of the file.
constexpr WholeFileRow kWholeFileTests[] = {
    {ARCTYPE_ISO9660, [](host_file_t* f, int64_t size, host_ctx_t* ctx, int64_t*) {
         return iso_detect(f, 0, size, ctx) == 1; }},
    {ARCTYPE_ZIP, test_zip},
    {ARCTYPE_HFS, [](host_file_t* f, int64_t size, host_ctx_t* ctx, int64_t*) { return is_hfs(f, size, ctx); }},
    {ARCTYPE_PDF, [](host_file_t* f, int64_t size, host_ctx_t* ctx, int64_t*) { return is_pdf(f, size, ctx); }},
};

}  // namespace

int arc_whole_file_tests(host_file_t* f, host_ctx_t* ctx, int64_t size, const arc_type_filter_t* filter,
                         uint64_t* found) {
    for (const WholeFileRow& row : kWholeFileTests) {
        if (!arc_filter_allows(filter, row.type)) continue;
        int64_t at = size;
        if (!row.test(f, size, ctx, &at)) continue;
        if (found) *found = static_cast<uint64_t>(at);
        return static_cast<int>(row.type);
    }
    if (found) *found = 0;
    return 0;
}
