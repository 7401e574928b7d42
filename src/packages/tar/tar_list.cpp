// The TAR lister: walks headers, collects long names and pax records for the
// member that follows them, and passes damaged stretches over block by block
// with the soft status ARCERR_MALFORMED_HEADER. A header, long name or pax
// record that the file ends inside ends the listing with ARCERR_UNEXPECTED_EOF.
#include <cstring>

#include "abi.h"
#include "core/input.h"
#include "packages/tar/tar.h"
#include "util/host_mem.h"

namespace {

constexpr uint32_t kNameLen = 100, kLinknameLen = 100, kPrefixLen = 155;

uint64_t round_block(uint64_t n) { return (n + (TAR_BLOCK - 1)) & ~static_cast<uint64_t>(TAR_BLOCK - 1); }

bool all_zero(const uint8_t* b) {
    for (uint32_t i = 0; i < TAR_BLOCK; ++i)
        if (b[i]) return false;
    return true;
}

// Where the member name is assembled: a cursor over the 1024-byte field.
struct NameCursor {
    char* at;
    char* end;
    uint64_t room() const { return static_cast<uint64_t>(end - at); }
    // Copies up to max bytes of src (stopping at a NUL) as far as room allows.
    void put(const void* src, uint64_t max) {
        uint64_t n = 0;
        const auto* s = static_cast<const char*>(src);
        while (n < max && s[n]) ++n;
        if (n > room()) n = room();
        std::memcpy(at, s, n);
        at += n;
    }
};

bool read_block(tar_state_t* st, uint8_t* b) {
    return arc_read_on(st->file, &st->pos, b, TAR_BLOCK, st->ctx) == TAR_BLOCK;
}

// Moves the offset on; false when it would leave what a file position holds.
bool skip(tar_state_t* st, uint64_t rounded) {
    if (rounded > static_cast<uint64_t>(INT64_MAX) - st->pos) return false;
    st->pos += rounded;
    return true;
}

// True when the file holds the n bytes at the offset: a record the file
// ends inside is no record.
bool file_holds(const tar_state_t* st, uint64_t n) {
    return st->pos <= st->file_size && n <= st->file_size - st->pos;
}

// After a header with a bad checksum: the entry's data runs up to the next
// block that looks like a header (or the file end).
int resync(tar_state_t* st, uint64_t data_off, uint64_t* size) {
    uint8_t b[TAR_BLOCK];
    uint64_t end = st->file_size;
    for (;;) {
        uint64_t at = st->pos;
        if (!read_block(st, b)) break;
        if (tar_probe_at(b, TAR_BLOCK) == ProbeAnswer::Yes) {
            end = at;
            break;
        }
    }
    st->pos = data_off;
    *size = end > data_off ? end - data_off : 0;
    return 0;
}

int read_extension_blocks(tar_state_t* st, const TarHeader& f) {
    if (f.is_extended != 1) return 0;
    uint8_t b[TAR_BLOCK];
    TarExtension e;
    do {
        if (!read_block(st, b) || !tar_extension_fields(ByteCursor(b, TAR_BLOCK), &e)) return ARCERR_UNEXPECTED_EOF;
    } while (e.is_extended != 0);
    return 0;
}

// Old GNU headers keep the access and change times where ustar has its
// name prefix; GNU tar fills them in incremental dumps. Two number fields
// there are those times, not a prefix.
bool gnu_times_at_prefix(const TarHeader& f) {
    if (!tar_old_gnu_magic(f.magic)) return false;
    uint64_t v = 0;
    bool too_big = false;
    return tar_parse_number(f.atime, TAR_NUMBER_LEN, &v, &too_big) == TarNumber::Ok &&
           tar_parse_number(f.ctime, TAR_NUMBER_LEN, &v, &too_big) == TarNumber::Ok;
}

// The name a member gets from its own header, behind what long-name and pax
// records already put at the cursor.
void finish_name(const TarHeader& f, arc_member_t* m, NameCursor* name) {
    if (name->at != name->end) {
        if (std::memcmp(f.magic, "ustar", 5) == 0 && f.prefix[0] != 0 && !gnu_times_at_prefix(f)) {
            name->put(f.prefix, kPrefixLen);
            name->put("/", 1);
        }
        if (f.type == '1' || f.type == '2')
            name->put(f.linkname, kLinknameLen);
        else
            name->put(f.name, kNameLen);
    }
    if (name->at == name->end)
        m->name[ARC_NAME_MAX - 1] = 0;
    else
        *name->at = 0;
}

void clear_member(arc_member_t* m) {
    std::memset(m->name, 0, sizeof m->name);
    m->size = m->packed = m->kind = m->offset = m->crc = m->fmt_value = 0;
    m->flags = 0;
}

// One listing step: the member being filled, the name collected for it, and
// what the headers walked so far leave for the next.
struct Lister {
    tar_state_t* st;
    arc_member_t* m;
    int* status;
    NameCursor name;
    TarPax& pax;  // the last pax header's records, for the member that follows
    bool pax_present = false;
    uint64_t pax_at = 0;  // where that header is
    bool zero_seen = false;
    uint8_t prev_type = 0;
    // No member is left: the archive's end, or an offset past what a file
    // position holds. The step answers what *status holds.
    bool ended = false;

    // Ends the listing here; the step goes on to answer ARCERR_OK.
    int end() {
        ended = true;
        return ARCERR_OK;
    }

    // What was collected named the header just passed over, not the member
    // that follows.
    void forget_name() {
        std::memset(m->name, 0, sizeof m->name);
        name.at = m->name;
        pax_present = false;
    }
    // A long name or pax record waits for its member.
    bool pending() const { return pax_present || name.at != m->name; }
};

// A GNU long name ('L') or long link ('K') record: its data is the name.
int read_long_name(Lister& L, uint64_t size) {
    tar_state_t* st = L.st;
    NameCursor* name = &L.name;
    if (!file_holds(st, size)) return ARCERR_UNEXPECTED_EOF;
    uint64_t left = round_block(size);
    while (left > 0 && name->room() > 0) {
        uint64_t k = name->room() < uint64_t{TAR_BLOCK} ? name->room() : uint64_t{TAR_BLOCK};
        if (arc_read_on(st->file, &st->pos, name->at, k, st->ctx) != k) return ARCERR_UNEXPECTED_EOF;
        name->at += k;
        left -= k;
    }
    return skip(st, left) ? ARCERR_OK : L.end();
}

// A pax header: its records name the next member and may give its size or
// make it a sparse member. The name goes in at the cursor now: the sparse
// form's real name, else the path, else the link's path.
int read_pax(Lister& L, uint64_t header_at, uint64_t size) {
    tar_state_t* st = L.st;
    L.pax_present = false;
    if (!file_holds(st, size)) return ARCERR_UNEXPECTED_EOF;
    const int rc = tar_pax_read(st->file, st->pos, size, st->ctx, &L.pax, nullptr);
    if (rc) return rc;
    if (L.pax.damaged) *L.status = ARCERR_BAD_DATA;
    L.pax_present = true;
    L.pax_at = header_at;
    const TarPax::Text* n = L.pax.sparse_name.set ? &L.pax.sparse_name
                            : L.pax.path.set      ? &L.pax.path
                            : L.pax.linkpath.set  ? &L.pax.linkpath
                                                  : nullptr;
    if (n) {
        NameCursor& name = L.name;
        const uint64_t len = std::strlen(n->text);
        const uint64_t k = len + 1 < name.room() ? len + 1 : name.room();
        std::memcpy(name.at, n->text, k);
        name.at = name.end;
    }
    return skip(st, round_block(size)) ? ARCERR_OK : L.end();
}

// Reads blocks up to the next one that looks like a header (into st->block),
// with the offset of the data behind it. Two zero blocks in a row end the
// archive; one alone, or a block that is no header, is passed over and marks
// the step damaged.
int next_header(Lister& L, TarHeader* f, uint64_t* data_off) {
    uint8_t* h = L.st->block;
    for (;;) {
        const bool past_end = L.st->pos > L.st->file_size;
        const uint64_t got = arc_read_on(L.st->file, &L.st->pos, h, TAR_BLOCK, L.st->ctx);
        if (got < TAR_BLOCK) {
            // The file ends: cleanly between headers, or inside the end
            // blocks. A header cut short, a member's data or padding cut
            // short (GNU tar, bsdtar and Python fail there too), or records
            // left without their member lose what the file held.
            for (uint64_t i = 0; i < got; ++i)
                if (h[i]) return ARCERR_UNEXPECTED_EOF;
            return past_end || L.pending() ? ARCERR_UNEXPECTED_EOF : L.end();
        }
        if (!tar_header_fields(ByteCursor(h, TAR_BLOCK), f)) return L.end();
        *data_off = L.st->pos;
        if (all_zero(h)) {
            if (L.zero_seen) return L.end();
            L.zero_seen = true;
            continue;
        }
        if (L.zero_seen) {
            *L.status = ARCERR_MALFORMED_HEADER;
            L.zero_seen = false;
        }
        if (tar_detect_header(h, *f)) return 0;
        *L.status = ARCERR_MALFORMED_HEADER;
    }
}

bool header_only(uint8_t type) { return type == '2' || type == '3' || type == '4' || type == '6'; }

// The size of the data behind the header: its size field, or, when the
// checksum is wrong, up to the next block that looks like a header.
int header_size(Lister& L, const TarHeader& f, uint64_t data_off, uint64_t* size) {
    *size = 0;
    if (!tar_header_checksum_ok(L.st->block, f)) {
        *L.status = ARCERR_MALFORMED_HEADER;
        return resync(L.st, data_off, size);
    }
    if (f.type == '1') return 0;  // a hard link's size field is not read
    bool too_big = false;
    const TarNumber r = tar_parse_number(f.size, TAR_NUMBER_LEN, size, &too_big);
    // GNU writes its volume label without a size.
    if ((r == TarNumber::NotNumber || r == TarNumber::Blank) && f.type == 'V')
        *size = 0;
    else if (r == TarNumber::NotNumber && f.type == '5')
        *size = 0;
    else if (r != TarNumber::Ok)
        return ARCERR_BAD_HEADER;
    // A binary size this large would turn the skip into a backward seek and
    // list the same stretch forever.
    if (too_big || *size > TAR_SIZE_MAX) return ARCERR_BAD_HEADER;
    // Links, devices and FIFOs hold no data, whatever their size field says:
    // the blocks after them are headers (a writer that stored the file's
    // size there would otherwise hide the members behind it).
    if (header_only(f.type)) *size = 0;
    return 0;
}

// A header that is no member of its own: a long name or pax record is kept
// for the member that follows; a global pax record, a special file or a
// type this reader does not know is passed over with its data. *record is
// false for a member's header, which is left to take_member.
int take_record(Lister& L, const TarHeader& f, uint64_t size, bool* record) {
    const uint64_t rounded = round_block(size);
    *record = true;
    switch (f.type) {
        case 0: case '0': case '7': case '1': case '2': case '5': case 'S': case 'D': case 'M':
            *record = false;
            return 0;
        case 'V':
            // GNU's volume label names the tape, not a member: passed over
            // as GNU tar, bsdtar and Python pass it.
            if (!skip(L.st, rounded)) return L.end();
            L.forget_name();
            break;
        case 'X': case 'g':
            if (!skip(L.st, rounded)) return L.end();
            break;
        case '3': case '4': case '6':
            // Passed over (it holds no data) with the long name or pax
            // record that named it, which must not name the member that
            // follows.
            L.forget_name();
            break;
        case 'K': case 'L': {
            // Only the first of a run of long names counts.
            const bool again = L.prev_type == 'K' || L.prev_type == 'L';
            const int rc = again ? (skip(L.st, rounded) ? ARCERR_OK : L.end()) : read_long_name(L, size);
            if (rc || L.ended) return rc;
            break;
        }
        case 'x': {
            const int rc = read_pax(L, L.st->pos - TAR_BLOCK, size);
            if (rc || L.ended) return rc;
            break;
        }
        default:
            // A type this reader does not know (vendor letters):
            // its data is skipped like that of a special file and the
            // listing goes on, marked as damaged.
            if (!skip(L.st, rounded)) return L.end();
            L.forget_name();
            *L.status = ARCERR_MALFORMED_HEADER;
            break;
    }
    L.prev_type = f.type;
    return 0;
}

// A member's header: its kind, its data skipped, its name finished.
int take_member(Lister& L, const TarHeader& f, uint64_t data_off, uint64_t size) {
    arc_member_t* m = L.m;
    const uint8_t type = f.type;
    const bool regular = type == 0 || type == '0' || type == '7';
    uint64_t rounded = round_block(size);
    switch (type) {
        case '1': case '2':
            m->kind = ARCKIND_LINK;
            break;
        case '5':
            m->kind = ARCKIND_DIR;
            m->size = m->packed = 0;
            rounded = 0;  // a directory's data, if any, is not skipped
            break;
        case 'D':
            // A GNU incremental dump's directory: its data is the list of
            // the names it held at the dump, not a member's bytes.
            m->kind = ARCKIND_DIR;
            m->size = m->packed = 0;
            break;
        case 'S': {
            m->kind = ARCKIND_FILE;
            m->offset = data_off - TAR_BLOCK;
            uint64_t real = 0;
            bool too_big = false;
            const TarNumber r = tar_parse_number(f.real_size, TAR_NUMBER_LEN, &real, &too_big);
            if (r != TarNumber::Ok) real = 0;
            if (r == TarNumber::Ok && too_big) real = size;
            m->size = real;
            const int rc = read_extension_blocks(L.st, f);
            if (rc) return rc;
            break;
        }
        case 'M': {
            // GNU's continuation, in a later volume, of a file an earlier
            // volume began: its bytes here are the file's rest, listed (as
            // GNU tar, bsdtar and Python list them) so that they are scanned;
            // the extraction says the file is not whole. Its size is the
            // whole rest, which a volume in the middle of the set holds only
            // up to its end (the next volume goes on): those bytes are the
            // member's. A volume is whole records, so it ends on a block; one
            // that ends elsewhere was cut, and is told as any cut archive.
            m->kind = ARCKIND_FILE;
            const uint64_t held = L.st->file_size > data_off ? L.st->file_size - data_off : 0;
            if (size > held && L.st->file_size % TAR_BLOCK == 0) {
                m->size = m->packed = held;
                rounded = held;
            }
            break;
        }
        default:
            m->kind = ARCKIND_FILE;
            break;
    }
    if (L.pax_present && L.pax.size.set) {
        // A size of 0 leaves the header's (as it always did).
        if (L.pax.size.bad) return ARCERR_BAD_HEADER;
        if (L.pax.size.value != 0 && (m->kind == ARCKIND_FILE || type == 'D')) {
            m->size = m->packed = L.pax.size.value;
            rounded = round_block(L.pax.size.value);
        }
    }
    if (m->kind == ARCKIND_DIR) m->size = m->packed = 0;
    if (L.pax_present && regular && tar_pax_sparse(L.pax) != TarSparseKind::None) {
        // GNU's pax sparse forms: the expanded size from the records; the
        // extractor reads the map again from the pax header.
        m->size = L.pax.sparse_size.value;
        m->offset = L.pax_at;
        m->fmt_value = 'x';
    }
    if (!(type == '5' || type == '1') && !skip(L.st, rounded)) return L.end();
    if (L.pax_present && L.pax.damaged) {
        // Records that do not parse: the member keeps the best name and size
        // the rest gives it, and is damaged (a later soft status must not
        // hide that).
        *L.status = ARCERR_BAD_DATA;
        m->fmt_value |= TAR_PAX_DAMAGED;
    }
    finish_name(f, m, &L.name);
    if (regular) {
        const uint64_t n = std::strlen(m->name);
        if (n && m->name[n - 1] == '/') {
            m->kind = ARCKIND_DIR;
            m->size = m->packed = 0;
        }
    }
    return 0;
}

}  // namespace

int tar_open(tar_state_t** state, host_file_t* file, uint64_t size, bool size_known, host_ctx_t* ctx) {
    auto* st = static_cast<tar_state_t*>(host_calloc(1, sizeof(tar_state_t), ctx));
    if (!st) return ARCERR_NO_MEMORY;
    if (!size_known) {
        host_free(st, ctx);
        return ARCERR_READ;
    }
    st->file = file;
    st->ctx = ctx;
    st->file_size = size;
    st->pos = 0;
    *state = st;
    return 0;
}

void tar_close(tar_state_t* state) {
    if (!state || !state->ctx) return;
    host_free(state, state->ctx);
}

int tar_next_entry(tar_state_t* st, arc_member_t* m, int* status, bool* got) {
    *got = false;
    clear_member(m);
    Lister L{st, m, status, {m->name, m->name + ARC_NAME_MAX}, st->pax};
    for (;;) {
        TarHeader f;
        uint64_t data_off = 0, size = 0;
        int rc = next_header(L, &f, &data_off);
        if (rc || L.ended) return rc;
        rc = header_size(L, f, data_off, &size);
        if (rc) return rc;
        m->offset = data_off;
        m->fmt_value = f.type;
        m->size = m->packed = size;
        bool record = false;
        rc = take_record(L, f, size, &record);
        if (rc || L.ended) return rc;
        if (record) continue;
        rc = take_member(L, f, data_off, size);
        *got = rc == ARCERR_OK && !L.ended;
        return rc;
    }
}
