/*
 * Undoes the 6-bit text coding and then the run-length coding, one byte at a time: hqx_decode
 * pulls from next_byte, which packs characters into groups and hands their bytes out singly.
 * Progress lives in the hqx_decoder_t, so a call may stop within a group, after a marker or inside
 * a run, and the next resumes there. hqx_reset must come before each new stream. The CRC function
 * stands apart from the decoding.
 */
#include "codecs/binhex/hqx_decoder.h"

#include "codecs/symbol64.h"

namespace {

constexpr uint8_t kRunMarker = 0x90;

constexpr symbol64_table_t kSymbols =
    symbol64_table("!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr");
static_assert(symbol64_count(kSymbols) == 64);

struct CrcTable {
    uint16_t v[256];
};

constexpr CrcTable make_crc() {
    CrcTable t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 8;
        // Bits shifted past the low 16 may stay in c: the test reads bit 15 alone and the final
        // cast drops them. For i = 1, seven shifts give 0x8000 and the eighth 0x11021, stored as
        // 0x1021.
        for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
        t.v[i] = static_cast<uint16_t>(c);
    }
    return t;
}

constexpr CrcTable kCrc = make_crc();

// The bytes a group cut short after `chars` characters gives.
void end_group(hqx_decoder_t* d) {
    d->next = 0;
    d->have = 0;
    // Two characters hold 12 bits, one byte and 4 bits to drop; three hold 18, two bytes and 2 to
    // drop. A lone character makes no byte.
    if (d->chars == 2) {
        d->bytes[0] = static_cast<uint8_t>(d->acc >> 4);
        d->have = 1;
    } else if (d->chars == 3) {
        d->bytes[0] = static_cast<uint8_t>(d->acc >> 10);
        d->bytes[1] = static_cast<uint8_t>(d->acc >> 2);
        d->have = 2;
    }
    d->chars = 0;
    d->acc = 0;
    d->ended = 1;
}

enum : int { kNeedInput = -1, kEnd = -2 };

// The next byte of the 6-bit layer, kNeedInput or kEnd.
int next_byte(hqx_decoder_t* d, const uint8_t* in, size_t n, size_t* pos, bool final) {
    for (;;) {
        // Pending bytes go out before the end is reported, so a cut group's bytes still arrive.
        if (d->next < d->have) return d->bytes[d->next++];
        if (d->ended) return kEnd;
        if (*pos == n) {
            if (!final) return kNeedInput;
            end_group(d);
            continue;
        }
        uint8_t c = in[(*pos)++];
        if (c == '\r' || c == '\n') continue;
        uint8_t v = kSymbols.value[c];
        if (v == SYMBOL64_NONE) {  // ':' or anything else outside the alphabet
            end_group(d);
            continue;
        }
        d->acc = d->acc << 6 | v;
        if (++d->chars == 4) {
            d->bytes[0] = static_cast<uint8_t>(d->acc >> 16);
            d->bytes[1] = static_cast<uint8_t>(d->acc >> 8);
            d->bytes[2] = static_cast<uint8_t>(d->acc);
            d->next = 0;
            d->have = 3;
            d->chars = 0;
            d->acc = 0;
        }
    }
}

}  // namespace

void hqx_reset(hqx_decoder_t* d) { *d = hqx_decoder_t{}; }

PumpStatus hqx_decode(hqx_decoder_t* d, const uint8_t* in, size_t n, size_t* used, uint8_t* out, size_t cap,
                      size_t* made, bool final) {
    size_t pos = 0, o = 0;
    PumpStatus st;
    for (;;) {
        while (d->repeat && o < cap) {
            out[o++] = d->last;
            --d->repeat;
        }
        // Tested before fetching, because a fetched byte could not be put back. Data that exactly
        // fills out thus reports NeedsOutput first, and End on a later call with room.
        if (o == cap) {
            st = PumpStatus::NeedsOutput;
            break;
        }
        int b = next_byte(d, in, n, &pos, final);
        if (b == kNeedInput) {
            st = PumpStatus::NeedsInput;
            break;
        }
        if (b == kEnd) {
            st = PumpStatus::End;
            break;
        }
        if (d->marker) {
            d->marker = 0;
            if (b == 0) {
                out[o++] = kRunMarker;
                d->last = kRunMarker;
            } else {
                // The byte itself already went out once, so a count of 5 leaves four copies for
                // the loop above.
                d->repeat = static_cast<uint32_t>(b) - 1;
            }
        } else if (b == kRunMarker) {
            d->marker = 1;
        } else {
            out[o++] = static_cast<uint8_t>(b);
            d->last = static_cast<uint8_t>(b);
        }
    }
    *used = pos;
    *made = o;
    return st;
}

uint16_t hqx_crc16_update(uint16_t crc, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) crc = static_cast<uint16_t>(crc << 8 ^ kCrc.v[(crc >> 8 ^ p[i]) & 0xFF]);
    return crc;
}
