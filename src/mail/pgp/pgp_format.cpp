// Finding the member of an OpenPGP message: the first line tells the form;
// the binary form's packets (their layout is drawn in pgp.h) are walked to
// the literal packet, through one compressed packet where the message
// starts with one, and behind the literal to the stream's end for the
// checks extraction makes. Clear-signed messages that follow one another in
// a file are each a member, found in turn behind the last one's signature.
#include <cstring>

#include "mail/pgp/pgp.h"
#include "core/formats.h"
#include "core/input.h"
#include "util/file_search.h"
#include "util/byte_view.h"

namespace {

bool is_encrypted_packet(uint32_t type) {
    return type == PGP_PKT_PUBKEY_SESSION_KEY || type == PGP_PKT_SYMKEY_SESSION_KEY || type == PGP_PKT_SYM_ENCRYPTED ||
           type == PGP_PKT_SYM_ENCRYPTED_INTEGRITY || type == PGP_PKT_AEAD_ENCRYPTED;
}

struct Header {
    uint32_t type;
    uint32_t kind;        // length kind
    bool new_format;
    uint64_t length;      // the (first piece's) length; 0 when it runs to the end
    pgp_body_t body;
};

// Exactly n bytes of the stream, or ARCERR_UNEXPECTED_EOF.
int read_exact(pgp_state_t* st, pgp_body_t* body, uint8_t* buf, uint64_t n) {
    uint64_t have = 0;
    while (have < n) {
        uint64_t got = 0;
        int rc = body ? pgp_read_packet(st, body, buf + have, n - have, &got)
                      : pgp_read_body(st, buf + have, n - have, &got);
        if (rc) return rc;
        if (got == 0) return ARCERR_UNEXPECTED_EOF;
        have += got;
    }
    return ARCERR_OK;
}

// The header of the packet whose tag byte was read.
int header_after_tag(pgp_state_t* st, uint8_t tag, Header* h) {
    int rc = ARCERR_OK;
    if (!(tag & PGP_TAG_PACKET)) return ARCERR_BAD_FORMAT;
    *h = Header{};
    h->type = pgp_tag_type(tag);
    if (tag & PGP_TAG_NEW_FORMAT) {
        h->new_format = true;
        if ((rc = pgp_read_new_length(st, false, &h->length, &h->kind))) return rc;
        h->body.mode = h->kind == 3 ? PGP_BODY_PARTIAL : PGP_BODY_DEFINITE;
        h->body.left = h->length;
        return ARCERR_OK;
    }
    h->kind = tag & 3u;
    if (h->kind == PGP_OLD_LENGTH_TO_END) {
        h->body.mode = PGP_BODY_TO_END;
        return ARCERR_OK;
    }
    uint8_t b[4];
    const uint64_t n = h->kind == 0 ? 1 : h->kind == 1 ? 2 : 4;
    if ((rc = read_exact(st, nullptr, b, n))) return rc;
    ByteCursor c(b, n);
    h->length = n == 1 ? c.u8() : n == 2 ? c.u16be() : c.u32be();
    h->body.mode = PGP_BODY_DEFINITE;
    h->body.left = h->length;
    return ARCERR_OK;
}

int read_header(pgp_state_t* st, Header* h) {
    uint8_t tag = 0;
    uint64_t got = 0;
    int rc = pgp_read_body(st, &tag, 1, &got);
    if (rc) return rc;
    if (got == 0) return ARCERR_UNEXPECTED_EOF;  // no literal data before the end
    return header_after_tag(st, tag, h);
}

// Reads a packet body to its end, charging what the decompressor made.
int skip_body(pgp_state_t* st, pgp_body_t* body) {
    uint8_t buf[512];
    for (;;) {
        uint64_t got = 0;
        int rc = pgp_read_packet(st, body, buf, sizeof buf, &got);
        if (rc) return rc;
        if (got == 0) return ARCERR_OK;
        if (st->in_packet && st->algo != PGP_STORED) {
            st->skipped += got;
            if (st->skipped > st->skip_limit) return ARCERR_SIZE_LIMIT;
        }
    }
}

int literal_member(pgp_state_t* st, Header* h, arc_member_t* m) {
    // Format and name length, the name, the date: read whole, then parsed.
    uint8_t head[2];
    int rc = read_exact(st, &h->body, head, sizeof head);
    if (rc) return rc;
    ByteCursor c(head, sizeof head);
    st->literal_format = c.u8();
    const uint32_t name_len = c.u8();
    uint8_t name[256];
    if ((rc = read_exact(st, &h->body, name, name_len))) return rc;
    uint8_t date[4];
    if ((rc = read_exact(st, &h->body, date, sizeof date))) return rc;
    std::memcpy(m->name, name, name_len);
    m->name[name_len] = 0;
    m->kind = ARCKIND_FILE;
    const uint64_t overhead = 6 + uint64_t(name_len);
    m->size = h->length > overhead ? h->length - overhead : 0;
    m->fmt_value = h->kind + (h->new_format ? uint64_t(PGP_NEW_FORMAT) : 0u);
    st->literal = h->body;
    return ARCERR_OK;
}

// Output decoded ahead of a literal packet found in a compressed packet
// before it is named: bzip2 checks a block's CRC only behind the block's
// bytes (at most 900 kB before its run-length stage, which most blocks do
// not pass), and a whole small stream checks zlib's Adler-32 as well.
constexpr uint64_t kCheckAhead = uint64_t(1) << 20;

// Decodes on past the literal's head (as listing, whose stream extraction
// does not use): a body that fails to decode there
// names no member (its head would be garbage) and answers the failure. A
// stream that merely ends early still gives its member, whose extraction
// keeps the bytes that are there.
int check_ahead(pgp_state_t* st) {
    if (!st->dec) return ARCERR_OK;
    for (uint64_t seen = 0; seen < kCheckAhead;) {
        uint64_t got = 0;
        const int rc = pgp_read_body(st, st->out, PGP_BUF, &got);
        if (rc) return rc == ARCERR_BAD_DATA ? rc : ARCERR_OK;
        if (got == 0) break;
        seen += got;
    }
    return ARCERR_OK;
}

}  // namespace

int pgp_finish_stream(pgp_state_t* st) {
    if (!st->in_packet) return pgp_drain_stream(st);
    // Behind the literal, a compressed packet holds whole packets (a
    // signature, say) up to its stream's end, as gpg reads it: a byte that
    // starts no packet, or a packet its stream ends inside, is damage that
    // no check of a raw deflate stream would catch. So is a second literal
    // packet: a message holds one (gpg: "multiple plaintexts seen"), and the
    // member is the first; its bytes are out when this is told.
    for (;;) {
        uint8_t tag = 0;
        uint64_t got = 0;
        int rc = pgp_read_body(st, &tag, 1, &got);
        if (rc) return rc;
        if (got == 0) return ARCERR_OK;
        Header h;
        rc = header_after_tag(st, tag, &h);
        if (rc == ARCERR_OK && h.type == PGP_PKT_LITERAL) return ARCERR_BAD_DATA;
        if (rc == ARCERR_OK) rc = skip_body(st, &h.body);
        if (rc == ARCERR_BAD_FORMAT) return ARCERR_BAD_DATA;
        if (rc == ARCERR_UNEXPECTED_EOF) {
            // Cut by the stream's end, or the stream itself cut short.
            const int end = pgp_drain_stream(st);
            return end != ARCERR_OK ? end : ARCERR_BAD_DATA;
        }
        if (rc) return rc;
    }
}

namespace {

int next_binary(pgp_state_t* st, arc_member_t* m) {
    for (;;) {
        Header h;
        int rc = read_header(st, &h);
        if (rc) return rc;
        if (is_encrypted_packet(h.type)) {
            m->name[0] = 0;
            m->kind = ARCKIND_FILE;
            m->flags |= ARCFLAG_ENCRYPTED;
            return ARCERR_OK;
        }
        if (h.type == PGP_PKT_LITERAL) return literal_member(st, &h, m);
        if (h.type == PGP_PKT_COMPRESSED && !st->in_packet) {
            // One level: the stream becomes the decompressed body.
            uint8_t algo = 0;
            if ((rc = read_exact(st, &h.body, &algo, 1))) return rc;
            if ((rc = pgp_enter_compressed(st, h.body, algo))) return rc;
            continue;
        }
        if ((rc = skip_body(st, &h.body))) return rc;
    }
}

bool starts(const char* line, const char* s) { return std::strncmp(line, s, std::strlen(s)) == 0; }

bool is_blank_line(const char* line) {
    for (; *line; ++line)
        if (*line != '\r' && *line != '\n' && *line != ' ' && *line != '\t') return false;
    return true;
}

// An armour header line: "Key: value".
bool is_header_line(const char* line) { return std::strchr(line, ':') != nullptr && !is_blank_line(line); }

// Where the last occurrence of the text lies: false when it is not there,
// or the file's size is not known.
bool find_last(const pgp_state_t* st, const char* text, uint64_t* at) {
    if (!st->size_known || st->size > PGP_OFFSET_MAX) return false;
    return file_search_back(st->file, st->size, text, static_cast<uint32_t>(std::strlen(text)), 0, at, st->ctx) == 1;
}

// Where the first line that starts with the text lies at or after from, a
// line start itself: false when there is none. Lines end in LF, CR LF or CR.
// One pass over the file: each byte is read once (a line start too near a
// window's end is read again with the next window).
bool find_line(const pgp_state_t* st, uint64_t from, const char* text, uint64_t* at) {
    const uint64_t n = std::strlen(text);
    uint8_t buf[PGP_BUF];
    bool line_start = true;
    for (uint64_t pos = from; pos <= PGP_OFFSET_MAX;) {
        const uint64_t got = arc_read_at(st->file, pos, buf, sizeof buf, st->ctx);
        if (got == 0 || got > sizeof buf) return false;
        uint64_t i = 0;
        for (; i < got; ++i) {
            if (line_start && got - i < n && got == sizeof buf) break;
            if (line_start && got - i >= n && std::memcmp(buf + i, text, n) == 0) {
                *at = pos + i;
                return true;
            }
            line_start = buf[i] == '\n' || buf[i] == '\r';
        }
        if (i == got && got < sizeof buf) return false;
        pos += i;
    }
    return false;
}

int next_clearsigned(pgp_state_t* st, arc_member_t* m) {
    char line[1024];
    // Armour headers ("Hash:", there may be several; "NotDashEscaped:"; any
    // other "Key: value"), then the empty line; a line that is neither is
    // already text.
    uint64_t at = st->at;
    for (;;) {
        if (!pgp_read_line(st, line, sizeof line)) return ARCERR_READ;
        if (is_blank_line(line)) {
            at = st->at;
            break;
        }
        if (!is_header_line(line)) break;
        if (starts(line, "NotDashEscaped:")) m->fmt_value |= PGP_NOT_DASH_ESCAPED;
        at = st->at;
    }
    // The text ends at its own signature block, the first line that opens
    // one: another message may follow that block, as gpg reads a file of
    // several.
    uint64_t sig = 0;
    const bool has_sig = find_line(st, at, PGP_BEGIN_SIGNATURE, &sig);
    m->offset = at;
    // Without its signature the text runs to the end of the file, as a cut
    // armour does: extraction gives what it holds and tells the cut.
    st->next_message = 0;
    if (has_sig) {
        m->size = sig - at;
        // The next message is looked for from the signature block on: each
        // search starts where the last one ended, so that the file is read
        // once however many messages it holds.
        st->next_message = sig;
    } else {
        m->size = st->size > at ? st->size - at : 0;
    }
    m->kind = ARCKIND_FILE;
    m->flags |= PGP_FLAG_TEXT;
    return ARCERR_OK;
}

int next_armoured(pgp_state_t* st, arc_member_t* m) {
    char line[1024];
    // Armour headers ("Version:", "Comment:", ...) up to the empty line; a
    // line that is neither is already data.
    uint64_t at = st->at;
    for (;;) {
        if (!pgp_read_line(st, line, sizeof line)) return ARCERR_READ;
        if (is_blank_line(line)) {
            at = st->at;
            break;
        }
        if (!is_header_line(line)) break;
        at = st->at;
    }
    uint64_t end = 0;
    const bool has_end = find_last(st, PGP_END_MESSAGE, &end);
    m->offset = at;
    // Without an end line the armour runs to the end of the file: a cut
    // message still gives what it holds.
    if (has_end && end > at)
        m->packed = end - 1 - at;
    else
        m->packed = st->size > at ? st->size - at : 0;
    m->kind = ARCKIND_FILE;
    m->flags |= PGP_FLAG_TEXT;
    st->at = at;
    return ARCERR_OK;
}

// The listing's state lives in h->state from the step that opens the
// message to the next step (or the close).
void close_lister(arc_handle_t* h) {
    if (h->state) {
        pgp_close(static_cast<pgp_state_t*>(h->state), &h->ctx);
        h->state = nullptr;
    }
}

void pgp_free(arc_handle_t* h) { close_lister(h); }

}  // namespace

int pgp_next_entry(pgp_state_t* st, arc_member_t* m) {
    m->kind = ARCKIND_FILE;
    switch (st->form) {
        case PGP_CLEARSIGNED: return next_clearsigned(st, m);
        case PGP_ARMOURED: return next_armoured(st, m);
        default: return next_binary(st, m);
    }
}

namespace {

// A later step: the next clear-signed message behind the last one's
// signature, when the file holds one. Every other form holds one member.
int next_signed_message(arc_handle_t* h, arc_member_t* m) {
    auto* st = static_cast<pgp_state_t*>(h->state);
    uint64_t begin = 0;
    char line[1024];
    if (!st || st->form != PGP_CLEARSIGNED || !st->next_message ||
        !find_line(st, st->next_message, PGP_BEGIN_SIGNED, &begin)) {
        close_lister(h);
        return 0;
    }
    st->at = begin;
    int rc = pgp_read_line(st, line, sizeof line) ? pgp_next_entry(st, m) : ARCERR_READ;
    h->status->last_error = rc;
    if (rc != ARCERR_OK || !arc_leave_listing_at(h, m->offset)) {
        close_lister(h);
        return 0;
    }
    return 1;
}

}  // namespace

int pgp_list(arc_handle_t* h, arc_member_t* m, int first) {
    host_ctx_t* ctx = &h->ctx;
    const bool at_start = first || arc_listing_at_start(h);
    h->status->last_error = ARCERR_OK;
    if (!at_start) return next_signed_message(h, m);
    close_lister(h);
    pgp_state_t* st = nullptr;
    int rc = pgp_open(&st, h->file, h->size, h->size_known, ctx);
    if (rc == ARCERR_OK) {
        h->state = st;
        rc = pgp_next_entry(st, m);
        // Extraction walks to the literal afresh, so the listing may use up
        // its stream.
        if (rc == ARCERR_OK && st->form == PGP_BINARY) rc = check_ahead(st);
    }
    h->status->last_error = rc;
    if (rc != ARCERR_OK) {
        close_lister(h);
        return 0;
    }
    // The file is left past 0 (the message's first line or packet lies
    // before), so the next step ends the listing.
    if (!arc_leave_listing_at(h, st->at ? st->at : m->offset)) {
        close_lister(h);
        return 0;
    }
    return 1;
}

int pgp_armour_at(const uint8_t* p, uint64_t rem) {
    constexpr uint64_t kSigned = sizeof PGP_BEGIN_SIGNED - 1, kMessage = sizeof PGP_BEGIN_MESSAGE - 1;
    if (rem >= kSigned && std::memcmp(p, PGP_BEGIN_SIGNED, kSigned) == 0) return 1;
    if (rem >= kMessage && std::memcmp(p, PGP_BEGIN_MESSAGE, kMessage) == 0) return 2;
    return 0;
}

namespace {

// Text, as the bytes before armour are judged: any charset, lines ending in
// LF, CR LF or CR, with tabs and form feeds.
bool text_byte(uint8_t c) { return c >= 0x20 || c == '\t' || c == '\r' || c == '\f'; }

}  // namespace

uint64_t pgp_armour_line(const uint8_t* p, uint64_t rem, int* form, bool* text) {
    *form = 0;
    *text = rem > 0 && !(p[0] & PGP_TAG_PACKET);
    const uint64_t within = rem < PGP_ARMOUR_WITHIN ? rem : PGP_ARMOUR_WITHIN;
    uint64_t at = 0;
    while (at < within) {
        if ((*form = pgp_armour_at(p + at, rem - at))) return at;
        for (; at < within && p[at] != '\n'; ++at)
            if (!text_byte(p[at])) *text = false;
        ++at;
    }
    return rem;
}

const arc_format_t arc_format_pgp = {
    .free = pgp_free,
    .next_entry = pgp_list,
    .extract = pgp_extract,
};
