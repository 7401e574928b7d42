#include "archives/sevenz/sevenz_bcj2.h"

#include <cstring>

namespace {

// The range coder: 11-bit probabilities that move by 1/32 of their distance,
// normalised a byte at a time below 2^24.
constexpr uint32_t kProbBits = 11;
constexpr uint32_t kProbInit = 1u << (kProbBits - 1);
constexpr uint32_t kMoveBits = 5;
constexpr uint32_t kTop = 1u << 24;

bool is_candidate(uint8_t prev, uint8_t b) { return (b & 0xFE) == 0xE8 || (prev == 0x0F && (b & 0xF0) == 0x80); }

// Keeps at least 4 bytes staged when the stream has them: the rest moves to
// the front and the area is topped up from the input.
void stage(uint8_t* area, uint64_t* pos, uint64_t* count, sevenz_bcj2_input_t* in) {
    uint64_t have = *count - *pos;
    if (have >= 4) return;
    std::memmove(area, area + *pos, have);
    *pos = 0;
    *count = have;
    uint64_t take = in->size - in->used;
    if (take > 1024 - have) take = 1024 - have;
    if (take) std::memcpy(area + have, in->data + in->used, take);
    in->used += take;
    *count += take;
}

// Fewer than 4 bytes staged although the stream has more to come.
bool waiting(uint64_t pos, uint64_t count, const sevenz_bcj2_input_t* in) {
    return count - pos < 4 && !(in->exhausted && in->used == in->size);
}

// Takes the range coder's first 5 bytes (across calls when they come in
// pieces) and opens it; false while bytes are missing.
bool open_coder(sevenz_bcj2_state_t* s, sevenz_bcj2_input_t* rc) {
    uint64_t take = 5 - s->opening_count;
    if (take > rc->size) take = rc->size;
    if (take) std::memcpy(s->opening + s->opening_count, rc->data, take);
    s->opening_count = static_cast<uint8_t>(s->opening_count + take);
    rc->used = take;
    if (s->opening_count < 5) return false;
    for (uint16_t& p : s->probs) p = kProbInit;
    s->code = uint32_t(s->opening[1]) << 24 | uint32_t(s->opening[2]) << 16 | uint32_t(s->opening[3]) << 8 |
              uint32_t(s->opening[4]);
    s->range = 0xFFFFFFFFu;
    s->prev = 0;
    s->started = 1;
    return true;
}

// Target bytes held from the last call come first; what still does not fit
// stays held. The count given.
uint64_t give_held(sevenz_bcj2_state_t* s, uint8_t* out, uint64_t room) {
    if (!s->held_count) return 0;
    uint64_t k = s->held_count < room ? s->held_count : room;
    std::memcpy(out, s->held, k);
    std::memmove(s->held, s->held + k, s->held_count - k);
    s->held_count = static_cast<uint8_t>(s->held_count - k);
    return k;
}

// The target of the call (b 0xE8) or jump at out[*n]: 4 big-endian bytes of
// its stream, made relative and written little-endian; what does not fit the
// room is held for the next call. False when the stream has no 4 bytes.
bool put_target(sevenz_bcj2_state_t* s, uint8_t b, uint8_t* out, uint64_t room, uint64_t* n, uint8_t* prev) {
    uint8_t* area = b == 0xE8 ? s->call : s->jump;
    uint64_t* pos = b == 0xE8 ? &s->call_pos : &s->jump_pos;
    uint64_t count = b == 0xE8 ? s->call_count : s->jump_count;
    if (count - *pos < 4) return false;
    const uint8_t* t = area + *pos;
    *pos += 4;
    uint32_t src = uint32_t(t[0]) << 24 | uint32_t(t[1]) << 16 | uint32_t(t[2]) << 8 | uint32_t(t[3]);
    // The target is relative to the end of the 4 address bytes.
    uint32_t dest = src - static_cast<uint32_t>(s->out_pos + *n + 4);
    uint8_t le[4] = {uint8_t(dest), uint8_t(dest >> 8), uint8_t(dest >> 16), uint8_t(dest >> 24)};
    s->pending = 0;
    *prev = le[3];
    uint64_t fit = room - *n;
    if (fit >= 4) {
        std::memcpy(out + *n, le, 4);
        *n += 4;
    } else {
        std::memcpy(out + *n, le, fit);
        *n += fit;
        std::memcpy(s->held, le + fit, 4 - fit);
        s->held_count = static_cast<uint8_t>(4 - fit);
    }
    return true;
}

}  // namespace

PumpStatus sevenz_bcj2_decode(sevenz_bcj2_state_t* s, sevenz_bcj2_input_t* main, sevenz_bcj2_input_t* call,
                              sevenz_bcj2_input_t* jump, sevenz_bcj2_input_t* rc, uint8_t* out, uint64_t room,
                              uint64_t* produced) {
    if (!s || !main || !call || !jump || !rc || !produced) return PumpStatus::Misuse;
    main->used = call->used = jump->used = rc->used = 0;
    *produced = 0;
    if (!s->started && !open_coder(s, rc)) return rc->exhausted ? PumpStatus::BadData : PumpStatus::Ok;
    uint64_t n = give_held(s, out, room);

    uint32_t range = s->range, code = s->code;
    uint8_t prev = s->prev;
    PumpStatus rc_result = PumpStatus::Ok;

    while (!s->held_count && n < room) {
        stage(s->call, &s->call_pos, &s->call_count, call);
        stage(s->jump, &s->jump_pos, &s->jump_count, jump);

        if (!s->pending) {
            uint64_t limit = room - n;
            uint64_t left = main->size - main->used;
            if (limit > left) limit = left;
            const uint8_t* src = main->data + main->used;
            uint64_t i = 0;
            for (; i < limit; ++i) {
                uint8_t b = src[i];
                out[n + i] = b;
                if (is_candidate(prev, b)) {
                    s->pending = 1;
                    break;
                }
                prev = b;
            }
            main->used += i;  // a candidate stays in main until its bit is decoded
            if (!s->pending) {
                n += i;
                break;  // main or room used up
            }
            n += i + 1;
            if (n == room) break;
        }

        // The candidate's decision needs both target stagings ready (or their
        // streams ended), a range-coder byte for normalisation, and the
        // candidate itself at the head of main.
        if (waiting(s->call_pos, s->call_count, call) || waiting(s->jump_pos, s->jump_count, jump)) break;
        if (rc->used == rc->size && !rc->exhausted) break;
        if (main->used == main->size) break;
        uint8_t b = main->data[main->used++];
        uint16_t* p = &s->probs[b == 0xE8 ? prev : (b == 0xE9 ? 256 : 257)];
        uint32_t bound = (range >> kProbBits) * *p;
        const bool plain = code < bound;  // the candidate is an ordinary byte
        if (plain) {
            range = bound;
            *p = static_cast<uint16_t>(*p + (((1u << kProbBits) - *p) >> kMoveBits));
            s->pending = 0;
            prev = b;
        } else {
            range -= bound;
            code -= bound;
            *p = static_cast<uint16_t>(*p - (*p >> kMoveBits));
        }
        if (range < kTop) {
            if (rc->used == rc->size) {
                rc_result = PumpStatus::BadData;
                break;
            }
            range <<= 8;
            code = (code << 8) | rc->data[rc->used++];
        }
        if (plain) continue;
        if (!put_target(s, b, out, room, &n, &prev)) {
            rc_result = PumpStatus::BadData;
            break;
        }
    }

    s->range = range;
    s->code = code;
    s->prev = prev;
    if (rc_result != PumpStatus::Ok) return rc_result;
    s->out_pos += n;
    *produced = n;
    return PumpStatus::Ok;
}
