// The signature scanner: one loop over windows of the file, a fixed order of
// position tests (first hit wins), then the tests that need the whole file.
#include <cstring>

#include "core/detect.h"
#include "core/input.h"
#include "core/probes.h"
#include "core/whole_file_tests.h"
#include "util/host_mem.h"

namespace {

// 8,192 positions per window plus 64 bytes of look-ahead, so that every test
// without a length condition of its own reads inside the buffer.
constexpr uint64_t kPositions = 8192;
constexpr uint64_t kLookAhead = 64;
constexpr uint64_t kWindow = kPositions + kLookAhead;


bool starts(const uint8_t* p, const char* magic, size_t n) { return std::memcmp(p, magic, n) == 0; }

// Every position test reads at most kLookAhead bytes.
bool is_rar(const uint8_t* p) { return rar_marker_at(p, kLookAhead) != 0; }

bool is_arj(const uint8_t* p) { return arj_header_mark_at(p, kLookAhead) && p[10] == 2 && arj_header_size_at(p, kLookAhead) < ARJ_MAX_HEADER; }

// The method id stands at 2 in every header level.
bool is_lzh(const uint8_t* p) { return lzh_method_id_at(p + 2, kLookAhead - 2) != 0; }

bool is_bz2(const uint8_t* p) { return bzip2_signature_at(p, kLookAhead) && p[3] >= '1' && p[3] <= '9'; }

// The archive header's tag stands at 20.
bool is_zoo(const uint8_t* p) { return zoo_tag_at(p + 20, kLookAhead - 20) != 0; }

bool is_rpm(const uint8_t* p, uint64_t rem) {
    return rem >= 100 && rpm_lead_signature_at(p, rem) && rpm_header_signature_at(p + 96, rem - 96);
}

bool is_7z(const uint8_t* p) { return sevenz_start_header_at(p, kLookAhead) != 0; }

bool is_sapcar(const uint8_t* p) { return sapcar_signature_at(p, kLookAhead) != 0; }

bool is_wim(const uint8_t* p, uint64_t rem) {
    return wim_signature_at(p, rem) && rem >= 16 && wim_version_at(p + 12, rem - 12);
}

bool is_autoit(const uint8_t* p, uint64_t rem) { return rem >= 16 && au3_tag_at(p + 16, rem - 16) != 0; }

bool is_deb(const uint8_t* p, uint64_t rem) {
    return rem >= 72 && ar_signature_at(p, rem) && p[7] == '\n' && deb_member_name_at(p + 8, rem - 8) &&
           deb_version_at(p + 68, rem - 68);
}

struct Scan {
    host_file_t* f;
    host_ctx_t* ctx;
    const arc_type_filter_t* filter;
    int64_t size;

    bool on(uint32_t type) const { return arc_filter_allows(filter, type); }
};

// What a position test answers: the type it found, and whether the answer
// waits for the later tests (a deferred hit is taken only when no later test
// fires anywhere in the window).
struct Found {
    int type = 0;
    bool deferred = false;
};
Found now(bool yes, int type) { return {yes ? type : 0, false}; }
Found later(bool yes, int type) { return {yes ? type : 0, true}; }

using PositionTest = Found (*)(const Scan& s, const uint8_t* p, uint64_t rem, int64_t at);

struct PositionRow {
    uint32_t type;  // the filter bit the row needs; 0: the test asks the filter itself
    PositionTest test;
};

Found test_chm(const Scan& s, const uint8_t*, uint64_t, int64_t at) {
    FilePositionKeep keep(s.f, s.ctx);
    return now(chm_detect(s.f, at, s.ctx) == 1, ARCTYPE_CHM);
}

// The package test reads where it must; the file stays where the scan left it.
bool is_msi(const Scan& s, int64_t at) {
    FilePositionKeep keep(s.f, s.ctx);
    return msi_detect(s.f, at, s.size - at, s.ctx) != 0;
}

Found test_mailbox(const Scan& s, const uint8_t* p, uint64_t rem, int64_t) {
    if (!s.on(ARCTYPE_MBOX) && !s.on(ARCTYPE_MBOX_NETSCAPE) && !s.on(ARCTYPE_MBOX_EUDORA)) return {};
    int t = mbox_detect(p, rem, s.filter);
    return now(t != 0, t);
}

Found test_xdp(const Scan&, const uint8_t* p, uint64_t rem, int64_t) {
    int xdp = xdp_detect(p, rem);
    return xdp == 2 ? later(true, ARCTYPE_XDP) : now(xdp == 1, ARCTYPE_XDP);
}

// The text tests take a 32-bit length; a window is far shorter.
uint32_t len32(uint64_t rem) { return static_cast<uint32_t>(rem); }

// The position tests in their fixed order: the first hit wins.
constexpr PositionRow kPositionTests[] = {
    {ARCTYPE_TAR, [](const Scan&, const uint8_t* p, uint64_t rem, int64_t) {
         return now(tar_detect(p, rem), ARCTYPE_TAR); }},
    {ARCTYPE_CRX, [](const Scan&, const uint8_t* p, uint64_t rem, int64_t) {
         return now(rem >= 8 && crx_detect(p, 8) == 1, ARCTYPE_CRX); }},
    {ARCTYPE_ZIP, [](const Scan& s, const uint8_t* p, uint64_t, int64_t) {
         return now(s.size >= 31 && zip_start_at(p, kLookAhead), ARCTYPE_ZIP); }},
    {ARCTYPE_RAR, [](const Scan&, const uint8_t* p, uint64_t, int64_t) { return now(is_rar(p), ARCTYPE_RAR); }},
    {ARCTYPE_CAB, [](const Scan&, const uint8_t* p, uint64_t rem, int64_t) {
         return now(cab_signature_at(p, rem), ARCTYPE_CAB); }},
    {ARCTYPE_CHM, [](const Scan& s, const uint8_t* p, uint64_t rem, int64_t at) {
         return chm_signature_at(p, rem) ? test_chm(s, p, rem, at) : Found{}; }},
    {ARCTYPE_ARJ, [](const Scan&, const uint8_t* p, uint64_t, int64_t) { return now(is_arj(p), ARCTYPE_ARJ); }},
    {ARCTYPE_LZH, [](const Scan&, const uint8_t* p, uint64_t, int64_t) { return now(is_lzh(p), ARCTYPE_LZH); }},
    {ARCTYPE_BZ2, [](const Scan&, const uint8_t* p, uint64_t, int64_t) { return now(is_bz2(p), ARCTYPE_BZ2); }},
    {ARCTYPE_ZOO, [](const Scan&, const uint8_t* p, uint64_t, int64_t) { return now(is_zoo(p), ARCTYPE_ZOO); }},
    {ARCTYPE_GZ, [](const Scan&, const uint8_t* p, uint64_t, int64_t) {
         return now(gzip_signature_at(p, kLookAhead) && p[2] == 0x08, ARCTYPE_GZ); }},
    {ARCTYPE_ACE, [](const Scan&, const uint8_t* p, uint64_t rem, int64_t) {
         return now(rem > 7 && ace_signature_at(p + 7, rem - 7), ARCTYPE_ACE); }},
    {ARCTYPE_TNEF, [](const Scan&, const uint8_t* p, uint64_t rem, int64_t) {
         return now(tnef_signature_at(p, rem), ARCTYPE_TNEF); }},
    {ARCTYPE_MSCOMPRESS, [](const Scan&, const uint8_t* p, uint64_t, int64_t) {
         return now(szdd_signature_at(p, kLookAhead), ARCTYPE_MSCOMPRESS); }},
    {ARCTYPE_PGP, [](const Scan& s, const uint8_t* p, uint64_t rem, int64_t) {
         return now(pgp_detect(p, rem, s.size, s.ctx), ARCTYPE_PGP); }},
    {ARCTYPE_CPIO, [](const Scan& s, const uint8_t* p, uint64_t rem, int64_t) {
         const uint64_t size = s.size > 0 ? static_cast<uint64_t>(s.size) : 0;
         return now(cpio_header_at(p, rem, size) != 0, ARCTYPE_CPIO); }},
    {ARCTYPE_RPM, [](const Scan&, const uint8_t* p, uint64_t rem, int64_t) {
         return now(is_rpm(p, rem), ARCTYPE_RPM); }},
    {ARCTYPE_7Z, [](const Scan&, const uint8_t* p, uint64_t, int64_t) { return now(is_7z(p), ARCTYPE_7Z); }},
    {ARCTYPE_SAPCAR, [](const Scan&, const uint8_t* p, uint64_t, int64_t) {
         return now(is_sapcar(p), ARCTYPE_SAPCAR); }},
    {ARCTYPE_PDF, [](const Scan&, const uint8_t* p, uint64_t rem, int64_t) {
         return now(pdf_signature_at(p, rem), ARCTYPE_PDF); }},
    {0, test_mailbox},
    {ARCTYPE_PEGASUS, [](const Scan& s, const uint8_t* p, uint64_t rem, int64_t at) {
         return now(pegasus_detect(p, rem, s.f, at, s.size, s.ctx), ARCTYPE_PEGASUS); }},
    {ARCTYPE_OST, [](const Scan&, const uint8_t* p, uint64_t rem, int64_t) {
         return now(pst_signature_at(p, rem) && starts(p + 8, "SO$", 3), ARCTYPE_OST); }},
    {ARCTYPE_PST, [](const Scan&, const uint8_t* p, uint64_t rem, int64_t) {
         return now(pst_signature_at(p, rem) && p[10] != '$', ARCTYPE_PST); }},
    {ARCTYPE_SQUID, [](const Scan&, const uint8_t* p, uint64_t rem, int64_t) {
         return now(squid_detect(p, len32(rem)) == 1, ARCTYPE_SQUID); }},
    {ARCTYPE_MIME, [](const Scan& s, const uint8_t* p, uint64_t rem, int64_t at) {
         return now(mime_detect(p, rem, s.f, at, s.ctx), ARCTYPE_MIME); }},
    {ARCTYPE_UUE, [](const Scan&, const uint8_t* p, uint64_t rem, int64_t) {
         return later(uue_detect(p, rem), ARCTYPE_UUE); }},
    {ARCTYPE_BINHEX, [](const Scan&, const uint8_t* p, uint64_t rem, int64_t) {
         return later(binhex_detect(p, rem), ARCTYPE_BINHEX); }},
    {ARCTYPE_BASE64, [](const Scan&, const uint8_t* p, uint64_t rem, int64_t) {
         return now(mime_is_base64_text(p, len32(rem), 0) == 1, ARCTYPE_BASE64); }},
    {ARCTYPE_MACBINARY, [](const Scan& s, const uint8_t* p, uint64_t rem, int64_t) {
         return now(macbin_detect(p, rem, s.size), ARCTYPE_MACBINARY); }},
    {ARCTYPE_XAR, [](const Scan&, const uint8_t* p, uint64_t rem, int64_t) {
         return now(xar_signature_at(p, rem), ARCTYPE_XAR); }},
    {ARCTYPE_XZ, [](const Scan&, const uint8_t* p, uint64_t, int64_t) {
         return now(xz_signature_at(p, kLookAhead), ARCTYPE_XZ); }},
    {ARCTYPE_XDP, test_xdp},
    {ARCTYPE_WIM, [](const Scan&, const uint8_t* p, uint64_t rem, int64_t) {
         return now(is_wim(p, rem), ARCTYPE_WIM); }},
    {ARCTYPE_AUTOIT, [](const Scan&, const uint8_t* p, uint64_t rem, int64_t) {
         return now(is_autoit(p, rem), ARCTYPE_AUTOIT); }},
    {ARCTYPE_OFFICE_XML, [](const Scan&, const uint8_t* p, uint64_t rem, int64_t) {
         return later(officexml_detect(p, rem), ARCTYPE_OFFICE_XML); }},
    {ARCTYPE_MSI, [](const Scan& s, const uint8_t* p, uint64_t rem, int64_t at) {
         return now(cfb_signature_at(p, rem) && is_msi(s, at), ARCTYPE_MSI); }},
    {ARCTYPE_DEB, [](const Scan&, const uint8_t* p, uint64_t rem, int64_t) {
         return now(is_deb(p, rem), ARCTYPE_DEB); }},
};

// Runs the rows in order. Answers an immediate type, or 0; a deferred hit
// only sets *pending and lets the later rows run.
int test_position(const Scan& s, const uint8_t* p, uint64_t rem, int64_t at, int* pending) {
    for (const PositionRow& row : kPositionTests) {
        if (row.type && !s.on(row.type)) continue;
        Found f = row.test(s, p, rem, at);
        if (!f.type) continue;
        if (!f.deferred) return f.type;
        *pending = f.type;
    }
    return 0;
}

// A disk image ends in a 512-byte "koly" trailer.
bool has_koly_trailer(host_file_t* f, int64_t size, host_ctx_t* ctx) {
    uint8_t tag[4];
    return size >= 513 && arc_read_exact(f, size - 512, tag, 4, ctx) && dmg_trailer_at(tag, 4);
}

}  // namespace

int arc_scan_signatures(host_file_t* file, host_ctx_t* ctx, uint64_t limit, const arc_type_filter_t* filter,
                        uint64_t* found) {
    if (!file || !ctx || !filter) return -1;
    HostBuf buf(ctx);
    if (!buf.alloc(kWindow)) return -1;
    uint8_t* w = buf.data();
    Scan s{file, ctx, filter, host_fsize(file, ctx)};
    auto hit = [&](int type, uint64_t at) {
        if (found) *found = at;
        return type;
    };

    // A file that ends in a disk-image trailer is a disk image when the caller
    // wants those. Otherwise the other tests still run: 512 bytes appended to
    // an archive must not hide it.
    if (has_koly_trailer(file, s.size, ctx) && s.on(ARCTYPE_DMG)) return hit(ARCTYPE_DMG, 0);

    uint64_t start = 0;
    for (;;) {
        uint64_t n = arc_read_at(file, start, w, kWindow, ctx);
        // Bytes past what was read read as zeros (a short file still gets its
        // offset 0 tested).
        if (n < kWindow) std::memset(w + n, 0, kWindow - n);
        int64_t npos = limit == 0 ? 1 : static_cast<int32_t>(n - kLookAhead);
        int pending = 0;
        uint64_t pending_at = 0;
        for (int64_t i = 0; i < npos; ++i) {
            int64_t at = static_cast<int64_t>(start) + i;
            int deferred = 0;
            int type = test_position(s, w + i, n - static_cast<uint64_t>(i), at, &deferred);
            if (type) return hit(type, static_cast<uint64_t>(at));
            if (deferred) {
                pending = deferred;
                pending_at = static_cast<uint64_t>(at);
            }
        }
        if (pending) return hit(pending, pending_at);
        if (npos < 1) break;
        start += static_cast<uint64_t>(npos);
        if (!(start < limit && n == kWindow)) break;
    }
    return arc_whole_file_tests(file, ctx, s.size, filter, found);
}
