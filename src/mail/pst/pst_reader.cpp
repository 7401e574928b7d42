// Members of a store with 512-byte pages: a directory for every folder but
// the root (0x122), up to three bodies for every IPM.Note or IPM.Post message
// (plain, HTML, compressed RTF as stored; one empty member without any), and
// every attachment stored by value.
//
// The listing walks the NBT from the message store (NID 0x21) upward. A
// member is named by its folder path, "[Subject:…][From:…]" and the listing's
// member counter, in the store's own text: UTF-16LE in a Unicode store,
// WINDOWS-1252 in an ANSI one. Extraction re-reads the message named by the
// member's data offset, so members come out in any order.
//
// A data block whose trailer CRC fails is read all the same (the store
// counts it): a member whose reading met one answers the damage code after
// its bytes, a failure that follows one is that damage, and a listing that
// met one ends with the damage code after its last member.
#include <cstring>

#include "core/formats.h"
#include "core/output.h"
#include "mail/pst/pst.h"
#include "mail/outlook/outlook_props.h"
#include "util/host_mem.h"

namespace {

using namespace outlook_props;

constexpr uint32_t kNameMax = 1022;     // even, and a terminating pair of zero bytes fits
constexpr uint32_t kScratch = 1200;     // room for what the length tests let past 1024
constexpr uint32_t kClimbLimit = 100;
constexpr uint32_t kStep = 4096;

uint32_t nid_type(uint64_t nid) { return static_cast<uint32_t>(nid & 0x1F); }

struct Name {
    uint8_t bytes[kScratch];
    uint32_t len = 0;
    bool unicode = false;

    void add(const uint8_t* p, uint64_t n) {
        if (n > kScratch - len) n = kScratch - len;
        if (n == 0) return;  // an empty text may have no bytes at all (a null pointer)
        memcpy(bytes + len, p, n);
        len += static_cast<uint32_t>(n);
    }
    void text(const char* t) {
        for (; *t; ++t) {
            const uint8_t u[2] = {static_cast<uint8_t>(*t), 0};
            add(u, unicode ? 2 : 1);
        }
    }
};

// The path of folder nid into name: its ancestors' names first, each with
// "/"; the root (its own parent) adds nothing. limited is set when the climb
// reached its bound, so that the result depends on where it began.
int climb(pst_reader_t* r, uint64_t nid, uint32_t depth, Name* name, bool* limited) {
    if (nid == 0 || nid_type(nid) != 2) return PST_OK;
    if (depth >= kClimbLimit) {
        *limited = true;
        return PST_OK;
    }
    pst_folder_t* f = nullptr;
    int rc = pst_read_folder(&f, nid, r->store);
    if (rc != PST_OK) return rc;
    if (f->parent != 0 && f->parent != nid) {
        rc = climb(r, f->parent, depth + 1, name, limited);
        if (rc == PST_OK && name->len + f->name.len < 1022) {
            name->add(f->name.data, f->name.len);
            name->text("/");
        }
    }
    pst_free_folder(f, r->store);
    return rc;
}

// The path of a message's folder, built once per listing.
int folder_path(pst_reader_t* r, uint64_t nid, Name* name) {
    uint32_t lo = 0, hi = r->path_count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (r->paths[mid].nid < nid)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < r->path_count && r->paths[lo].nid == nid) {
        name->add(r->paths[lo].bytes, r->paths[lo].len);
        return PST_OK;
    }
    const uint32_t start = name->len;
    bool limited = false;
    const int rc = climb(r, nid, 1, name, &limited);
    if (rc != PST_OK || limited) return rc;
    const uint32_t n = name->len - start;
    if (r->path_count == r->path_capacity) {
        const uint32_t cap = r->path_capacity ? r->path_capacity * 2 : 16;
        void* p = host_realloc(r->paths, cap * sizeof(pst_path_entry_t), r->path_capacity * sizeof(pst_path_entry_t),
                               r->ctx);
        if (!p) return PST_OK;  // the cache only saves time
        r->paths = static_cast<pst_path_entry_t*>(p);
        r->path_capacity = cap;
    }
    auto* copy = static_cast<uint8_t*>(host_malloc(n ? n : 1, r->ctx));
    if (!copy) return PST_OK;
    memcpy(copy, name->bytes + start, n);
    memmove(r->paths + lo + 1, r->paths + lo, (r->path_count - lo) * sizeof(pst_path_entry_t));
    r->paths[lo] = {nid, n, copy};
    ++r->path_count;
    return PST_OK;
}

void paths_free(pst_reader_t* r) {
    for (uint32_t i = 0; i < r->path_count; ++i) host_free(r->paths[i].bytes, r->ctx);
    host_free(r->paths, r->ctx);
    r->paths = nullptr;
    r->path_count = r->path_capacity = 0;
}

int message_name(pst_reader_t* r, const pst_message_t* msg, Name* name) {
    name->len = 0;
    name->unicode = r->store->unicode;
    if (msg->parent != 0 && msg->parent != msg->nid) {
        const int rc = folder_path(r, msg->parent, name);
        if (rc != PST_OK) return rc;
    }
    if (name->len + msg->subject.len + msg->sender.len + 36 < 1024) {
        const uint32_t marker = name->unicode ? 4 : 2;
        const uint8_t* subject = msg->subject.data;
        uint64_t subject_len = msg->subject.len;
        // The 0x01 prefix marker, cut only from a subject longer than itself.
        if (subject_len > marker && subject[0] == 0x01) {
            subject += marker;
            subject_len -= marker;
        }
        name->text("[Subject:");
        name->add(subject, subject_len);
        name->text("]");
        name->text("[From:");
        name->add(msg->sender.data, msg->sender.len);
        name->text("]");
    }
    if (name->len < 1008) {
        char digits[16];
        int n = 0;
        uint32_t v = r->counter;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        char text[16];
        for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
        text[name->unicode && n > 8 ? 8 : n] = 0;
        name->text(text);
    }
    return PST_OK;
}

void set_name(arc_member_t* m, const Name& name, bool unicode) {
    uint32_t len = name.len < kNameMax ? name.len : kNameMax;
    if (unicode) len &= ~1u;
    memset(m->name, 0, sizeof m->name);
    memcpy(m->name, name.bytes, len);
    m->converted.name = m->name;
    m->converted.len = len;
    m->converted.charset = unicode ? "UTF-16LE" : "WINDOWS-1252";
}

void clear_member(arc_member_t* m) {
    m->name[0] = 0;
    m->size = m->packed = m->offset = m->crc = 0;
    m->kind = 0;
    m->flags = 0;
    m->fmt_value = 0;
    m->converted = {nullptr, 0, nullptr};
}

bool class_listed(const pst_bytes_t& cls, bool unicode) {
    static const char* const kAnsi[] = {"IPM.Note", "IPM.NOTE", "IPM.Post", "IPM.POST"};
    static const char* const kUnicode[] = {"IPM.Note", "IPM.NOTE", "IPM.Post"};
    const uint32_t chars = 8;
    if (cls.len < (unicode ? 2 * chars : chars)) return false;
    const char* const* list = unicode ? kUnicode : kAnsi;
    const int count = unicode ? 3 : 4;
    for (int k = 0; k < count; ++k) {
        bool same = true;
        for (uint32_t i = 0; i < chars && same; ++i) {
            if (unicode)
                same = cls.data[2 * i] == static_cast<uint8_t>(list[k][i]) && cls.data[2 * i + 1] == 0;
            else
                same = cls.data[i] == static_cast<uint8_t>(list[k][i]);
        }
        if (same) return true;
    }
    return false;
}

void drop_message(pst_reader_t* r) {
    pst_free_message(r->message, r->store);
    r->message = nullptr;
    r->body_cursor = 0;
    r->attachment_cursor = 0;
}

void body_member(arc_member_t* m, const pst_message_t* msg, uint64_t size, uint32_t value) {
    m->kind = ARCKIND_FILE;
    m->size = m->packed = size;
    m->offset = msg->nid;
    m->fmt_value = value;
    m->flags = ARCFLAG_STORED;
}

// The next body the message holds from the body cursor on, as the member;
// false when none is left (the cursor then stands at 3, the attachments).
bool next_body(pst_reader_t* r, const pst_message_t* msg, arc_member_t* m) {
    const pst_bytes_t* const bodies[3] = {&msg->body, &msg->html, &msg->rtf};
    while (r->body_cursor < 3) {
        const uint32_t k = r->body_cursor++;
        if (bodies[k]->len) {
            body_member(m, msg, bodies[k]->len, k);
            return true;
        }
    }
    return false;
}

// The next member of the current message; PST_NO_MORE when it has none left.
int message_member(pst_reader_t* r, arc_member_t* m) {
    pst_message_t* msg = r->message;
    Name* name = host_new<Name>(r->ctx);
    if (!name) return PST_NO_MEMORY;
    int rc = message_name(r, msg, name);
    if (rc != PST_OK) {
        host_delete(name, r->ctx);
        return rc;
    }
    const bool unicode = r->store->unicode;
    set_name(m, *name, unicode);
    if (next_body(r, msg, m)) {
        host_delete(name, r->ctx);
        return PST_OK;
    }
    rc = PST_NO_MORE;
    for (uint32_t i = r->attachment_cursor; i < msg->attachment_count; ++i) {
        pst_attachment_t* a = nullptr;
        if (pst_message_attachment(msg, i, &a, r->store) != PST_OK) continue;
        if (a->method == 1) {
            name->text("/");
            name->add(a->long_name.data, a->long_name.len);
            set_name(m, *name, unicode);
            m->kind = ARCKIND_FILE;
            m->size = m->packed = a->data_size;
            m->offset = msg->nid;
            m->fmt_value = 3 + 256ull * i;
            r->attachment_cursor = i + 1;
            rc = PST_OK;
        }
        pst_free_attachment(a, r->store);
        if (rc == PST_OK) break;
    }
    host_delete(name, r->ctx);
    return rc;
}

}  // namespace

int pst_open(pst_reader_t** out, host_file_t* file, host_ctx_t* ctx) {
    *out = nullptr;
    auto* r = static_cast<pst_reader_t*>(host_calloc(1, sizeof(pst_reader_t), ctx));
    if (!r) return PST_NO_MEMORY;
    r->ctx = ctx;
    const int rc = pst_read_header(&r->store, file, ctx);
    if (rc != PST_OK) {
        host_free(r, ctx);
        return rc;
    }
    *out = r;
    return PST_OK;
}

void pst_close(pst_reader_t* r) {
    if (!r) return;
    if (r->message) pst_free_message(r->message, r->store);
    paths_free(r);
    pst_free_store(r->store);
    host_free(r, r->ctx);
}

int pst_next_entry(pst_reader_t* r, arc_member_t* m) {
    clear_member(m);
    ++r->counter;
    if (r->message) {
        const int rc = message_member(r, m);
        if (rc != PST_NO_MORE) return rc;
        drop_message(r);
        clear_member(m);
    }
    while (true) {
        const uint64_t nid = pst_nbt_next(r->store);
        if (nid == 0) return PST_NO_MORE;
        if (nid_type(nid) == 4) {
            pst_message_t* msg = nullptr;
            int rc = pst_read_message(&msg, nid, r->store);
            if (rc != PST_OK) return rc;
            r->message = msg;
            Name* name = host_new<Name>(r->ctx);
            if (!name) return PST_NO_MEMORY;
            rc = message_name(r, msg, name);
            if (rc == PST_OK && class_listed(msg->message_class, r->store->unicode)) {
                // The first member: the first body present, else an empty
                // member standing for the message.
                set_name(m, *name, r->store->unicode);
                if (!next_body(r, msg, m)) body_member(m, msg, 0, 0);
                host_delete(name, r->ctx);
                return PST_OK;
            }
            host_delete(name, r->ctx);
            if (rc != PST_OK) return rc;
            drop_message(r);
            continue;
        }
        if (nid_type(nid) == 2 && nid != kRootFolder) {
            Name* name = host_new<Name>(r->ctx);
            if (!name) return PST_NO_MEMORY;
            name->unicode = r->store->unicode;
            bool limited = false;
            const int rc = climb(r, nid, 0, name, &limited);
            if (rc == PST_OK) {
                set_name(m, *name, r->store->unicode);
                m->kind = ARCKIND_DIR;
            }
            host_delete(name, r->ctx);
            return rc;
        }
    }
}

int pst_map_error(int code) {
    switch (code) {
        case PST_OK:
        case PST_NO_MORE: return ARCERR_OK;
        case PST_NO_MEMORY: return ARCERR_NO_MEMORY;
        case PST_BAD_ARGUMENT: return ARCERR_BAD_HANDLE;
        case PST_BAD_FORMAT: return ARCERR_BAD_FORMAT;
        case PST_READ_ERROR: return ARCERR_READ;
        case PST_WRITE_ERROR: return ARCERR_WRITE;
        case PST_UNSUPPORTED_METHOD: return ARCERR_UNSUPPORTED_METHOD;
        case PST_BAD_DATA: return ARCERR_BAD_DATA;
        case PST_SIZE_LIMIT: return ARCERR_SIZE_LIMIT;
        case PST_UNEXPECTED_EOF: return ARCERR_UNEXPECTED_EOF;
        case PST_UNSUPPORTED_VERSION: return ARCERR_UNSUPPORTED_VERSION;
        case PST_NOT_FOUND: return ARCERR_NOT_FOUND;
        case PST_ENCRYPTED: return ARCERR_ENCRYPTED;
        case PST_MEMORY_LIMIT: return ARCERR_MEMORY_LIMIT;
        case PST_HEADER_CRC: return ARCERR_HEADER_CRC;
        case ARCERR_MALFORMED_HEADER:
        case ARCERR_ABORTED: return code;
        default: return -1;
    }
}

namespace {

// A failure that followed a block failing its check is that damage; running
// out of memory stays what it is.
int after_damage(int rc, bool damaged) {
    return damaged && rc != PST_OK && rc != PST_NO_MORE && rc != PST_NO_MEMORY ? PST_BAD_DATA : rc;
}

// The listing step of the row: a new reader at the start of a listing, then
// one member per call. The reader lives in h->state, where extraction finds
// the store the listing opened.
int pst_list_step(arc_handle_t* h, arc_member_t* m, int first) {
    arc_status_t* st = h->status;
    auto* r = static_cast<pst_reader_t*>(h->state);
    if (first || arc_listing_at_start(h)) {
        st->last_error = ARCERR_OK;
        pst_close(r);
        h->state = r = nullptr;
        const int rc = pst_open(&r, h->file, &h->ctx);
        if (rc != PST_OK) {
            st->last_error = static_cast<uint32_t>(pst_map_error(rc));
            return 0;
        }
        h->state = r;
    }
    if (!r) return 0;
    const uint64_t before = r->store->damaged;
    int rc = pst_next_entry(r, m);
    const bool damaged = r->store->damaged != before;
    r->listing_damaged = r->listing_damaged || damaged;
    rc = after_damage(rc, damaged);
    if (rc == PST_NO_MORE && r->listing_damaged) rc = PST_BAD_DATA;
    if (rc == PST_OK) return 1;
    if (rc == PST_NO_MORE) return 0;
    st->last_error = static_cast<uint32_t>(pst_map_error(rc));
    pst_close(r);
    h->state = nullptr;
    return 0;
}

void pst_free_row(arc_handle_t* h) {
    pst_close(static_cast<pst_reader_t*>(h->state));
    h->state = nullptr;
}

int write_steps(arc_handle_t* h, host_file_t* out, const uint8_t* p, uint64_t n) {
    for (uint64_t done = 0; done < n;) {
        const uint64_t step = n - done < kStep ? n - done : kStep;
        const int rc = arc_write_charged(out, p + done, step, &h->ctx.progress, done + step == n, &h->ctx);
        if (rc != ARCERR_OK) return rc;
        done += step;
    }
    return ARCERR_OK;
}

}  // namespace

int pst_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (!h->state) return ARCERR_BAD_HANDLE;
    if (m->kind & ARCKIND_DIR) return ARCERR_OK;
    auto* r = static_cast<pst_reader_t*>(h->state);
    pst_store_t* s = r->store;
    const uint64_t before = s->damaged;
    pst_message_t* msg = nullptr;
    int rc = pst_read_message(&msg, m->offset, s);
    if (rc != PST_OK) return pst_map_error(after_damage(rc, s->damaged != before));
    const uint32_t value = static_cast<uint32_t>(m->fmt_value & 0xFF);
    int result = ARCERR_OK;
    if (value <= 2) {
        const pst_bytes_t& body = value == 0 ? msg->body : value == 1 ? msg->html : msg->rtf;
        result = write_steps(h, out, body.data, body.len);
    } else if (value == 3) {
        pst_attachment_t* a = nullptr;
        rc = pst_message_attachment(msg, static_cast<uint32_t>(m->fmt_value >> 8), &a, s);
        if (rc != PST_OK) {
            result = pst_map_error(after_damage(rc, s->damaged != before));
        } else {
            auto* step = static_cast<uint8_t*>(host_malloc(kStep, &h->ctx));
            if (!step) result = ARCERR_NO_MEMORY;
            for (uint64_t done = 0; step && result == ARCERR_OK && done < a->data_size;) {
                const uint64_t n = a->data_size - done < kStep ? a->data_size - done : kStep;
                rc = pst_attachment_read(a, step, done, n, s);
                if (rc != PST_OK) {
                    result = pst_map_error(after_damage(rc, s->damaged != before));
                    break;
                }
                result = arc_write_charged(out, step, n, &h->ctx.progress, done + n == a->data_size, &h->ctx);
                done += n;
            }
            host_free(step, &h->ctx);
            pst_free_attachment(a, s);
        }
    }
    pst_free_message(msg, s);
    // Every byte came out, through a block that failed its check.
    if (result == ARCERR_OK && s->damaged != before) result = ARCERR_BAD_DATA;
    return result;
}

const arc_format_t arc_format_pst = {
    .free = pst_free_row,
    .next_entry = pst_list_step,
    .extract = pst_extract,
};
