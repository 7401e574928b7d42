// The signature scanner: one loop over windows of the file, a fixed order of
// position tests (first hit wins), then the tests that need the whole file.
//
// The embedded-archive search runs the loop over every offset of a file of
// any size. Running the row of tests at each offset cost some 90 ns a byte
// (35 s for a 400 MB program), so a row may carry a key: bytes its test
// needs at fixed distances from the position, built by its format from the
// facts its test reads (core/probe_key.h). When every row the filter allows has
// one, a window is first swept for the lead bytes of those keys, and the
// rows run only where one stands, each only where its whole key does; the
// answer is the loop's own, since no test fires where its key does not hold.
// The sweep sorts sixteen bytes at a time by their nibbles (PSHUFB) where the
// processor has it, and looks each byte up elsewhere: 400 MB of a program
// with no lead byte in its overlay are searched in about 0.1 s, twice what
// `cat` takes to read them.
#include <cstring>

#include "core/detect.h"
#include "core/input.h"
#include "codecs/xz/xz_stream.h"  // xz_signature_at, beside the decoder that tests it too
#include "core/format_probes.h"
#include "core/whole_file_tests.h"
#include "util/cpu_x86.h"
#include "util/host_mem.h"

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

namespace {

// 8,192 positions per window plus 64 bytes of look-ahead, so that every test
// without a length condition of its own reads inside the buffer.
constexpr uint64_t kPositions = 8192;
constexpr uint64_t kLookAhead = 64;
constexpr uint64_t kWindow = kPositions + kLookAhead;

using KeyFn = ProbeKey (*)();

struct Scan {
    host_file_t* f;
    host_ctx_t* ctx;
    const arc_type_filter_t* filter;
    uint64_t size;  // the file's, when size_known (the host told it); else 0
    bool size_known;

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

using PositionTest = Found (*)(const Scan& s, const uint8_t* p, uint64_t rem, uint64_t at);

struct PositionRow {
    uint32_t type;  // the filter bit the row needs; 0: the test asks the filter itself, through `wanted`
    PositionTest test;
    KeyFn key = nullptr;  // null: the test may fire at any byte
    bool (*wanted)(const Scan& s) = nullptr;

    bool runs(const Scan& s) const { return type ? s.on(type) : wanted(s); }
};

Found test_chm(const Scan& s, const uint8_t*, uint64_t, uint64_t at) {
    FilePositionKeep keep(s.f, s.ctx);
    return now(chm_detect(s.f, at, s.ctx) == 1, ARCTYPE_CHM);
}

// The package test reads where it must; the file stays where the scan left it.
bool is_msi(const Scan& s, uint64_t at) {
    FilePositionKeep keep(s.f, s.ctx);
    return msi_detect(s.f, at, s.size > at ? s.size - at : 0, s.ctx) != 0;
}

// The mail tests judge the bytes first, then read the file where they stand;
// the file stays where the scan left it.
Found test_pegasus(const Scan& s, const uint8_t* p, uint64_t rem, uint64_t at) {
    const uint64_t h = pegasus_header_at(p, rem);
    if (!h) return Found{};
    FilePositionKeep keep(s.f, s.ctx);
    return now(pegasus_folder_at(s.f, at + h, s.size, s.size_known, s.ctx), ARCTYPE_PEGASUS);
}

Found test_mime(const Scan& s, const uint8_t* p, uint64_t rem, uint64_t at) {
    if (!mime_header_lines_at(p, rem)) return Found{};
    FilePositionKeep keep(s.f, s.ctx);
    return now(mime_detect_header_at(s.f, at, s.ctx) != 0, ARCTYPE_MIME);
}

bool mailbox_wanted(const Scan& s) {
    return s.on(ARCTYPE_MBOX) || s.on(ARCTYPE_MBOX_NETSCAPE) || s.on(ARCTYPE_MBOX_EUDORA);
}

Found test_mailbox(const Scan& s, const uint8_t* p, uint64_t rem, uint64_t) {
    int t = mbox_detect(p, rem, s.filter);
    return now(t != 0, t);
}

// The text tests take a 32-bit length; a window is far shorter.
uint32_t len32(uint64_t rem) { return static_cast<uint32_t>(rem); }

// The position tests in their fixed order: the first hit wins. Each row
// names its type and its format's test (core/format_probes.h); a test that
// reads only fixed places near the position is shown the look-ahead, which
// always lies in the buffer, the others the bytes read from there.
constexpr PositionRow kPositionTests[] = {
    {ARCTYPE_TAR, [](const Scan&, const uint8_t* p, uint64_t rem, uint64_t) {
         return now(tar_detect(p, rem), ARCTYPE_TAR); }, tar_probe_key},
    {ARCTYPE_CRX, [](const Scan&, const uint8_t* p, uint64_t rem, uint64_t) {
         return now(crx_detect(p, rem) == 1, ARCTYPE_CRX); }},
    {ARCTYPE_ZIP, [](const Scan& s, const uint8_t* p, uint64_t, uint64_t) {
         return now(zip_probe_at(p, kLookAhead, s.size), ARCTYPE_ZIP); }, zip_probe_key},
    {ARCTYPE_RAR, [](const Scan&, const uint8_t* p, uint64_t, uint64_t) {
         return now(rar_marker_at(p, kLookAhead), ARCTYPE_RAR); }, rar_probe_key},
    {ARCTYPE_CAB, [](const Scan&, const uint8_t* p, uint64_t rem, uint64_t) {
         return now(cab_signature_at(p, rem), ARCTYPE_CAB); }, cab_probe_key},
    {ARCTYPE_CHM, [](const Scan& s, const uint8_t* p, uint64_t rem, uint64_t at) {
         return chm_signature_at(p, rem) ? test_chm(s, p, rem, at) : Found{}; }},
    {ARCTYPE_ARJ, [](const Scan&, const uint8_t* p, uint64_t, uint64_t) {
         return now(arj_probe_at(p, kLookAhead), ARCTYPE_ARJ); }, arj_probe_key},
    {ARCTYPE_LZH, [](const Scan&, const uint8_t* p, uint64_t, uint64_t) {
         return now(lzh_probe_at(p, kLookAhead), ARCTYPE_LZH); }, lzh_probe_key},
    {ARCTYPE_BZ2, [](const Scan&, const uint8_t* p, uint64_t, uint64_t) {
         return now(bzip2_probe_at(p, kLookAhead), ARCTYPE_BZ2); }, bzip2_probe_key},
    {ARCTYPE_ZOO, [](const Scan&, const uint8_t* p, uint64_t, uint64_t) {
         return now(zoo_probe_at(p, kLookAhead), ARCTYPE_ZOO); }},
    {ARCTYPE_GZ, [](const Scan&, const uint8_t* p, uint64_t, uint64_t) {
         return now(gzip_probe_at(p, kLookAhead), ARCTYPE_GZ); }, gzip_probe_key},
    {ARCTYPE_ACE, [](const Scan&, const uint8_t* p, uint64_t rem, uint64_t) {
         return now(ace_probe_at(p, rem), ARCTYPE_ACE); }, ace_probe_key},
    {ARCTYPE_TNEF, [](const Scan&, const uint8_t* p, uint64_t rem, uint64_t) {
         return now(tnef_signature_at(p, rem), ARCTYPE_TNEF); }},
    {ARCTYPE_MSCOMPRESS, [](const Scan&, const uint8_t* p, uint64_t, uint64_t) {
         return now(szdd_signature_at(p, kLookAhead), ARCTYPE_MSCOMPRESS); }},
    {ARCTYPE_PGP, [](const Scan& s, const uint8_t* p, uint64_t rem, uint64_t) {
         return now(pgp_detect(p, rem, s.size, s.size_known, s.ctx), ARCTYPE_PGP); }},
    {ARCTYPE_CPIO, [](const Scan& s, const uint8_t* p, uint64_t rem, uint64_t) {
         return now(cpio_header_at(p, rem, s.size) != 0, ARCTYPE_CPIO); }},
    {ARCTYPE_RPM, [](const Scan&, const uint8_t* p, uint64_t rem, uint64_t) {
         return now(rpm_probe_at(p, rem), ARCTYPE_RPM); }},
    {ARCTYPE_7Z, [](const Scan&, const uint8_t* p, uint64_t, uint64_t) {
         return now(sevenz_start_header_at(p, kLookAhead), ARCTYPE_7Z); }, sevenz_probe_key},
    {ARCTYPE_SAPCAR, [](const Scan&, const uint8_t* p, uint64_t, uint64_t) {
         return now(sapcar_signature_at(p, kLookAhead), ARCTYPE_SAPCAR); }},
    {ARCTYPE_PDF, [](const Scan&, const uint8_t* p, uint64_t rem, uint64_t) {
         return now(pdf_signature_at(p, rem), ARCTYPE_PDF); }},
    {0, test_mailbox, nullptr, mailbox_wanted},
    {ARCTYPE_PEGASUS, test_pegasus},
    {ARCTYPE_OST, [](const Scan&, const uint8_t* p, uint64_t, uint64_t) {
         return now(ost_probe_at(p, kLookAhead), ARCTYPE_OST); }},
    {ARCTYPE_PST, [](const Scan&, const uint8_t* p, uint64_t, uint64_t) {
         return now(pst_probe_at(p, kLookAhead), ARCTYPE_PST); }},
    {ARCTYPE_SQUID, [](const Scan&, const uint8_t* p, uint64_t rem, uint64_t) {
         return now(squid_detect(p, len32(rem)) == 1, ARCTYPE_SQUID); }},
    {ARCTYPE_MIME, test_mime},
    {ARCTYPE_UUE, [](const Scan&, const uint8_t* p, uint64_t rem, uint64_t) {
         return later(uue_detect(p, rem), ARCTYPE_UUE); }},
    {ARCTYPE_BINHEX, [](const Scan&, const uint8_t* p, uint64_t rem, uint64_t) {
         return later(binhex_detect(p, rem), ARCTYPE_BINHEX); }},
    {ARCTYPE_BASE64, [](const Scan&, const uint8_t* p, uint64_t rem, uint64_t) {
         return now(mime_is_base64_text(p, len32(rem), 0) == 1, ARCTYPE_BASE64); }},
    {ARCTYPE_MACBINARY, [](const Scan& s, const uint8_t* p, uint64_t rem, uint64_t) {
         return now(macbin_detect(p, rem, s.size, s.size_known), ARCTYPE_MACBINARY); }},
    {ARCTYPE_XAR, [](const Scan&, const uint8_t* p, uint64_t rem, uint64_t) {
         return now(xar_signature_at(p, rem), ARCTYPE_XAR); }},
    {ARCTYPE_XZ, [](const Scan&, const uint8_t* p, uint64_t, uint64_t) {
         return now(xz_signature_at(p, kLookAhead), ARCTYPE_XZ); }},
    // The element decides at once; a declaration naming it only when no
    // later test fires.
    {ARCTYPE_XDP, [](const Scan&, const uint8_t* p, uint64_t rem, uint64_t) {
         return now(xdp_element_at(p, rem), ARCTYPE_XDP); }},
    {ARCTYPE_XDP, [](const Scan&, const uint8_t* p, uint64_t rem, uint64_t) {
         return later(xdp_declaration_at(p, rem), ARCTYPE_XDP); }},
    {ARCTYPE_WIM, [](const Scan&, const uint8_t* p, uint64_t rem, uint64_t) {
         return now(wim_probe_at(p, rem), ARCTYPE_WIM); }},
    {ARCTYPE_AUTOIT, [](const Scan&, const uint8_t* p, uint64_t rem, uint64_t) {
         return now(au3_probe_at(p, rem), ARCTYPE_AUTOIT); }},
    {ARCTYPE_OFFICE_XML, [](const Scan&, const uint8_t* p, uint64_t rem, uint64_t) {
         return later(officexml_detect(p, rem), ARCTYPE_OFFICE_XML); }},
    {ARCTYPE_MSI, [](const Scan& s, const uint8_t* p, uint64_t rem, uint64_t at) {
         return now(cfb_signature_at(p, rem) && is_msi(s, at), ARCTYPE_MSI); }},
    {ARCTYPE_DEB, [](const Scan&, const uint8_t* p, uint64_t rem, uint64_t) {
         return now(deb_probe_at(p, rem), ARCTYPE_DEB); }},
};

constexpr uint32_t kRows = sizeof kPositionTests / sizeof kPositionTests[0];

#if defined(__x86_64__)
// Built for PSHUFB only (the target attribute); called only where the
// processor has it.
#define ULM_SIEVE_SSSE3 __attribute__((target("ssse3")))

// Sets bit j of maybe[] for each byte w[j], in whole runs of 64 from the
// start, that the nibble classes may take: those whose low nibble's class
// (lo) and high nibble's class (hi) share a bit. Answers the bytes done.
ULM_SIEVE_SSSE3 uint64_t classify_ssse3(const uint8_t* w, uint64_t n, const uint8_t* lo, const uint8_t* hi,
                                         uint64_t* maybe) {
    const __m128i lo_class = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo));
    const __m128i hi_class = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi));
    const __m128i nibble = _mm_set1_epi8(0x0F), zero = _mm_setzero_si128();
    uint64_t j = 0;
    for (; j + 64 <= n; j += 64) {
        uint64_t word = 0;
        for (uint32_t q = 0; q < 4; ++q) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + j + 16 * q));
            const __m128i l = _mm_shuffle_epi8(lo_class, _mm_and_si128(v, nibble));
            const __m128i h = _mm_shuffle_epi8(hi_class, _mm_and_si128(_mm_srli_epi16(v, 4), nibble));
            const __m128i none = _mm_cmpeq_epi8(_mm_and_si128(l, h), zero);
            word |= static_cast<uint64_t>(~static_cast<uint32_t>(_mm_movemask_epi8(none)) & 0xFFFF) << (16 * q);
        }
        maybe[j / 64] = word;
    }
    return j;
}
#endif

// The rows the filter lets run, with their keys made into byte sets, and the
// tables the sweep looks its bytes up in. Built once a scan, for a search
// over more than one position.
class Sieve {
public:
    // False when a row that runs has no key, or the keys take more distinct
    // lead places than the table holds: the scan then tests every position.
    bool build(const Scan& s) {
        for (const PositionRow& row : kPositionTests) {
            if (!row.runs(s)) continue;
            if (!row.key) return false;
            const ProbeKey key = row.key();
            Row& r = rows_[count_++];
            r.row = &row;
            r.count = key.count;
            for (uint32_t f = 0; f < key.count; ++f) {
                const ProbeKeyForm& k = key.forms[f];
                Form& form = r.forms[f];
                form.lead_at = k.lead.at;
                form.with_at = k.with.may ? k.with.at : k.lead.at;
                const int slot = lead_slot(k.lead.at);
                if (slot < 0) return false;
                for (uint32_t c = 0; c < 256; ++c) {
                    const uint8_t b = static_cast<uint8_t>(c);
                    const bool lead = k.lead.may(b) != 0;
                    form.lead.put(b, lead);
                    form.with.put(b, k.with.may ? k.with.may(b) != 0 : lead);
                    if (lead) lead_[c] = static_cast<uint16_t>(lead_[c] | 1u << slot);
                }
            }
        }
        make_classes();
#if defined(ULM_SIEVE_SSSE3)
        ssse3_ = cpu_has_ssse3();
#endif
        return true;
    }

    // Marks cand[i] for every position i below npos where a lead byte stands
    // at its place; n bytes of w hold the file.
    void sweep(const uint8_t* w, uint64_t n, uint64_t npos, uint64_t* cand) const {
        uint64_t maybe[kWindow / 64 + 1] = {};
        uint64_t j = 0;
#if defined(ULM_SIEVE_SSSE3)
        if (ssse3_) j = classify_ssse3(w, n, lo_, hi_, maybe);
#endif
        // Eight bytes at a time; where one of them may be a lead, the table
        // looks at each below.
        for (; j + 8 <= n; j += 8) {
            const uint32_t any = lead_[w[j]] | lead_[w[j + 1]] | lead_[w[j + 2]] | lead_[w[j + 3]] |
                                 lead_[w[j + 4]] | lead_[w[j + 5]] | lead_[w[j + 6]] | lead_[w[j + 7]];
            if (any) maybe[j / 64] |= uint64_t(0xFF) << (j % 64);
        }
        for (; j < n; ++j) maybe[j / 64] |= uint64_t(1) << (j % 64);
        std::memset(cand, 0, kPositions / 8);
        for (uint64_t k = 0; k * 64 < n; ++k)
            for (uint64_t bits = maybe[k]; bits; bits &= bits - 1) {
                const uint64_t at = k * 64 + static_cast<uint64_t>(__builtin_ctzll(bits));
                mark(at, lead_[w[at]], npos, cand);
            }
    }

    // Runs, in order, the rows whose key holds at p (rem bytes of the window
    // from there). The answer is test_position's.
    int test(const Scan& s, const uint8_t* p, uint64_t rem, uint64_t at, int* pending) const {
        for (uint32_t i = 0; i < count_; ++i) {
            if (!rows_[i].holds(p, rem)) continue;
            Found f = rows_[i].row->test(s, p, rem, at);
            if (!f.type) continue;
            if (!f.deferred) return f.type;
            *pending = f.type;
        }
        return 0;
    }

private:
    struct ByteSet {
        uint64_t bits[4] = {};
        void put(uint8_t c, bool in) {
            if (in) bits[c >> 6] |= uint64_t(1) << (c & 63);
        }
        bool has(uint8_t c) const { return bits[c >> 6] >> (c & 63) & 1; }
    };
    // A form's two bytes (a form of one byte takes its lead twice). A byte
    // past the window's data holds none: a test reads its key bytes only
    // within what its length condition, or the look-ahead, lets it.
    struct Form {
        uint32_t lead_at, with_at;
        ByteSet lead, with;
        bool holds(const uint8_t* p, uint64_t rem) const {
            return lead_at < rem && with_at < rem && lead.has(p[lead_at]) && with.has(p[with_at]);
        }
    };
    struct Row {
        const PositionRow* row;
        Form forms[2];
        uint32_t count;
        bool holds(const uint8_t* p, uint64_t rem) const {
            for (uint32_t f = 0; f < count; ++f)
                if (forms[f].holds(p, rem)) return true;
            return false;
        }
    };

    static constexpr int kSlots = 16;

    // The nibble classes of the lead bytes: the high nibbles whose lead
    // bytes have the same low nibbles share a class, and while there are
    // more than eight classes the two whose merging lets the fewest other
    // bytes through are merged (those the lead table then turns away).
    void make_classes() {
        uint16_t highs[16] = {}, lows[16] = {};
        int classes = 0;
        for (uint32_t h = 0; h < 16; ++h) {
            uint16_t low = 0;
            for (uint32_t l = 0; l < 16; ++l)
                if (lead_[h << 4 | l]) low = static_cast<uint16_t>(low | 1u << l);
            if (!low) continue;
            int c = 0;
            while (c < classes && lows[c] != low) ++c;
            if (c == classes) lows[classes++] = low;
            highs[c] = static_cast<uint16_t>(highs[c] | 1u << h);
        }
        // Bits set, counted in a loop: __builtin_popcount without the POPCNT
        // instruction is a call into libgcc, which the module would load for
        // nothing else.
        const auto ones = [](uint32_t v) {
            int n = 0;
            for (; v; v &= v - 1) ++n;
            return n;
        };
        const auto strays = [&](int a, int b) {
            return ones(lows[a] & ~lows[b] & 0xFFFF) * ones(highs[b]) + ones(lows[b] & ~lows[a] & 0xFFFF) * ones(highs[a]);
        };
        while (classes > 8) {
            int best_a = 0, best_b = 1;
            for (int a = 0; a < classes; ++a)
                for (int b = a + 1; b < classes; ++b)
                    if (strays(a, b) < strays(best_a, best_b)) best_a = a, best_b = b;
            highs[best_a] = static_cast<uint16_t>(highs[best_a] | highs[best_b]);
            lows[best_a] = static_cast<uint16_t>(lows[best_a] | lows[best_b]);
            highs[best_b] = highs[--classes];
            lows[best_b] = lows[classes];
        }
        for (int c = 0; c < classes; ++c)
            for (uint32_t x = 0; x < 16; ++x) {
                if (highs[c] >> x & 1) hi_[x] = static_cast<uint8_t>(hi_[x] | 1u << c);
                if (lows[c] >> x & 1) lo_[x] = static_cast<uint8_t>(lo_[x] | 1u << c);
            }
    }

    int lead_slot(uint32_t at) {
        for (int i = 0; i < slots_; ++i)
            if (lead_at_[i] == at) return i;
        if (slots_ == kSlots) return -1;
        lead_at_[slots_] = at;
        return slots_++;
    }

    // The positions the lead byte at j (in the slots given) stands for.
    void mark(uint64_t j, uint32_t slots, uint64_t npos, uint64_t* cand) const {
        for (; slots; slots &= slots - 1) {
            const uint32_t at = lead_at_[__builtin_ctz(slots)];
            if (j < at || j - at >= npos) continue;
            const uint64_t i = j - at;
            cand[i >> 6] |= uint64_t(1) << (i & 63);
        }
    }

    Row rows_[kRows];
    uint32_t count_ = 0;
    uint16_t lead_[256] = {};  // bit s: the byte may be a lead at lead_at_[s]
    uint32_t lead_at_[kSlots];
    int slots_ = 0;
    uint8_t lo_[16] = {}, hi_[16] = {};
    bool ssse3_ = false;
};

// Runs the rows in order. Answers an immediate type, or 0; a deferred hit
// only sets *pending and lets the later rows run.
int test_position(const Scan& s, const uint8_t* p, uint64_t rem, uint64_t at, int* pending) {
    for (const PositionRow& row : kPositionTests) {
        if (!row.runs(s)) continue;
        Found f = row.test(s, p, rem, at);
        if (!f.type) continue;
        if (!f.deferred) return f.type;
        *pending = f.type;
    }
    return 0;
}

// A search reads up to this many windows in one piece (their positions and
// the look-ahead of the last), into a buffer whose start is aligned to this.
// Read in windows of 8 KiB, 400 MB of a program cost the host's copying more
// than the search itself: a read as large as this goes straight into the
// buffer, and into one that is not aligned to a cache line the kernel's copy
// ran five times slower (0.25 s against 0.05 s for 400 MB).
constexpr uint64_t kSpanWindows = 16;
constexpr uint64_t kAlign = 64;

// The bytes a read from `base` takes: the windows that start below the
// limit (one when the limit is 0), at most kSpanWindows of them, with the
// last one's look-ahead.
uint64_t span_bytes(uint64_t base, uint64_t limit) {
    uint64_t windows = 1;
    if (limit > base) {
        const uint64_t below = (limit - base - 1) / kPositions + 1;
        windows = below < kSpanWindows ? below : kSpanWindows;
    }
    return windows * kPositions + kLookAhead;
}

}  // namespace

int arc_scan_signatures(host_file_t* file, host_ctx_t* ctx, uint64_t limit, const arc_type_filter_t* filter,
                        uint64_t* found) {
    if (!file || !ctx || !filter) return -1;
    HostBuf buf(ctx);
    if (!buf.alloc(span_bytes(0, limit) + kAlign - 1)) return -1;
    uint8_t* const span = buf.data() + (kAlign - reinterpret_cast<uintptr_t>(buf.data()) % kAlign) % kAlign;
    uint64_t size = 0;
    const bool size_known = host_fsize(file, &size, ctx);
    Scan s{file, ctx, filter, size, size_known};
    auto hit = [&](int type, uint64_t at) {
        if (found) *found = at;
        return type;
    };

    // A file that ends in a disk-image trailer is a disk image when the caller
    // wants those. Otherwise the other tests still run: 512 bytes appended to
    // an archive must not hide it.
    if (dmg_trailer_probe(file, s.size, ctx) && s.on(ARCTYPE_DMG)) return hit(ARCTYPE_DMG, 0);

    // A search over more than offset 0 sweeps each window for lead bytes
    // first, when the rows that run all have keys.
    Sieve* sieve = nullptr;
    if (limit != 0) {
        sieve = host_new<Sieve>(ctx);
        if (!sieve) return -1;
        if (!sieve->build(s)) {
            host_delete(sieve, ctx);
            sieve = nullptr;
        }
    }
    struct SieveOwner {
        Sieve* p;
        host_ctx_t* ctx;
        ~SieveOwner() { host_delete(p, ctx); }
    } owner{sieve, ctx};
    uint64_t cand[kPositions / 64];

    // Window k of a span starts k * kPositions into it: a full window's
    // positions end where the next one's start.
    uint64_t base = 0, got = 0, start = 0;
    for (;;) {
        if (start == base) {
            const uint64_t want = span_bytes(base, limit);
            got = arc_read_at(file, base, span, want, ctx);
            // Bytes past what was read read as zeros (a short file still gets
            // its offset 0 tested).
            if (got < want) std::memset(span + got, 0, want - got);
        }
        uint8_t* w = span + (start - base);
        const uint64_t ahead = got > start - base ? got - (start - base) : 0;
        const uint64_t n = ahead < kWindow ? ahead : kWindow;
        int64_t npos = limit == 0 ? 1 : static_cast<int32_t>(n - kLookAhead);
        int pending = 0;
        uint64_t pending_at = 0;
        // Tests position i of the window: an immediate type, or 0.
        auto at_position = [&](int64_t i) {
            const uint64_t at = start + static_cast<uint64_t>(i);
            int deferred = 0;
            const uint8_t* p = w + i;
            const uint64_t rem = n - static_cast<uint64_t>(i);
            int type = sieve ? sieve->test(s, p, rem, at, &deferred) : test_position(s, p, rem, at, &deferred);
            if (deferred) {
                pending = deferred;
                pending_at = at;
            }
            return type;
        };
        if (sieve && npos > 0) {
            sieve->sweep(w, n, static_cast<uint64_t>(npos), cand);
            for (uint64_t k = 0; k < kPositions / 64; ++k)
                for (uint64_t bits = cand[k]; bits; bits &= bits - 1) {
                    const int64_t i = static_cast<int64_t>(k * 64 + static_cast<uint64_t>(__builtin_ctzll(bits)));
                    if (int type = at_position(i)) return hit(type, start + static_cast<uint64_t>(i));
                }
        } else {
            for (int64_t i = 0; i < npos; ++i)
                if (int type = at_position(i)) return hit(type, start + static_cast<uint64_t>(i));
        }
        if (pending) return hit(pending, pending_at);
        if (npos < 1) break;
        start += static_cast<uint64_t>(npos);
        if (!(start < limit && n == kWindow)) break;
        if (start - base == kSpanWindows * kPositions) base = start;
    }
    return arc_whole_file_tests(file, ctx, s.size, s.size_known, filter, found);
}
