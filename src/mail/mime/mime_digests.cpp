// The Content-MD5s of a message's parts (RFC 1864), kept by the offset of
// the part's data as the listing passes them, and found again when the part
// is extracted, whose bytes are compared with them.
#include <cstring>

#include "codecs/base64.h"
#include "mail/mime/mime_walk.h"
#include "util/host_mem.h"

namespace {

// The 16 bytes a Content-MD5 value gives: 22 base64 symbols and "==", with
// blanks around them. False for anything else (the value is then ignored).
bool decode_md5(const mime_value_t& v, uint8_t md5[16]) {
    uint32_t acc = 0, bits = 0, out = 0, pads = 0;
    for (uint32_t i = 0; i < v.length; ++i) {
        const uint8_t c = static_cast<uint8_t>(v.text[i]);
        if (c == ' ' || c == '\t') continue;
        if (c == '=') {
            ++pads;
            continue;
        }
        const uint8_t s = b64_symbol_value(c);
        if (s == B64_NOT_SYMBOL || pads) return false;
        acc = acc << 6 | s;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            if (out == 16) return false;
            md5[out++] = static_cast<uint8_t>(acc >> bits);
        }
    }
    return out == 16 && pads == 2;
}

}  // namespace

// Keeps the Content-MD5 of a part whose member is its whole body, decoded:
// the digest covers the body in its canonical form, which is what a base64
// body holds, and what a body of another type than text holds in any
// encoding (a text sent as quoted-printable or as it is was digested with
// CRLF line ends that the message may no longer have). Uuencode, a nested
// multipart, a Pegasus attachment and a text that holds an embedded message
// give other bytes than the body's.
int mime_keep_digest(const arc_member_t* m, mime_state_t* st, const mime_header_rec_t* rec, host_ctx_t* ctx) {
    if (!rec || !rec->content_md5.text || st->embedded_pending) return ARCERR_OK;
    if (mime_value_starts(rec->content_type, "multipart/") || (rec->x_pmuue.text && rec->x_pmuue.length))
        return ARCERR_OK;
    const bool text = !rec->content_type.text || mime_value_starts(rec->content_type, "text/") ||
                      mime_value_starts(rec->content_type, "message/");
    if (m->fmt_value == MIME_ENC_UUENCODE || (m->fmt_value != MIME_ENC_BASE64 && text)) return ARCERR_OK;
    uint8_t md5[16];
    if (!decode_md5(rec->content_md5, md5)) return ARCERR_OK;
    if (st->digest_count && st->digests[st->digest_count - 1].offset >= m->offset) return ARCERR_OK;
    if (st->digest_count == st->digest_cap) {
        if (st->digest_cap == MIME_MAX_DIGESTS) return ARCERR_OK;
        const uint32_t cap = st->digest_cap ? st->digest_cap * 2 : 16;
        void* grown =
            host_realloc(st->digests, cap * sizeof(mime_digest_t), st->digest_cap * sizeof(mime_digest_t), ctx);
        // Without memory the part could not be checked: the listing stops
        // rather than give it unchecked.
        if (!grown) return ARCERR_NO_MEMORY;
        st->digests = static_cast<mime_digest_t*>(grown);
        st->digest_cap = cap;
    }
    mime_digest_t& d = st->digests[st->digest_count++];
    d.offset = m->offset;
    std::memcpy(d.md5, md5, sizeof md5);
    return ARCERR_OK;
}

const uint8_t* mime_digest_at(const mime_state_t* st, uint64_t offset) {
    uint32_t lo = 0, hi = st->digest_count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (st->digests[mid].offset < offset)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < st->digest_count && st->digests[lo].offset == offset ? st->digests[lo].md5 : nullptr;
}

void mime_free_digests(mime_state_t* st, host_ctx_t* ctx) {
    host_free(st->digests, ctx);
    st->digests = nullptr;
    st->digest_count = st->digest_cap = 0;
}

