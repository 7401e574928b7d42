/*
 * Rebuilds coded bytes one at a time from the bit buffer and feeds each to an escape machine,
 * which puts a literal, starts a copy or only changes its stage. All progress lives in unreduce_t,
 * so a call may stop for lack of input or room and the next goes on from there. The follower sets
 * must be complete before the first such byte is read.
 */
#include "codecs/pkware/unreduce.h"

namespace {

constexpr uint8_t kEscapeByte = 144;
enum : uint8_t { kPlain, kEscaped, kLengthByte, kDistanceByte };

// Bits of an index into a follower set of n bytes.
uint32_t index_bits(uint32_t n) {
    if (n <= 2) return 1;
    if (n <= 4) return 2;
    if (n <= 8) return 3;
    if (n <= 16) return 4;
    if (n <= 32) return 5;
    return 6;
}

// Does not look at the room: the decode loop has made sure of one free byte, and a coded byte
// gives at most one literal.
void put(unreduce_t* d, PumpSpan* s, uint8_t b) {
    d->out.put(b);
    s->out[s->made++] = b;
}

// Reads the follower sets, for byte values 255 down to 0: Ok once all are
// read, else why not yet.
PumpStatus read_sets(unreduce_t* d, PumpSpan* s, bool last) {
    while (d->set_at >= 0) {
        const uint32_t b = static_cast<uint32_t>(d->set_at);
        // A set may hold 0 bytes, so a set_read of 0 could not also mean that the count is still
        // to come.
        if (d->set_read == UINT32_MAX) {  // its count is next
            if (!pk_bits_have(&d->in, s, 6)) return pk_starved(&d->done, last);
            d->set_len[b] = static_cast<uint8_t>(pk_bits_take(&d->in, 6));
            d->set_read = 0;
        }
        while (d->set_read < d->set_len[b]) {
            if (!pk_bits_have(&d->in, s, 8)) return pk_starved(&d->done, last);
            d->sets[b * UNREDUCE_SET_MAX + d->set_read++] = static_cast<uint8_t>(pk_bits_take(&d->in, 8));
        }
        d->set_read = UINT32_MAX;
        --d->set_at;
    }
    return PumpStatus::Ok;
}

}  // namespace

PumpStatus unreduce_create(unreduce_t** out, uint32_t factor, uint64_t size, host_ctx_t* ctx) {
    if (!out || !ctx) return PumpStatus::Misuse;
    *out = nullptr;
    if (factor < 1 || factor > 4) return PumpStatus::Unsupported;
    auto* d = static_cast<unreduce_t*>(host_calloc(1, sizeof(unreduce_t), ctx));
    if (!d) return PumpStatus::NoMemory;
    d->size = size;
    d->len_bits = 8 - factor;
    d->done = PumpStatus::Ok;
    d->set_at = 255;
    d->set_read = UINT32_MAX;
    *out = d;
    return PumpStatus::Ok;
}

void unreduce_free(unreduce_t* d, host_ctx_t* ctx) {
    if (d) host_free(d, ctx);
}

PumpStatus unreduce_decode(unreduce_t* d, PumpSpan* s, bool last) {
    s->used = s->made = 0;
    if (d->done != PumpStatus::Ok) return d->done;
    if (d->size == 0) return d->done = PumpStatus::End;  // nothing is read, not even the sets
    if (PumpStatus st = read_sets(d, s, last); st != PumpStatus::Ok) return st;

    const uint32_t len_mask = (1u << d->len_bits) - 1;
    for (;;) {
        if (d->copy.left && !pk_copy_out(&d->out, &d->copy, s)) return PumpStatus::NeedsOutput;
        // A copy may overshoot the size, so the test is not for equality.
        if (d->out.total >= d->size) return d->done = PumpStatus::End;
        // Checked before any bits are taken, since a byte once read from the buffer could not be
        // put back.
        if (s->made == s->room) return PumpStatus::NeedsOutput;

        uint32_t byte;
        const uint32_t n = d->set_len[d->prev];
        if (n == 0) {
            if (!pk_bits_have(&d->in, s, 8)) return pk_starved(&d->done, last);
            byte = pk_bits_take(&d->in, 8);
        } else {
            if (!pk_bits_have(&d->in, s, 1)) return pk_starved(&d->done, last);
            const bool plain = pk_bits_peek(&d->in, 1);
            const uint32_t bits = plain ? 8 : index_bits(n);
            // The flag was only peeked at: when the rest is not there yet, nothing is dropped and
            // the next call reads the flag again.
            if (!pk_bits_have(&d->in, s, 1 + bits)) return pk_starved(&d->done, last);
            pk_bits_drop(&d->in, 1);
            const uint32_t v = pk_bits_take(&d->in, bits);
            byte = plain ? v : d->sets[d->prev * UNREDUCE_SET_MAX + v];
        }
        d->prev = static_cast<uint8_t>(byte);

        switch (d->escape) {
            case kPlain:
                if (byte != kEscapeByte)
                    put(d, s, static_cast<uint8_t>(byte));
                else
                    d->escape = kEscaped;
                break;
            case kEscaped:
                if (byte == 0) {
                    put(d, s, kEscapeByte);
                    d->escape = kPlain;
                } else {
                    d->v = byte;
                    d->len = byte & len_mask;
                    d->escape = d->len == len_mask ? kLengthByte : kDistanceByte;
                }
                break;
            case kLengthByte:
                d->len += byte;
                d->escape = kDistanceByte;
                break;
            default:
                // With factor 1, v = 133 and then a byte of 10: the low 7 bits give 5, so the
                // length is 8, and the high bit gives 1 * 256 + 10 + 1 = 267 back. The farthest
                // reach, 4096 with factor 4, fits the history.
                d->copy = {d->len + 3, (d->v >> d->len_bits) * 256 + byte + 1};
                d->escape = kPlain;
                break;
        }
    }
}
