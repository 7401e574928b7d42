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

// A row's position test, over the bytes at the position: the format's pure
// test (core/probe_answer.h), shown what the row gives it.
using PositionTest = ProbeAnswer (*)(const Scan& s, const uint8_t* p, uint64_t rem);
// A row's check of the file, made where its position test said yes: the
// format's file test at that offset (`at`), which reads the file or needs
// memory. The file stays where the scan left it.
using PositionCheck = FileProbeAnswer (*)(const Scan& s, const uint8_t* p, uint64_t rem, uint64_t at);

// What a test is shown: the bytes read from the position (rem of them), or
// the look-ahead, which always lies in the buffer (zeros past the file's
// end), for a test that reads only fixed places near the position; and, for
// a test that needs it, the file's size with its known flag.
template <ProbeAnswer (*Test)(const uint8_t*, uint64_t)>
ProbeAnswer shown(const Scan&, const uint8_t* p, uint64_t rem) {
    return Test(p, rem);
}
template <ProbeAnswer (*Test)(const uint8_t*, uint64_t)>
ProbeAnswer ahead(const Scan&, const uint8_t* p, uint64_t) {
    return Test(p, kLookAhead);
}
template <ProbeAnswer (*Test)(const uint8_t*, uint64_t, uint64_t, bool)>
ProbeAnswer shown_sized(const Scan& s, const uint8_t* p, uint64_t rem) {
    return Test(p, rem, s.size, s.size_known);
}
template <ProbeAnswer (*Test)(const uint8_t*, uint64_t, uint64_t, bool)>
ProbeAnswer ahead_sized(const Scan& s, const uint8_t* p, uint64_t) {
    return Test(p, kLookAhead, s.size, s.size_known);
}

struct PositionRow {
    uint32_t type;  // the type it answers, and the filter bit it needs unless `wanted` says otherwise
    PositionTest test;
    KeyFn key = nullptr;  // null: the test may fire at any byte
    PositionCheck check = nullptr;
    // A deferred hit is taken only when no later row fires anywhere in the
    // window.
    bool deferred = false;
    bool (*wanted)(const Scan& s) = nullptr;

    bool runs(const Scan& s) const { return wanted ? wanted(s) : s.on(type); }
};

// What a row answers at a position: the type it found (0 for none), or that
// its check could not tell, which ends the scan (-1).
struct Found {
    int type = 0;
    bool deferred = false;
};
constexpr int kCouldNotTell = -1;

Found run_row(const PositionRow& row, const Scan& s, const uint8_t* p, uint64_t rem, uint64_t at) {
    // A test that needs more bytes than the window holds from the position
    // (or than the file has) is no hit: the scan shows no test more.
    if (row.test(s, p, rem) != ProbeAnswer::Yes) return Found{};
    if (row.check) {
        FilePositionKeep keep(s.f, s.ctx);
        const FileProbeAnswer a = row.check(s, p, rem, at);
        if (a == FileProbeAnswer::CouldNotTell) return {kCouldNotTell, false};
        if (a == FileProbeAnswer::No) return Found{};
    }
    return {static_cast<int>(row.type), row.deferred};
}

FileProbeAnswer check_chm(const Scan& s, const uint8_t*, uint64_t, uint64_t at) { return chm_detect(s.f, at, s.ctx); }

FileProbeAnswer check_msi(const Scan& s, const uint8_t*, uint64_t, uint64_t at) {
    return msi_detect(s.f, at, s.size, s.size_known, s.ctx);
}

FileProbeAnswer check_pegasus(const Scan& s, const uint8_t*, uint64_t, uint64_t at) {
    return pegasus_detect(s.f, at, s.size, s.size_known, s.ctx);
}

FileProbeAnswer check_mime(const Scan& s, const uint8_t*, uint64_t, uint64_t at) { return mime_detect(s.f, at, s.ctx); }

FileProbeAnswer check_pgp(const Scan& s, const uint8_t* p, uint64_t rem, uint64_t) {
    return pgp_detect(p, rem, s.size, s.size_known, s.ctx);
}

// The separator mailboxes' tests run when the filter allows one of the
// plain, Netscape and Eudora mailboxes; a mailbox of a writer's form the
// filter does not allow is a plain one (the last of the four rows).
bool mailbox_wanted(const Scan& s) {
    return s.on(ARCTYPE_MBOX) || s.on(ARCTYPE_MBOX_NETSCAPE) || s.on(ARCTYPE_MBOX_EUDORA);
}
template <uint32_t Type>
bool mailbox_of_form_wanted(const Scan& s) {
    return mailbox_wanted(s) && s.on(Type);
}

// The position tests in their fixed order: the first hit wins. Each row
// names its type and its format's test (core/format_probes.h), and the
// check of the file some formats make behind it.
constexpr PositionRow kPositionTests[] = {
    {.type = ARCTYPE_TAR, .test = shown<tar_probe_at>, .key = tar_probe_key},
    {.type = ARCTYPE_CRX, .test = shown<crx_probe_at>},
    {.type = ARCTYPE_ZIP, .test = ahead_sized<zip_probe_at>, .key = zip_probe_key},
    {.type = ARCTYPE_RAR, .test = ahead<rar_probe_at>, .key = rar_probe_key},
    {.type = ARCTYPE_CAB, .test = shown<cab_probe_at>, .key = cab_probe_key},
    {.type = ARCTYPE_CHM, .test = shown<chm_probe_at>, .check = check_chm},
    {.type = ARCTYPE_ARJ, .test = ahead<arj_probe_at>, .key = arj_probe_key},
    {.type = ARCTYPE_LZH, .test = ahead<lzh_probe_at>, .key = lzh_probe_key},
    {.type = ARCTYPE_BZ2, .test = ahead<bzip2_probe_at>, .key = bzip2_probe_key},
    {.type = ARCTYPE_ZOO, .test = ahead<zoo_probe_at>},
    {.type = ARCTYPE_GZ, .test = ahead<gzip_probe_at>, .key = gzip_probe_key},
    {.type = ARCTYPE_ACE, .test = shown<ace_probe_at>, .key = ace_probe_key},
    {.type = ARCTYPE_TNEF, .test = shown<tnef_probe_at>},
    {.type = ARCTYPE_MSCOMPRESS, .test = ahead<szdd_probe_at>},
    {.type = ARCTYPE_PGP, .test = shown_sized<pgp_probe_at>, .check = check_pgp},
    {.type = ARCTYPE_CPIO, .test = shown_sized<cpio_probe_at>},
    {.type = ARCTYPE_RPM, .test = shown<rpm_probe_at>},
    {.type = ARCTYPE_7Z, .test = ahead<sevenz_probe_at>, .key = sevenz_probe_key},
    {.type = ARCTYPE_SAPCAR, .test = ahead<sapcar_probe_at>},
    {.type = ARCTYPE_PDF, .test = shown<pdf_probe_at>},
    {.type = ARCTYPE_MBOX_EUDORA, .test = shown<mbox_eudora_probe_at>,
     .wanted = mailbox_of_form_wanted<ARCTYPE_MBOX_EUDORA>},
    {.type = ARCTYPE_MBOX_NETSCAPE, .test = shown<mbox_netscape_probe_at>,
     .wanted = mailbox_of_form_wanted<ARCTYPE_MBOX_NETSCAPE>},
    {.type = ARCTYPE_MBOX_IMAP, .test = shown<mbox_imap_probe_at>, .wanted = mailbox_of_form_wanted<ARCTYPE_MBOX_IMAP>},
    {.type = ARCTYPE_MBOX, .test = shown<mbox_probe_at>, .wanted = mailbox_wanted},
    {.type = ARCTYPE_PEGASUS, .test = shown<pegasus_probe_at>, .check = check_pegasus},
    {.type = ARCTYPE_OST, .test = ahead<ost_probe_at>},
    {.type = ARCTYPE_PST, .test = ahead<pst_probe_at>},
    {.type = ARCTYPE_SQUID, .test = shown<squid_probe_at>},
    {.type = ARCTYPE_MIME, .test = shown<mime_probe_at>, .check = check_mime},
    {.type = ARCTYPE_UUE, .test = shown<uue_probe_at>, .deferred = true},
    {.type = ARCTYPE_BINHEX, .test = shown<binhex_probe_at>, .deferred = true},
    {.type = ARCTYPE_BASE64, .test = shown<base64_probe_at>},
    {.type = ARCTYPE_MACBINARY, .test = shown_sized<macbin_probe_at>},
    {.type = ARCTYPE_XAR, .test = shown<xar_probe_at>},
    {.type = ARCTYPE_XZ, .test = ahead<xz_probe_at>},
    // The element decides at once; a declaration naming it only when no
    // later test fires.
    {.type = ARCTYPE_XDP, .test = shown<xdp_element_probe_at>},
    {.type = ARCTYPE_XDP, .test = shown<xdp_declaration_probe_at>, .deferred = true},
    {.type = ARCTYPE_WIM, .test = shown<wim_probe_at>},
    {.type = ARCTYPE_AUTOIT, .test = shown<au3_probe_at>},
    {.type = ARCTYPE_OFFICE_XML, .test = shown<wordxml_probe_at>, .deferred = true},
    {.type = ARCTYPE_MSI, .test = shown<cfb_probe_at>, .check = check_msi},
    {.type = ARCTYPE_DEB, .test = shown<deb_probe_at>},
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
            const Found f = run_row(*rows_[i].row, s, p, rem, at);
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

// Runs the rows in order. Answers an immediate type, kCouldNotTell, or 0; a
// deferred hit only sets *pending and lets the later rows run.
int test_position(const Scan& s, const uint8_t* p, uint64_t rem, uint64_t at, int* pending) {
    for (const PositionRow& row : kPositionTests) {
        if (!row.runs(s)) continue;
        const Found f = run_row(row, s, p, rem, at);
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
                        uint32_t* type, uint64_t* found) {
    if (!type) return ARCERR_BAD_HANDLE;
    *type = 0;
    if (!file || !ctx || !filter) return ARCERR_BAD_HANDLE;
    HostBuf buf(ctx);
    if (!buf.alloc(span_bytes(0, limit) + kAlign - 1)) return ARCERR_NO_MEMORY;
    uint8_t* const span = buf.data() + (kAlign - reinterpret_cast<uintptr_t>(buf.data()) % kAlign) % kAlign;
    // A read the host failed (host/host_ctx.h) leaves bytes untested that
    // may hold the type: the scan stops there, answering the failure, never
    // another type or none.
    const uint8_t faults_before = ctx->faults;
    auto read_failed = [&] { return (ctx->faults & ~faults_before & HOST_FAULT_READ) != 0; };
    uint64_t size = 0;
    const bool size_known = host_fsize(file, &size, ctx);
    if (read_failed()) return ARCERR_READ;
    Scan s{file, ctx, filter, size, size_known};
    auto hit = [&](int t, uint64_t at) {
        if (found) *found = at;
        *type = static_cast<uint32_t>(t);
        return ARCERR_OK;
    };

    // A file that ends in a disk-image trailer is a disk image when the caller
    // wants those. Otherwise the other tests still run: 512 bytes appended to
    // an archive must not hide it.
    if (s.size_known && dmg_detect(file, s.size, ctx) == FileProbeAnswer::Yes && s.on(ARCTYPE_DMG))
        return hit(ARCTYPE_DMG, 0);

    // A search over more than offset 0 sweeps each window for lead bytes
    // first, when the rows that run all have keys.
    Sieve* sieve = nullptr;
    if (limit != 0) {
        sieve = host_new<Sieve>(ctx);
        if (!sieve) return ARCERR_NO_MEMORY;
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
            if (read_failed()) return ARCERR_READ;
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
            int t = sieve ? sieve->test(s, p, rem, at, &deferred) : test_position(s, p, rem, at, &deferred);
            if (deferred) {
                pending = deferred;
                pending_at = at;
            }
            return t;
        };
        if (sieve && npos > 0) {
            sieve->sweep(w, n, static_cast<uint64_t>(npos), cand);
            for (uint64_t k = 0; k < kPositions / 64; ++k)
                for (uint64_t bits = cand[k]; bits; bits &= bits - 1) {
                    const int64_t i = static_cast<int64_t>(k * 64 + static_cast<uint64_t>(__builtin_ctzll(bits)));
                    if (int t = at_position(i)) return t < 0 ? ARCERR_NO_MEMORY : hit(t, start + static_cast<uint64_t>(i));
                }
        } else {
            for (int64_t i = 0; i < npos; ++i)
                if (int t = at_position(i)) return t < 0 ? ARCERR_NO_MEMORY : hit(t, start + static_cast<uint64_t>(i));
        }
        if (pending) return hit(pending, pending_at);
        if (npos < 1) break;
        start += static_cast<uint64_t>(npos);
        if (!(start < limit && n == kWindow)) break;
        if (start - base == kSpanWindows * kPositions) base = start;
    }
    const int t = arc_whole_file_tests(file, ctx, s.size, s.size_known, filter, found);
    if (t < 0) return ARCERR_NO_MEMORY;
    *type = static_cast<uint32_t>(t);
    return ARCERR_OK;
}
