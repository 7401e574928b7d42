// Finding the end record and the central directory, also for the detectors.
// The search (zip_find_eocd) and zip_inner_start keep the signed offsets
// their declarations in core/probes.h take and answer, and so do the helpers
// only they call; the reader's own record readers take uint64_t.
//
// The end record is sought backwards from the end of the file. Its signature
// may stand in an archive's comment (writers store the comment as given), so
// a signature counts as the end record when what follows it agrees: its
// comment reaches the end of the file (or passes it: a file cut inside the
// comment) and its directory lies where it says. Failing any such record,
// the last signature is taken (by the detectors, only one in the file's
// last 8 KiB: a signature further back whose record does not hold is more
// likely a stray one in other data than the end of a damaged archive). The
// directory is where the record says, or where the Zip64 record says;
// failing both, the central headers are counted back from the end record
// (as many as the record says the disk holds), which finds the directory of
// an archive that had bytes put in front of it, and the prefix length with
// it.
#include <cstring>

#include "archives/zip/zip.h"
#include "util/host_mem.h"
#include "util/byte_view.h"

namespace {

constexpr int64_t MIB = 1 << 20;

// The longest comment an end record can carry (a u16 length).
constexpr int64_t kMaxComment = 0xFFFF;
constexpr int64_t kEndRecord = 22;
constexpr int64_t kCentralFixed = 46;
// Where a central entry records its local header's offset, and the value
// that sends it to a Zip64 field instead.
constexpr uint64_t kCentralLocalOffsetAt = 42;
constexpr uint32_t kZip64Marker = 0xFFFFFFFF;

// The detectors' stretch of the file's end in which a signature whose record
// does not hold is still taken for the end record.
constexpr int64_t kDetectTail = 8192;
// The detectors read the file's end in one window that holds the farthest
// end record the format allows (one with the longest comment) and, below
// it, as much of the directory as kDetectTail holds below a record with no
// comment: an archive with a long comment behind a self-extractor's program
// or a script's first line is found as one with a short comment is.
constexpr int64_t kDetectWindow = kDetectTail + kMaxComment;

int64_t window_size(int single, int64_t size) {
    int64_t w = single ? kDetectWindow : size < 100 * MIB ? 65536 : size < 1024 * MIB ? 131072 : 524288;
    return w < size ? w : size;
}

bool sig_at(host_file_t* f, int64_t pos, int (*signature_at)(const uint8_t*, uint64_t), host_ctx_t* ctx) {
    uint8_t b[4];
    return signature_at(b, arc_read_at(f, pos, b, sizeof b, ctx)) != 0;
}

// The end record: its 22 bytes at b (n of them there) into e; false when
// they are not all there.
bool parse_eocd(const uint8_t* b, uint64_t n, zip_eocd_t* e) {
    ByteCursor r(b, n);
    e->sig = r.u32le();
    e->disk = static_cast<uint16_t>(r.u16le());
    e->cd_disk = static_cast<uint16_t>(r.u16le());
    e->entries_disk = static_cast<uint16_t>(r.u16le());
    e->entries_total = static_cast<uint16_t>(r.u16le());
    e->cd_size = r.u32le();
    e->cd_offset = r.u32le();
    e->comment_len = static_cast<uint16_t>(r.u16le());
    return r.ok();
}

// The Zip64 locator (20 bytes) and the fixed part of the Zip64 end record
// (56 bytes), likewise.
bool parse_locator(const uint8_t* b, uint64_t n, zip_locator_t* l) {
    ByteCursor r(b, n);
    l->sig = r.u32le();
    l->disk = r.u32le();
    l->eocd64_offset = r.u64le();
    l->total_disks = r.u32le();
    return r.ok();
}

bool parse_eocd64(const uint8_t* b, uint64_t n, zip_eocd64_t* e) {
    ByteCursor r(b, n);
    e->sig = r.u32le();
    e->record_size = r.u64le();
    e->made_by = static_cast<uint16_t>(r.u16le());
    e->needed = static_cast<uint16_t>(r.u16le());
    e->disk = r.u32le();
    e->cd_disk = r.u32le();
    e->entries_disk = r.u64le();
    e->entries_total = r.u64le();
    e->cd_size = r.u64le();
    e->cd_offset = r.u64le();
    return r.ok();
}

// Step 5: the Zip64 records, when the locator sits before the end record.
bool zip64_directory(host_file_t* f, int64_t p, int64_t* cd, host_ctx_t* ctx) {
    uint8_t b[56];
    zip_locator_t loc;
    if (!parse_locator(b, arc_read_at(f, p - 20, b, 20, ctx), &loc) || loc.sig != ZIP_SIG_LOCATOR) return false;
    const uint64_t z = loc.eocd64_offset;
    if (z >= static_cast<uint64_t>(p - 20)) return false;
    zip_eocd64_t rec;
    if (!parse_eocd64(b, arc_read_at(f, z, b, 56, ctx), &rec) || rec.sig != ZIP_SIG_EOCD64)
        return false;
    const uint64_t c = rec.cd_offset;
    if (c >= z || !sig_at(f, static_cast<int64_t>(c), zip_central_signature_at, ctx)) return false;
    *cd = static_cast<int64_t>(c);
    return true;
}

// The length of the central entry whose fixed part starts at b (n bytes
// there): 46 and its name, extra field and comment; 0 when the fixed part is
// not all there.
uint64_t central_length(const uint8_t* b, uint64_t n) {
    ByteCursor r(b, n);
    r.skip(28);
    const uint64_t len = 46ull + r.u16le() + r.u16le() + r.u16le();
    r.skip(12);
    return r.ok() ? len : 0;
}

// Whether the signature at q in a file of `size` bytes is an archive's end
// record: its comment runs to the end of the file or past it, and its
// directory lies where the Zip64 records say, where the record says, or
// where the record says it ends (right before the record, in an archive with
// bytes in front of it).
bool end_record_holds(host_file_t* f, int64_t q, int64_t size, host_ctx_t* ctx) {
    uint8_t rec[kEndRecord];
    zip_eocd_t end;
    if (q < kCentralFixed || !parse_eocd(rec, arc_read_at(f, q, rec, sizeof rec, ctx), &end)) return false;
    if (q + kEndRecord + end.comment_len < size) return false;
    int64_t cd = 0;
    if (zip64_directory(f, q, &cd, ctx) || sig_at(f, end.cd_offset, zip_central_signature_at, ctx)) return true;
    return end.cd_size <= static_cast<uint64_t>(q) &&
           sig_at(f, q - static_cast<int64_t>(end.cd_size), zip_central_signature_at, ctx);
}

// Whether the record whose bytes start at b (n of them read) at q, in a file
// of `size` bytes, is there whole and has a comment that ends before the
// file does: most signatures in a window's data are no end record, and this
// tells so from the window, without a read (end_record_holds says the same).
bool comment_falls_short(const uint8_t* b, int64_t n, int64_t q, int64_t size) {
    zip_eocd_t end;
    return parse_eocd(b, static_cast<uint64_t>(n), &end) && q + kEndRecord + end.comment_len < size;
}

// A stretch [start, end) of the file, and how many of its bytes were read.
struct SearchWindow {
    int64_t start, end, got;
};

// The search's buffer and the window it holds.
struct EndSearch {
    host_file_t* f;
    host_ctx_t* ctx;
    uint8_t* b;
    int64_t size, lowest, win;
    bool single;
    SearchWindow w{};

    void read(int64_t start, int64_t end) {
        w = {start, end, static_cast<int64_t>(arc_read_at(f, start, b, static_cast<uint64_t>(end - start), ctx))};
    }
};

// The end record: the last signature from which 22 bytes fit in the file and
// whose record holds (end_record_holds). None that starts before `reach` can
// have a comment that reaches the end; failing one after it, the last
// signature of all is taken (the detectors' single window: the last in its
// final kDetectTail bytes). Its position, or -1; the buffer is left holding
// the window it lies in.
int64_t find_end_record(EndSearch& s) {
    const int64_t reach = s.size - kEndRecord - kMaxComment;
    const int64_t fallback_from = s.single ? s.size - kDetectTail : INT64_MIN;
    int64_t wstart = s.size - s.win > s.lowest ? s.size - s.win : s.lowest, wend = s.size, last = -1;
    SearchWindow last_window{};
    bool more = true;  // a signature further back may yet hold
    for (bool first = true; more; first = false) {
        if (wend - wstart <= 0) break;
        s.read(wstart, wend);
        if (s.w.got < 4 || (first && s.w.got < kEndRecord)) {
            if (first) return -1;
            break;
        }
        const int64_t top = s.size - kEndRecord < wstart + s.w.got - 4 ? s.size - kEndRecord : wstart + s.w.got - 4;
        for (int64_t q = top; q >= wstart && more; --q) {
            // The signature test is called only at a 'P': most bytes are not.
            const uint8_t* at = s.b + (q - wstart);
            if (*at != 'P' || !zip_end_signature_at(at, static_cast<uint64_t>(wstart + s.w.got - q))) continue;
            if (last < 0 && q >= fallback_from) {
                last = q;
                last_window = s.w;
            }
            if (q < reach)
                more = false;
            else if (!comment_falls_short(at, wstart + s.w.got - q, q, s.size) &&
                     end_record_holds(s.f, q, s.size, s.ctx))
                return q;
        }
        if ((last >= 0 && wstart <= reach) || s.w.got < wend - wstart || wstart <= s.lowest || s.single) break;
        wend = wstart + 20;
        wstart = wend - s.win > s.lowest ? wend - s.win : s.lowest;
    }
    if (last < 0) return -1;
    if (s.w.start != last_window.start || s.w.end != last_window.end) {
        s.read(last_window.start, last_window.end);
        if (s.w.got < last_window.got) return -1;
    }
    return last;
}

// Counts central headers back from the end record at p, n of them (the
// record's count of entries on this disk), in windows from the one the
// buffer holds: the directory starts at the last one counted, and the
// prefix is its distance from d, the offset the record gives. 1 when any
// was found.
int count_back(EndSearch& s, int64_t p, int64_t d, uint32_t n, uint64_t* cd_offset, int64_t* prefix) {
    bool any = false;
    int64_t first_hit = -1;
    int64_t top = p - 4;  // highest position tested in the current window
    for (bool first_window = true;; first_window = false) {
        const int64_t wstart = s.w.start, got = s.w.got;
        bool hit = false;
        for (int64_t h = top; h >= wstart && n > 0; --h) {
            const uint8_t* at = s.b + (h - wstart);
            if (*at != 'P' || !zip_central_signature_at(at, static_cast<uint64_t>(wstart + got - h))) continue;
            if (!any) {
                if (h + kCentralFixed > p) return 0;
                first_hit = h;
            }
            any = hit = true;
            if (!cd_offset) return 1;
            --n;
            *cd_offset = static_cast<uint64_t>(h);
            if (prefix) *prefix = h - d;
        }
        if (s.single && first_window && n > 0 && any && first_hit + kCentralFixed <= wstart + got) {
            // The nearest header's variable parts must end before the record.
            const uint64_t len = central_length(s.b + (first_hit - wstart), static_cast<uint64_t>(wstart + got - first_hit));
            if (first_hit + static_cast<int64_t>(len) > p) return 0;
        }
        if (n == 0 || (any && !hit)) return 1;
        if ((s.single && !any) || wstart == 0) return any ? 1 : 0;
        const int64_t wend = wstart + 3;
        s.read(wend - s.win > 0 ? wend - s.win : 0, wend);
        if (s.w.got < 4 || s.w.got < s.w.end - s.w.start) return any ? 1 : 0;
        top = wend - 4;
    }
}

}  // namespace

namespace {

int search(EndSearch& s, uint64_t* eocd_pos, uint64_t* cd_offset, int64_t* prefix, uint64_t* locator_pos) {
    host_file_t* f = s.f;
    host_ctx_t* ctx = s.ctx;
    const int64_t p = find_end_record(s);
    // No record, or one that leaves no room for even one central entry before it.
    if (p < kCentralFixed) return 0;

    int64_t cd = 0;
    if (zip64_directory(f, p, &cd, ctx)) {
        if (eocd_pos) *eocd_pos = static_cast<uint64_t>(p);
        if (cd_offset) *cd_offset = static_cast<uint64_t>(cd);
        if (prefix) *prefix = 0;
        if (locator_pos) *locator_pos = static_cast<uint64_t>(p - 20);
        return 1;
    }
    if (locator_pos) *locator_pos = 0;
    if (eocd_pos) *eocd_pos = static_cast<uint64_t>(p);
    uint8_t rec[kEndRecord];
    zip_eocd_t end;
    if (!parse_eocd(rec, arc_read_at(f, p, rec, sizeof rec, ctx), &end)) return 0;
    const int64_t d = end.cd_offset;
    if (sig_at(f, d, zip_central_signature_at, ctx)) {
        if (cd_offset) *cd_offset = static_cast<uint64_t>(d);
        if (prefix) *prefix = 0;
        return 1;
    }
    // A record of no entries counts one.
    return count_back(s, p, d, end.entries_disk ? end.entries_disk : 1, cd_offset, prefix);
}

}  // namespace

int zip_find_eocd(host_file_t* f, int single, uint64_t* eocd_pos, uint64_t* cd_offset, int64_t* prefix,
                  uint64_t* locator_pos, uint64_t file_size, bool size_known, uint64_t from, host_ctx_t* ctx) {
    if (!f || !ctx || !size_known) return 0;
    // The search steps in signed offsets: a file it could not step through
    // is no archive it finds.
    if (file_size < 99 || from > file_size || file_size > static_cast<uint64_t>(INT64_MAX)) return 0;
    const int64_t size = static_cast<int64_t>(file_size);
    HostBuf buf(ctx);
    EndSearch s{f, ctx, nullptr, size, static_cast<int64_t>(from), window_size(single, size), single != 0};
    if (!buf.alloc(static_cast<uint64_t>(s.win))) return -1;
    s.b = buf.data();
    // A read the host failed may have hidden the record that holds, and the
    // search would then take another signature (one in a comment) for it.
    const bool failed_before = host_read_failed(ctx);
    const int found = search(s, eocd_pos, cd_offset, prefix, locator_pos);
    return !failed_before && host_read_failed(ctx) ? -1 : found;
}

int zip_trailing_start(host_file_t* f, uint64_t size, uint64_t* start, host_ctx_t* ctx) {
    uint64_t eocd_pos = 0, cd_pos = 0;
    int64_t prefix = 0;
    const int found = zip_find_eocd(f, 1, &eocd_pos, &cd_pos, &prefix, nullptr, size, true, 0, ctx);
    if (found != 1) return found;
    // The end record, its comment reaching exactly the file's end: the
    // archive is the last thing in the file, not a member some container
    // holds with its own bytes behind it.
    uint8_t b[kCentralFixed];
    zip_eocd_t end;
    if (eocd_pos == 0 || cd_pos == 0 || !arc_read_exact(f, eocd_pos, b, kEndRecord, ctx) ||
        !parse_eocd(b, kEndRecord, &end) || !zip_end_signature_at(b, kEndRecord) || end.entries_total == 0 ||
        eocd_pos + kEndRecord + end.comment_len != size)
        return 0;
    // It begins with the local header of its directory's first entry, at the
    // offset the entry records moved by the prefix (0 for an archive whose
    // offsets count from the file, as zip -A leaves them).
    if (!arc_read_exact(f, cd_pos, b, kCentralFixed, ctx) || !zip_central_signature_at(b, kCentralFixed)) return 0;
    ByteCursor r(b + kCentralLocalOffsetAt, 4);
    const uint32_t recorded = r.u32le();
    if (recorded == kZip64Marker) return 0;
    const int64_t at = static_cast<int64_t>(recorded) + prefix;
    if (at <= 0 || static_cast<uint64_t>(at) >= cd_pos || !sig_at(f, at, zip_local_signature_at, ctx)) return 0;
    *start = static_cast<uint64_t>(at);
    return 1;
}

bool zip_read_eocd(uint64_t pos, zip_state_t* st, host_file_t* f, host_ctx_t* ctx) {
    uint8_t b[22];
    return arc_read_exact(f, pos, b, sizeof b, ctx) && parse_eocd(b, sizeof b, &st->eocd);
}

bool zip_read_zip64_eocd(zip_state_t* st, uint64_t locator_pos, host_file_t* f, host_ctx_t* ctx) {
    if (locator_pos == 0) return true;
    uint8_t b[56];
    if (!arc_read_exact(f, locator_pos, b, 20, ctx) || !parse_locator(b, 20, &st->locator)) return false;
    const uint64_t at = st->locator.eocd64_offset;
    return arc_read_exact(f, at, b, 56, ctx) && parse_eocd64(b, 56, &st->eocd64);
}

int zip_inner_start(host_file_t* f, uint64_t eocd_pos, uint64_t size, uint64_t* start, host_ctx_t* ctx) {
    uint8_t b[22];
    zip_eocd_t end;
    if (eocd_pos == 0 || eocd_pos > static_cast<uint64_t>(INT64_MAX) ||
        !arc_read_exact(f, eocd_pos, b, sizeof b, ctx) || !parse_eocd(b, sizeof b, &end) ||
        !zip_end_signature_at(b, sizeof b))
        return 0;
    const uint64_t cd_size = end.cd_size, cd_recorded = end.cd_offset;
    if (cd_size > eocd_pos) return 0;
    const uint64_t cd_pos = eocd_pos - cd_size;
    if (cd_recorded > cd_pos) return 0;
    const uint64_t at = cd_pos - cd_recorded;
    if (at == 0 || at >= size) return 0;
    // The signature tests read at signed offsets; both fit, below eocd_pos.
    if (!sig_at(f, static_cast<int64_t>(cd_pos), zip_central_signature_at, ctx) ||
        !sig_at(f, static_cast<int64_t>(at), zip_local_signature_at, ctx))
        return 0;
    *start = at;
    return 1;
}
