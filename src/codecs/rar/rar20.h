// The RAR 2.0 decoder (archives whose entries name unpack version 20 to 28):
// LZ77 over a 1 MiB window with canonical Huffman codes for literals,
// lengths and distances, and "audio" blocks that code each byte as the error
// of an adaptive linear predictor over up to four interleaved channels.
//
// The decoder pulls packed bytes through the caller's read function and hands
// the bytes of the entry being extracted to its write function. Its tables,
// window and predictor state outlive one entry: a solid entry goes on from
// where the previous entry of the run left them, and an entry decoded only to
// catch a solid run up writes nothing.
//
// Bit order: most significant bit first; a code is matched against the next
// 16 bits of the stream.
#pragma once

#include <cstdint>

#include "codecs/pump_status.h"
#include "codecs/rar/rar_huff.h"
#include "host/host_ctx.h"

enum : uint32_t {
    RAR20_WINDOW = 1u << 20,
    RAR20_WINDOW_MASK = RAR20_WINDOW - 1,
    RAR20_LITERALS = 298,  // 256 bytes, repeat, 4 old distances, 8 short matches, table change, 28 lengths
    RAR20_DISTANCES = 48,
    RAR20_REPEATS = 28,
    RAR20_LZ_LENGTHS = RAR20_LITERALS + RAR20_DISTANCES + RAR20_REPEATS,  // 374
    RAR20_AUDIO_SYMBOLS = 257,  // 256 deltas and the table change
    RAR20_MAX_CHANNELS = 4,
    RAR20_ALL_LENGTHS = RAR20_AUDIO_SYMBOLS * RAR20_MAX_CHANNELS,  // 1028, the larger of the two
    RAR20_INPUT = 8192,
};

// Canonical code of one alphabet: limit[L] is the first left-justified
// 16-bit value past the codes of length L.
// Predictor of one audio channel.
struct rar_audio20_t {
    int32_t w[5];     // weights of the last byte's neighbours
    int32_t d[4];     // last deltas
    int32_t last_delta;
    int32_t err[11];  // error sums of the candidate weight moves
    int32_t byte_count;
    int32_t last_byte;
};

struct rar20_state_t {
    rar_decode_table_t literal, distance, repeat;  // read without the quick table
    rar_decode_table_t audio_table[RAR20_MAX_CHANNELS];
    rar_audio20_t audio[RAR20_MAX_CHANNELS];
    uint8_t audio_block;
    uint32_t channels;
    uint32_t channel;
    int32_t channel_delta;

    uint8_t* window;  // RAR20_WINDOW bytes
    uint32_t write_pos, flush_pos;

    uint8_t input[RAR20_INPUT + 8];  // the tail is zeros: peeks past the data read zeros
    uint32_t in_pos, in_bit, in_valid;
    uint8_t in_eof;

    uint32_t old_dist[4];
    uint32_t old_index;
    uint32_t last_dist, last_len;
    uint8_t prev_lengths[RAR20_ALL_LENGTHS];
    uint64_t written;  // bytes handed out for the current entry
};

// Where packed bytes come from and decoded bytes go.
struct rar20_io_t {
    void* user;
    // Up to n packed bytes of the entry into buf: the count, 0 at its end, -1
    // when the file could not be read.
    int64_t (*read)(void* user, uint8_t* buf, uint32_t n);
    // The next n bytes of the entry being extracted: false when the caller
    // refused them (it keeps why; the decoder answers OutputFailed).
    bool (*write)(void* user, const uint8_t* p, uint32_t n);
};

// A decoder with its window; null without memory.
rar20_state_t* rar20_create(host_ctx_t* ctx);
void rar20_free(rar20_state_t* s, host_ctx_t* ctx);

// Decodes one entry of `unpacked` bytes. solid: go on from the previous
// entry's tables and window; target: hand the bytes to io->write (else they
// only build up the window). Answers Ok, InputFailed when the file could not
// be read, Truncated when the packed bytes ran out first (the bytes decoded
// until then are written), BadData when the data would produce more than
// `unpacked` bytes, or OutputFailed when io->write refused. *written receives
// the bytes of the entry decoded (for the target: handed out).
[[nodiscard]] PumpStatus rar20_decode(rar20_state_t* s, const rar20_io_t* io, uint64_t unpacked, int solid,
                                      int target, uint64_t* written);
